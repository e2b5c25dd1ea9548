/*
 * Checks event reporting against the system journal. Each report carries a unique token, and
 * WaitForJournalMessage finds its entry so the MESSAGE, CATEGORY, PRIORITY and CODE_ fields can be
 * compared. A report's key of text, category, event id and type opens a window of lingerSeconds on
 * the monotonic clock, and repeats inside it return FALSE and are not written. The windows live in
 * CEventReport::c_pEventHash, which is shared by every instance, counted by c_nRefCount and freed
 * with the last one. LogException builds one message from an exception's text and optional extra
 * text and reports it the same way.
 */
#include "CommonL/EventReport.h"

#include <string>

#include "CommonL/CString.h"
#include "CommonL/Clock.h"
#include "CommonL/FakeClockSeam.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// Windows are measured on the fake monotonic clock. No test of this file reads
// the ticks on the real clock, so the tick base is the fake clock's start.
class EventReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    FakeClock::SetMonotonicMs(1000000);
    GetTickCount();
  }
  void AdvanceMs(long long ms) { FakeClock::AdvanceMonotonicMs(ms); }

  // Reports token with the given window; TRUE when it was written.
  BOOL Report(const std::string& token, int lingerSeconds, unsigned short level = 0) {
    // Only token, linger and level vary; file, line, function, category 3, event id 7 and type 3
    // stay fixed, so repeats with one token share a key.
    return reporter.ReportEvent("/src/Db.cpp", 42, "Query", token.c_str(), 3, 7, 3, lingerSeconds, level);
  }

  // Whether the entry with token arrived, once a later marker has (entries of
  // one process arrive in order).
  bool Written(const std::string& token) {
    // The marker, reported with no linger, flushes the order; once it shows, a timeout of 0 only
    // looks for token instead of waiting for it.
    std::string marker = UniqueToken("marker");
    ReportEvent(__FILE__, __LINE__, __FUNCTION__, marker.c_str(), 0, 0, 3);
    EXPECT_TRUE(WaitForJournalMessage(marker));
    return WaitForJournalMessage(token, 0).has_value();
  }

  FakeClock clock;
  CEventReport reporter{0};
};

struct CategoryCase {
  unsigned short category;
  const char* name;
};

class EventReportCategory : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(EventReportCategory, ReachesTheJournalUnderItsName) {
  REQUIRE_TEST_NAMESPACE();
  CEventReport reporter(0);
  std::string token = UniqueToken("category");

  // Category comes from the table, with event id 1, type 4, linger 0 and level 2; type 4 gives
  // LOG_WARNING where type 3 gives LOG_ERR, and CODE_FILE keeps only the file's name.
  EXPECT_TRUE(reporter.ReportEvent("/src/dir/Db.cpp", 42, "Query", token.c_str(), GetParam().category, 1, 4, 0, 2));

  auto entry = WaitForJournalMessage(token);
  ASSERT_TRUE(entry);
  EXPECT_EQ(token, (*entry)["MESSAGE"]);
  EXPECT_EQ(GetParam().name, (*entry)["CATEGORY"]);
  EXPECT_EQ("LOG_WARNING", (*entry)["PRIORITY"]);
  EXPECT_EQ("Db.cpp", (*entry)["CODE_FILE"]);
  EXPECT_EQ("42", (*entry)["CODE_LINE"]);
  EXPECT_EQ("Query", (*entry)["CODE_FUNC"]);
}

// Category 0 and the values shown past 43 (44 and 65535) all get the eNotProvided name.
INSTANTIATE_TEST_SUITE_P(Table, EventReportCategory,
                         ::testing::Values(CategoryCase{0, "eNotProvided"}, CategoryCase{3, "eDatabase"},
                                           CategoryCase{32, "eUtility"}, CategoryCase{43, "eService"},
                                           CategoryCase{44, "eNotProvided"}, CategoryCase{65535, "eNotProvided"}));

TEST(EventReportFree, WritesWithoutAnyTestAndOutOfRangeCategoryAsEntryZero) {
  REQUIRE_TEST_NAMESPACE();
  std::string token = UniqueToken("free");
  EXPECT_TRUE(ReportEvent("a/b.cpp", 9, "f", token.c_str(), 50, 0, 3));
  auto entry = WaitForJournalMessage(token);
  ASSERT_TRUE(entry);
  EXPECT_EQ("eNotProvided", (*entry)["CATEGORY"]);
  EXPECT_EQ("LOG_ERR", (*entry)["PRIORITY"]);
}

TEST_F(EventReportTest, RepeatInsideTheWindowIsSuppressedUntilItsExpiryHasPassed) {
  std::string token = UniqueToken("linger");
  // A 10 s window is 10000 ms, so at exactly report + 10000 the repeat is still dropped. At +
  // 10001 it is written and opens a new window, so the next repeat is dropped again.
  EXPECT_TRUE(Report(token, 10));
  AdvanceMs(10000);  // the expiry tick itself is still inside the window
  EXPECT_FALSE(Report(token, 10));
  AdvanceMs(1);
  EXPECT_TRUE(Report(token, 10));
  EXPECT_FALSE(Report(token, 10));
}

TEST_F(EventReportTest, WindowsSurviveTheThirtyTwoBitTickWrap) {
  std::string token = UniqueToken("wrap");
  // With ticks counted from the fake clock's start, the report lands 5000 ms before the 32-bit
  // tick value wraps. 6000 ms later the counter has wrapped but only 6 s of the window have
  // passed, and after 11000 ms in all the window has expired.
  AdvanceMs(0xFFFFFFFFll - 5000);
  EXPECT_TRUE(Report(token, 10));
  AdvanceMs(6000);  // past the 32-bit wrap, still inside the window
  EXPECT_FALSE(Report(token, 10));
  AdvanceMs(5000);
  EXPECT_TRUE(Report(token, 10));
}

TEST_F(EventReportTest, NoWindowWithoutLinger) {
  std::string token = UniqueToken("nolinger");
  // Linger 0 writes every repeat and leaves no window behind, so a later report with a 10 s window
  // is written too.
  EXPECT_TRUE(Report(token, 0));
  EXPECT_TRUE(Report(token, 0));
  EXPECT_TRUE(Report(token, 10));
}

TEST_F(EventReportTest, ReportAboveTheLevelIsDroppedButOpensItsWindow) {
  std::string token = UniqueToken("level");
  // Level 3 is dropped, yet its window opens, so the level 0 repeat is suppressed as well; 10001
  // ms later a level 2 report is written.
  EXPECT_FALSE(Report(token, 10, 3));
  EXPECT_FALSE(Report(token, 10, 0));
  EXPECT_FALSE(Written(token));
  AdvanceMs(10001);
  EXPECT_TRUE(Report(token, 10, 2));
}

TEST_F(EventReportTest, KeyTellsCategoryEventIdAndTypeApart) {
  std::string token = UniqueToken("key");
  EXPECT_TRUE(reporter.ReportEvent("f", 1, "g", token.c_str(), 3, 7, 3, 10, 0));
  EXPECT_TRUE(reporter.ReportEvent("f", 1, "g", token.c_str(), 4, 7, 3, 10, 0));
  EXPECT_TRUE(reporter.ReportEvent("f", 1, "g", token.c_str(), 3, 8, 3, 10, 0));
  EXPECT_TRUE(reporter.ReportEvent("f", 1, "g", token.c_str(), 3, 7, 4, 10, 0));
  // Changing any one of category, event id or type gives a new key; only the exact repeat of the
  // first report falls in a window.
  EXPECT_FALSE(reporter.ReportEvent("f", 1, "g", token.c_str(), 3, 7, 3, 10, 0));
}

TEST_F(EventReportTest, FormattedReportOffsetsItsEventId) {
  std::string token = UniqueToken("formatted");
  EXPECT_TRUE(reporter.ReportEvent("f", 1, "g", 3, 1, 3, 10, 0, "%s %d", token.c_str(), 5));
  // The same text with event id 1 + 5000 falls in the formatted report's window.
  std::string text = token + " 5";
  // The formatted call yields "token 5" with event id 1 + 5000, so that key is already in a window
  // while event id 1 is not.
  EXPECT_FALSE(reporter.ReportEvent("f", 1, "g", text.c_str(), 3, 5001, 3, 10, 0));
  EXPECT_TRUE(reporter.ReportEvent("f", 1, "g", text.c_str(), 3, 1, 3, 10, 0));
  auto entry = WaitForJournalMessage(token);
  ASSERT_TRUE(entry);
  EXPECT_EQ(text, (*entry)["MESSAGE"]);
}

TEST_F(EventReportTest, EmptyMessageOrFormatIsNotReported) {
  EXPECT_FALSE(reporter.ReportEvent("f", 1, "g", "", 3, 1, 3, 10, 0));
  EXPECT_FALSE(reporter.ReportEvent("f", 1, "g", nullptr, 3, 1, 3, 10, 0));
  EXPECT_FALSE(reporter.ReportEvent("f", 1, "g", 3, 1, 3, 10, 0, "%s", ""));
  const char* noFormat = nullptr;
  EXPECT_FALSE(reporter.ReportEvent("f", 1, "g", 3, 1, 3, 10, 0, noFormat));
}

TEST_F(EventReportTest, WindowsEndWithTheLastReporter) {
  std::string token = UniqueToken("lifetime");
  EXPECT_TRUE(Report(token, 10));
  {
    CEventReport second(0);
    // A second reporter shares the first's windows, so it is suppressed; its destruction brings
    // the count back to 1.
    EXPECT_FALSE(second.ReportEvent("/src/Db.cpp", 42, "Query", token.c_str(), 3, 7, 3, 10, 0));
  }
  EXPECT_EQ(1, CEventReport::c_nRefCount);
  // Destroying the fixture's reporter in place drops the last reference and frees the table.
  // Placement new rebuilds it so the fixture's own destructor still finds a live object, and the
  // fresh table lets the token through.
  reporter.~CEventReport();
  EXPECT_EQ(nullptr, CEventReport::c_pEventHash);
  new (&reporter) CEventReport(0);
  EXPECT_TRUE(Report(token, 10));
}

// LogException: what reaches the journal for each kind of failure.
class LogExceptionTest : public EventReportTest {
 protected:
  std::string Logged(const std::string& token) {
    auto entry = WaitForJournalMessage(token);
    if (!entry) return "<nothing>";
    // Every LogException call here passes category 3, which the journal names eDatabase.
    EXPECT_EQ("eDatabase", (*entry)["CATEGORY"]);
    EXPECT_EQ("LOG_ERR", (*entry)["PRIORITY"]);
    return (*entry)["MESSAGE"];
  }
};

TEST_F(LogExceptionTest, ExceptionTextIsCutTo254Characters) {
  std::string token = UniqueToken("cut");
  // The token leads a 300-character text, so the 254-character cut still holds it and the search
  // finds the entry.
  std::string text = token + std::string(300 - token.size(), 'x');
  LogException(new CException(text), 3, 0, nullptr);
  EXPECT_EQ(text.substr(0, 254), Logged(token));
}

TEST_F(LogExceptionTest, ExtraTextFollowsTheExceptionText) {
  std::string token = UniqueToken("extra");
  CString extra("column_name");
  LogException(new CException(token), 3, 0, &extra);
  EXPECT_EQ(token + "\r\n\r\ncolumn_name", Logged(token));
}

TEST_F(LogExceptionTest, NullExceptionReportsTheExtraTextAlone) {
  std::string token = UniqueToken("alone");
  CString extra(token.c_str());
  // With no exception, the extra text is reported without the "\r\n\r\n" separator.
  LogException(static_cast<CException*>(nullptr), 3, 0, &extra);
  EXPECT_EQ(token, Logged(token));
}

TEST_F(LogExceptionTest, TextlessFailuresReportOnlyTheExtraText) {
  std::string comToken = UniqueToken("com"), codeToken = UniqueToken("code");
  CString comExtra(comToken.c_str()), codeExtra(codeToken.c_str());
  _com_error error;
  LogException(&error, 3, 0, &comExtra);
  // Neither the empty _com_error nor code 5 adds any text, yet the separator is still written
  // before the extra text.
  LogException(5u, 3, 0, &codeExtra);
  EXPECT_EQ("\r\n\r\n" + comToken, Logged(comToken));
  EXPECT_EQ("\r\n\r\n" + codeToken, Logged(codeToken));
}

TEST_F(LogExceptionTest, NothingToSayWritesNothing) {
  std::string zeroCode = UniqueToken("zero");
  CString extra(zeroCode.c_str());
  LogException(static_cast<CException*>(nullptr), 3, 0, nullptr);
  LogException(new CException(""), 3, 0, nullptr);
  LogException(static_cast<_com_error*>(nullptr), 3, 0, nullptr);
  // Code 0 writes nothing even with extra text, which Written confirms for its token.
  LogException(0u, 3, 0, &extra);
  EXPECT_FALSE(Written(zeroCode));
  // A written report of nothing would be an empty message; no correct report
  // of this program makes one (the log's own tests write one on purpose).
  for (const auto& entry : ReadJournal()) {
    if (entry.count("SYSLOG_IDENTIFIER") && entry.at("SYSLOG_IDENTIFIER") == program_invocation_short_name) {
      EXPECT_NE("", entry.at("MESSAGE"));
    }
  }
}

TEST_F(LogExceptionTest, RepeatsAreSuppressedInsideTheWindow) {
  std::string token = UniqueToken("repeat");
  // The third argument, 10, is the linger in seconds, so the second call falls in the first's
  // window.
  LogException(new CException(token), 3, 10, nullptr);
  LogException(new CException(token), 3, 10, nullptr);
  // Written of a token never reported serves only to wait until both calls' entries, had they been
  // written, have arrived.
  EXPECT_FALSE(Written(token + "never"));
  int count = 0;
  for (const auto& entry : ReadJournal()) count += entry.at("MESSAGE") == token;
  EXPECT_EQ(1, count);
}

}  // namespace
