/*
 * Tests the logging calls LogOutputLevel and LogCategory by capturing stdout and reading entries
 * back from the system journal. Each entry is found by a unique token in its message. Each level
 * in the table must print a "LABEL: (file:line) message" console line and send a journal entry
 * with the file's base name, line, function, category and syslog priority. Other cases cover
 * dropped levels, truncation to the buffers, a null format and literal percent signs. They also
 * cover the assertion dialog script, driven through two environment variables, and a journal
 * socket that refuses the send.
 */
#include "CommonL/Log.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// One row of the level table: the level passed in, the three-letter console label expected for it
// and the PRIORITY field expected in its journal entry.
struct LevelCase {
  int level;
  const char* label;
  const char* priority;
};

class LogLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevels, WritesJournalFieldsAndConsoleLine) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  // Gives any assertion dialog that the call may run a record file inside this test's own
  // temporary directory.
  setenv("QUORL_ASSERT_RECORD", dir.File("assert").c_str(), 1);
  const LevelCase& c = GetParam();
  // The unique token is what picks out this call's entry among every other entry in the journal.
  std::string token = UniqueToken("level");

  StdoutCapture out;
  LogOutputLevel(c.level, "/src/dir/z.cpp", 10, "SomeFunction", "message %s %d", token.c_str(), 42);
  std::string console = out.Finish();

  // Only the first console line is compared, and its prefix carries the base name z.cpp with the
  // directories of the path dropped.
  EXPECT_EQ(std::string(c.label) + ": (z.cpp:10) message " + token + " 42\n", console.substr(0, console.find('\n') + 1));
  auto entry = WaitForJournalMessage(token);
  ASSERT_TRUE(entry);
  EXPECT_EQ("message " + token + " 42", (*entry)["MESSAGE"]);
  EXPECT_EQ("z.cpp", (*entry)["CODE_FILE"]);
  EXPECT_EQ("10", (*entry)["CODE_LINE"]);
  EXPECT_EQ("SomeFunction", (*entry)["CODE_FUNC"]);
  // A call made without a category of its own is filed under eGeneric.
  EXPECT_EQ("eGeneric", (*entry)["CATEGORY"]);
  EXPECT_EQ(c.priority, (*entry)["PRIORITY"]);
}

std::string LevelName(const ::testing::TestParamInfo<LevelCase>& info) {
  // A negative level is spelled out, so -1 becomes "minus1", because parameterized test names take
  // no minus sign.
  return info.param.level < 0 ? "minus" + std::to_string(-info.param.level) : std::to_string(info.param.level);
}

// Levels -1 and 0 both map to the emergency priority; each row lists what the console and the
// journal must show for that level.
INSTANTIATE_TEST_SUITE_P(Table, LogLevels,
                         ::testing::Values(LevelCase{-1, "ERR", "LOG_EMERG"}, LevelCase{0, "ERR", "LOG_EMERG"},
                                           LevelCase{2, "ERR", "LOG_CRIT"}, LevelCase{3, "ERR", "LOG_ERR"},
                                           LevelCase{4, "WRN", "LOG_WARNING"}, LevelCase{5, "ERR", "LOG_NOTICE"},
                                           LevelCase{6, "INF", "LOG_INFO"}, LevelCase{7, "DGB", "LOG_DEBUG"}),
                         LevelName);

TEST(Log, LevelAboveSevenWritesNothing) {
  REQUIRE_TEST_NAMESPACE();
  std::string dropped = UniqueToken("dropped"), marker = UniqueToken("marker");
  StdoutCapture out;
  // Level 8 is past the highest level in the table and must reach neither the console nor the
  // journal.
  LogOutputLevel(8, __FILE__, __LINE__, __FUNCTION__, "%s", dropped.c_str());
  EXPECT_EQ("", out.Finish());
  // Entries from one process arrive in order: once the marker is there, the
  // dropped one would have been too.
  LogOutputLevel(3, __FILE__, __LINE__, __FUNCTION__, "%s", marker.c_str());
  ASSERT_TRUE(WaitForJournalMessage(marker));
  EXPECT_FALSE(WaitForJournalMessage(dropped, 0));
}

TEST(Log, LongMessageIsCutToTheBuffers) {
  REQUIRE_TEST_NAMESPACE();
  std::string token = UniqueToken("long");
  // A 3000-character message that starts with the token, longer than the 2047 characters a console
  // line can hold.
  std::string text = token + std::string(3000 - token.size(), 'x');
  StdoutCapture out;
  LogOutputLevel(3, "a/z.cpp", 10, "f", "%s", text.c_str());
  std::string console = out.Finish();
  ASSERT_EQ(2048u, console.size());  // 2047 characters and the line feed
  EXPECT_EQ(0u, console.find("ERR: (z.cpp:10) " + token));
  auto entry = WaitForJournalMessage(token);
  ASSERT_TRUE(entry);
  // The prefix "ERR: (z.cpp:10) " is 16 characters, so 2047 - 16 = 2031 message characters fit on
  // the console line, and the journal gets those same 2031.
  EXPECT_EQ(text.substr(0, 2047 - 16), (*entry)["MESSAGE"]);  // what the console prefix left

  std::string token2 = UniqueToken("longcat");
  std::string text2 = token2 + std::string(3000 - token2.size(), 'y');
  LogCategory("c", "a/z.cpp", 10, "f", 3, "%s", text2.c_str());
  auto entry2 = WaitForJournalMessage(token2);
  ASSERT_TRUE(entry2);
  // Through LogCategory the journal keeps the first 2039 characters of the message instead.
  EXPECT_EQ(text2.substr(0, 2039), (*entry2)["MESSAGE"]);
}

// No format at all is an empty message, on the console and in the journal.
TEST(Log, NullFormatIsAnEmptyMessage) {
  REQUIRE_TEST_NAMESPACE();
  const char* noFormat = nullptr;
  StdoutCapture out;
  LogOutputLevel(3, "a/z.cpp", 10, "f", noFormat);
  EXPECT_EQ("ERR: (z.cpp:10) \n", out.Finish());
  std::string category = UniqueToken("none");
  LogCategory(category.c_str(), "a/z.cpp", 10, "f", 3, noFormat);
  std::string marker = UniqueToken("after");
  LogCategory("c", "a/z.cpp", 10, "f", 3, "%s", marker.c_str());
  ASSERT_TRUE(WaitForJournalMessage(marker));  // the sink keeps the order of the entries
  int found = 0;
  for (const auto& entry : ReadJournal()) {
    // The unique category picks out the null-format entry; "(none)" stands for a missing MESSAGE
    // field, so an entry without one fails the comparison.
    if (entry.count("CATEGORY") && entry.at("CATEGORY") == category) {
      ++found;
      EXPECT_EQ("", entry.count("MESSAGE") ? entry.at("MESSAGE") : "(none)");
    }
  }
  // Exactly one entry: the null format is logged once, not skipped and not repeated.
  EXPECT_EQ(1, found);
}

TEST(Log, PercentSignsInMessagesAndCategoriesStayLiteral) {
  REQUIRE_TEST_NAMESPACE();
  std::string token = UniqueToken("pct");
  std::string text = token + " 100% %s %n %d";
  // The percent signs travel as the argument of "%s", so they must come out as written and not be
  // formatted a second time.
  LogOutputLevel(3, __FILE__, __LINE__, __FUNCTION__, "%s", text.c_str());
  auto entry = WaitForJournalMessage(token);
  ASSERT_TRUE(entry);
  EXPECT_EQ(text, (*entry)["MESSAGE"]);

  std::string token2 = UniqueToken("cat");
  // Here the category itself holds conversion characters, and "%%s" in the format must come out as
  // a plain "%s".
  LogCategory("cat%s%n", "x.cpp", 1, "f", 3, "%s %%s", token2.c_str());
  auto entry2 = WaitForJournalMessage(token2);
  ASSERT_TRUE(entry2);
  EXPECT_EQ("cat%s%n", (*entry2)["CATEGORY"]);
  EXPECT_EQ(token2 + " %s", (*entry2)["MESSAGE"]);
}

TEST(Log, AssertionRunsTheDialogScriptWithFileAndLine) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  setenv("QUORL_ASSERT_RECORD", dir.File("assert").c_str(), 1);
  // With exit status 0 the dialog script counts as launched, so no failure line may be printed.
  setenv("QUORL_ASSERT_EXIT", "0", 1);
  StdoutCapture out;
  // Level 2 with the message "assert" runs the dialog script, which writes its file and line
  // arguments to the record file: the base name z.cpp and 77.
  LogOutputLevel(2, "/x/y/z.cpp", 77, "f", "assert");
  std::string console = out.Finish();
  EXPECT_EQ("z.cpp 77\n", ReadFile(dir.File("assert")));
  EXPECT_EQ(std::string::npos, console.find("Fail to launch"));
}

TEST(Log, FailingDialogScriptIsReported) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  setenv("QUORL_ASSERT_RECORD", dir.File("assert").c_str(), 1);
  // An exit status of 3 from the script must make the call print the launch failure with the
  // script's path and its quoted arguments.
  setenv("QUORL_ASSERT_EXIT", "3", 1);
  StdoutCapture out;
  LogOutputLevel(2, "/x/y/z.cpp", 77, "f", "assert");
  std::string console = out.Finish();
  // Cleared so the failing exit status doesn't carry over into later tests in the same process.
  unsetenv("QUORL_ASSERT_EXIT");
  EXPECT_NE(std::string::npos,
            console.find("Fail to launch UI App \"/opt/Pelmora/QUORL/bin/assert_dlg.py\" \"z.cpp\" 77\n"));
}

// A journal path that refuses datagrams makes the send fail with -ECONNREFUSED:
// the report names that error (not strerror of a negative number) and the
// console echo still happens.
TEST(Log, FailedJournalSendPrintsTheError) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  std::string outPath = dir.File("out");
  pid_t child = fork();
  if (child == 0) {
    // The child gets its own mount namespace, made private so the tmpfs mounted over the journal
    // directory stays inside it; exit codes 2 and 3 mark a setup step that failed.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run/systemd/journal", "tmpfs", 0, nullptr) != 0)
      _exit(2);
    // A plain file where the journal socket belongs makes the datagram send get refused.
    WriteFile("/run/systemd/journal/socket", "not a socket");
    // With stdout sent to the file, the parent can read back both the error report and the console
    // echo.
    FILE* f = freopen(outPath.c_str(), "w", stdout);
    if (!f) _exit(3);
    LogOutputLevel(3, "a/b.cpp", 5, "f", "no journal");
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  // The error line comes before the console echo and shows the negative code -111 next to the text
  // for the positive error number.
  EXPECT_EQ("error: -111, Connection refused\nERR: (b.cpp:5) no journal\n", ReadFile(outPath));
}

}  // namespace
