#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Common/Tool.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

// Sleeping children whose command lines hold a text no other process has.
class ToolProcess : public testing::Test {
 protected:
  ~ToolProcess() override {
    for (pid_t child : m_children) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  std::string Start(int count, char separator = '.') {
    std::string argument = "1000" + std::to_string(getpid()) + separator + "5";
    for (int i = 0; i < count; ++i) {
      char* argv[] = {const_cast<char*>("sleep"), &argument[0], nullptr};
      pid_t child = 0;
      EXPECT_EQ(0, posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ));
      m_children.push_back(child);
      AwaitCommandLine(child, argument);
    }
    return "sleep " + argument;
  }
  // posix_spawn returns once the child's exec has begun, but the kernel sets
  // the new command line a little later: wait until /proc shows it.
  static void AwaitCommandLine(pid_t child, const std::string& argument) {
    std::string path = "/proc/" + std::to_string(child) + "/cmdline";
    for (int i = 0; i < 5000; ++i) {
      std::ifstream file(path);
      std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (line.find(argument) != std::string::npos) return;
      usleep(1000);
    }
    ADD_FAILURE() << "the child's command line never showed " << argument;
  }
  std::vector<pid_t> m_children;
  // Reading other processes' command lines ends within this.
  quorl_test::HangGuard m_guard{std::chrono::seconds(60), "a process-count test"};
};

TEST_F(ToolProcess, ConflictOnlyWithMoreThanOneProcess) {
  EXPECT_TRUE(Tool::IsProcConflict(quorl_test::UniqueToken("absent")));
  std::string one = Start(1);
  EXPECT_TRUE(Tool::IsProcConflict(one));
  Start(1);
  EXPECT_FALSE(Tool::IsProcConflict(one));
}

// The name is a plain text: its "." matches only a ".".
TEST_F(ToolProcess, TheNameIsComparedAsItStands) {
  std::string dotted = Start(0);
  Start(2, '0');
  EXPECT_TRUE(Tool::IsProcConflict(dotted));
  EXPECT_TRUE(Tool::IsProcConflict("sleep 1000" + std::to_string(getpid()) + "[0]5"));
  EXPECT_FALSE(Tool::IsProcConflict("sleep 1000" + std::to_string(getpid()) + "05"));
}

TEST_F(ToolProcess, TheNameIsNeverShellText) {
  quorl_test::TempDir dir;
  std::string marker = dir.File("ran");
  for (std::string name : {"x'; touch " + marker + "; echo '", "x; touch " + marker, "$(touch " + marker + ")",
                           "--version-" + quorl_test::UniqueToken("option")}) {
    EXPECT_TRUE(Tool::IsProcConflict(name)) << name;
  }
  EXPECT_NE(0, access(marker.c_str(), F_OK));
}

}  // namespace
