#include "support/TestSupport.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CommonL/Log.h"

namespace quorl_test {
namespace {

const int kNoPidNamespace = 77;

// The exit status of body run as PID 1 of a PID namespace of its own, as
// every such first process is; kNoPidNamespace when none can be made.
int AsFirstProcessOfANamespace(const std::function<int()>& body) {
  pid_t helper = fork();
  if (helper == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(kNoPidNamespace);
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    bool exited = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status);
    _exit(exited ? WEXITSTATUS(status) : 1);
  }
  int status = 0;
  if (helper < 0 || waitpid(helper, &status, 0) != helper || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two test programs that had the same process ID, as on a busy machine whose
// IDs wrap around during a run of the suite, each read the journal entries of
// their own window, not those of the earlier program's window.
TEST(JournalWindows, AreTheirOwnInProgramsThatHadTheSameProcessId) {
  REQUIRE_TEST_NAMESPACE();
  // Both programs start from the same state, as two fresh programs do.
  std::vector<std::string> messages = {UniqueToken("first"), UniqueToken("second")};
  for (const std::string& message : messages) {
    int result = AsFirstProcessOfANamespace([&] {
      std::vector<std::string> logged = LoggedDuring([&] { LOG_ERROR("%s", message.c_str()); });
      return Holding(logged, message).size() == 1 ? 0 : 1;
    });
    if (result == kNoPidNamespace) GTEST_SKIP() << "no PID namespace can be made here";
    EXPECT_EQ(0, result) << message;
  }
}

}  // namespace
}  // namespace quorl_test
