/*
 * Tests Reboot, Beep and MessageBeep by swapping the shell runner in the system seam for a
 * recorder. Each command they would run is captured as text and answered with a queued exit
 * status. The fixture installs the recorder for the length of each test, and its constructor
 * empties the command list and the status queue before the test body starts.
 */
#include "CommonL/MachineControl.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "CommonL/SystemSeam.h"
#include "support/TestSupport.h"

namespace {

// Stands in for the shell: records each command and answers with the next
// queued status (0 once the queue is empty).
std::vector<std::string> g_commands;
std::deque<int> g_statuses;

int RecordCommand(const char* command) {
  g_commands.push_back(command);
  if (g_statuses.empty()) return 0;
  int status = g_statuses.front();
  g_statuses.pop_front();
  return status;
}

class RecordedShell : public ::testing::Test {
 protected:
  RecordedShell() : m_seam(WithRecorder()) {
    g_commands.clear();
    g_statuses.clear();
  }
  static SystemSeam WithRecorder() {
    SystemSeam seam = GetSystemSeam();
    seam.runShellCommand = RecordCommand;
    return seam;
  }
  ScopedSystemSeam m_seam;
};

const char* const kStopDatabase = "sudo /usr/bin/systemctl stop mssql-server";

struct RebootCase {
  const char* name;
  int halt;
  std::deque<int> statuses;
  BOOL result;
  std::vector<std::string> commands;
};

class Reboots : public RecordedShell, public ::testing::WithParamInterface<RebootCase> {};

TEST_P(Reboots, StopTheDatabaseThenShutDown) {
  const RebootCase& c = GetParam();
  g_statuses = c.statuses;
  quorl_test::StdoutCapture out;
  EXPECT_EQ(c.result, Reboot(c.halt));
  EXPECT_EQ(c.commands, g_commands);
  // The failure message must appear exactly when Reboot returns FALSE.
  EXPECT_EQ(!c.result, out.Finish().find("fail to reboot") != std::string::npos);
}

// In every case the database is stopped first. A nonzero status there makes Reboot return FALSE
// before any shutdown command is run, while a failing shutdown returns FALSE after both commands
// ran. Halt 0 restarts with -r and halt 1 shuts down without it.
INSTANTIATE_TEST_SUITE_P(
    Table, Reboots,
    ::testing::Values(RebootCase{"Restart", 0, {}, TRUE, {kStopDatabase, "sudo /sbin/shutdown -r now"}},
                      RebootCase{"Halt", 1, {}, TRUE, {kStopDatabase, "sudo /sbin/shutdown now"}},
                      RebootCase{"DatabaseWillNotStop", 0, {256}, FALSE, {kStopDatabase}},
                      RebootCase{"ShutdownFails", 1, {0, -1}, FALSE, {kStopDatabase, "sudo /sbin/shutdown now"}}),
    [](const ::testing::TestParamInfo<RebootCase>& info) { return std::string(info.param.name); });

TEST_F(RecordedShell, BeepRunsTheCommandWithDecimalNumbers) {
  EXPECT_TRUE(Beep(1000, 50));
  // UINT_MAX must print as 4294967295, so both numbers are formatted as unsigned.
  EXPECT_TRUE(Beep(UINT_MAX, UINT_MAX));
  // A status of 1 for the next command makes Beep return FALSE, though the command is still
  // recorded.
  g_statuses = {1};
  EXPECT_FALSE(Beep(1, 2));
  EXPECT_EQ((std::vector<std::string>{"beep -f 1000 -l 50", "beep -f 4294967295 -l 4294967295", "beep -f 1 -l 2"}),
            g_commands);
}

TEST_F(RecordedShell, MessageBeepPitchFollowsTheType) {
  // Each type maps to its own pitch, always for 400 ms; 0 and 0x20 share 755 Hz, while an all-ones
  // type gets 500 Hz.
  const struct {
    UINT type;
    const char* command;
  } cases[] = {{0, "beep -f 755 -l 400"},           {MB_ICONHAND, "beep -f 600 -l 400"},
               {MB_ICONEXCLAMATION, "beep -f 523 -l 400"}, {MB_ICONASTERISK, "beep -f 440 -l 400"},
               {0xFFFFFFFFu, "beep -f 500 -l 400"}, {0x20, "beep -f 755 -l 400"}};
  for (const auto& c : cases) {
    g_commands.clear();
    EXPECT_TRUE(MessageBeep(c.type));
    EXPECT_EQ(std::vector<std::string>{c.command}, g_commands) << c.type;
  }
}

}  // namespace
