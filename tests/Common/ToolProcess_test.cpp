#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Tool.h"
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
  std::string Start(int count) {
    std::string argument = "1000" + std::to_string(getpid()) + ".5";
    for (int i = 0; i < count; ++i) {
      char* argv[] = {const_cast<char*>("sleep"), &argument[0], nullptr};
      pid_t child = 0;
      EXPECT_EQ(0, posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ));
      m_children.push_back(child);
    }
    return "sleep " + argument;
  }
  std::vector<pid_t> m_children;
};

TEST_F(ToolProcess, ConflictOnlyWithMoreThanOneProcess) {
  EXPECT_TRUE(Tool::IsProcConflict(quorl_test::UniqueToken("absent")));
  std::string one = Start(1);
  EXPECT_TRUE(Tool::IsProcConflict(one));
  Start(1);
  EXPECT_FALSE(Tool::IsProcConflict(one));
}

TEST_F(ToolProcess, TheNameIsNeverShellText) {
  quorl_test::TempDir dir;
  std::string marker = dir.File("ran");
  for (std::string name : {"x'; touch " + marker + "; echo '", "x; touch " + marker, "$(touch " + marker + ")",
                           std::string("--version")}) {
    EXPECT_TRUE(Tool::IsProcConflict(name)) << name;
  }
  EXPECT_NE(0, access(marker.c_str(), F_OK));
}

}  // namespace
