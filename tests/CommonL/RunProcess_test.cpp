#include "CommonL/RunProcess.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace {

// Processes (zombies included) whose parent is this test.
int CountChildren() {
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) ++count;
  }
  closedir(proc);
  return count;
}

bool ChildrenAllGone() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (CountChildren() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct OutputCase {
  const char* name;
  const char* command;
  int size;
  BOOL result;
  int outputSize;
  std::string buffer;  // the whole buffer afterwards
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class RunProcessOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunProcessOutput, CollectsStandardOutputAndReapsTheChild) {
  const OutputCase& c = GetParam();
  std::string buffer(c.size, '#');
  int size = c.size;
  EXPECT_EQ(c.result, RunProcess(c.command, &buffer[0], &size, nullptr));
  EXPECT_EQ(c.outputSize, size);
  EXPECT_EQ(c.buffer, buffer);
  EXPECT_EQ(0, CountChildren());  // reaped before the call returned
}

std::string Padded(std::string text, size_t size) { return text.append(size - text.size(), '\0'); }

INSTANTIATE_TEST_SUITE_P(
    Table, RunProcessOutput,
    ::testing::Values(
        OutputCase{"Echo", "echo hello", 16, TRUE, 6, Padded("hello\n", 16)},
        OutputCase{"ExactFit", "printf 0123456789abcdef", 16, TRUE, 16, "0123456789abcdef"},
        // Beyond the buffer the output wraps round over its start.
        OutputCase{"Wraps", "printf abcdefghijklmnopqrst", 16, FALSE, 20, "qrstefghijklmnop"},
        OutputCase{"WordsAtSpacesAndTabsUntilLineBreak", "printf  [%s] a\tb  c\nprintf gone", 16, TRUE, 9,
                   Padded("[a][b][c]", 16)},
        OutputCase{"SilentSuccess", "true", 4, TRUE, 0, Padded("", 4)},
        // The exit status is not the call's business: only the output is.
        OutputCase{"SilentFailure", "false", 4, TRUE, 0, Padded("", 4)}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(RunProcess, KeepsTheFirst31WordsProgramIncluded) {
  std::string command = "printf %s";
  std::string expected;
  for (int i = 1; i <= 40; ++i) {
    command += " " + std::to_string(i);
    if (i <= 29) expected += std::to_string(i);
  }
  char buffer[128];
  int size = sizeof buffer;
  EXPECT_TRUE(RunProcess(command.c_str(), buffer, &size, nullptr));
  EXPECT_EQ(expected, std::string(buffer, size));
}

TEST(RunProcess, CutsACommandOver511Characters) {
  REQUIRE_TEST_NAMESPACE();
  std::string command = "echo " + std::string(600, 'x');
  char buffer[1024];
  int size = sizeof buffer;
  EXPECT_TRUE(RunProcess(command.c_str(), buffer, &size, nullptr));
  EXPECT_EQ(std::string(506, 'x') + "\n", std::string(buffer, size));
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("buffer not large enough for command."));
}

TEST(RunProcess, BadOutputSizeStartsNothing) {
  quorl_test::TempDir dir;
  std::string command = "touch " + dir.File("ran");
  char buffer[8];
  int zero = 0, negative = -1;
  EXPECT_FALSE(RunProcess(command.c_str(), buffer, nullptr, nullptr));
  EXPECT_FALSE(RunProcess(command.c_str(), buffer, &zero, nullptr));
  EXPECT_FALSE(RunProcess(command.c_str(), buffer, &negative, nullptr));
  EXPECT_NE(0, access(dir.File("ran").c_str(), F_OK));
}

TEST(RunProcess, ProgramThatCannotRunIsAFailure) {
  REQUIRE_TEST_NAMESPACE();
  std::string missing = quorl_test::UniqueToken("no-such-program");
  for (std::string command : {missing + " arg", std::string(" \t")}) {
    char buffer[8];
    int size = sizeof buffer;
    EXPECT_FALSE(RunProcess(command.c_str(), buffer, &size, nullptr)) << command;
    EXPECT_EQ(0, size);
  }
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("execve fail for command: " + missing + " arg"));
  EXPECT_EQ(0, CountChildren());
}

// Reading stops at the expected text while the child still writes; the child
// then ends on the closed pipe and must not stay a zombie.
TEST(RunProcess, StopsAtTheExpectedTextAndStillReapsTheChild) {
  char buffer[64];
  int size = sizeof buffer;
  EXPECT_TRUE(RunProcess("yes ready", buffer, &size, "ready"));
  EXPECT_LE(size, 64);
  EXPECT_NE(std::string::npos, std::string(buffer, size).find("ready"));
  EXPECT_TRUE(ChildrenAllGone());
}

// The expected text comes in two writes a second apart, so in two reads: it
// is still found, and reading stops long before the child's output ends (it
// then ends on the closed pipe).
TEST(RunProcess, FindsTheExpectedTextSplitAcrossTwoReads) {
  quorl_test::TempDir dir;
  std::string script = dir.File("split.sh");
  quorl_test::WriteFile(script, "printf rea; sleep 1; printf 'dy\\n'\n"
                                "i=0; while [ $i -lt 300 ]; do sleep 0.1; printf x; i=$((i+1)); done\n");
  char buffer[64];
  int size = sizeof buffer;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunProcess(("sh " + script).c_str(), buffer, &size, "ready"));
  auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 20) << "read to the end of the output";
  EXPECT_EQ(0u, std::string(buffer, size).find("ready\n"));
  EXPECT_TRUE(ChildrenAllGone());
}

// The child's standard output is the pipe; no other descriptor of it (the
// read end, a second copy of the write end) may reach the child.
TEST(RunProcess, ChildHoldsThePipeOnlyAsItsStandardOutput) {
  std::map<std::string, std::string> targets = quorl_test::ChildProgramDescriptors();
  ASSERT_EQ(0u, targets["1"].find("pipe:["));
  int copies = 0;
  for (const auto& target : targets) copies += target.second == targets["1"];
  EXPECT_EQ(1, copies);
}

}  // namespace
