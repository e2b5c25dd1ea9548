#include "ExternalAnalytics/Scavenger.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/Registry.h"
#include "Common/RmDir.h"
#include "CommonL/FakeClockSeam.h"
#include "ExternalAnalytics/QUORLExternalAnalyticsClient.h"
#include "support/HangGuard.h"
#include "support/HeldFolder.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

const char kSettingsKey[] = "SOFTWARE\\DRX Tech\\ExternalAnalytics";

// The scavenger's registry values for one test; all removed afterwards. An
// unset one is removed first: what an earlier process left (one that was
// killed, say) must not decide this test.
class ScavengerSettings {
 public:
  ScavengerSettings(std::optional<DWORD> logMeta, std::optional<std::string> folder,
                    std::optional<DWORD> retentionDays) {
    Open();
    Set("UDPLogMeta", logMeta);
    Set("UDPMetaDir", folder);
    Set("UDPMetaRetentionDays", retentionDays);
  }
  ~ScavengerSettings() {
    for (const char* name : {"UDPLogMeta", "UDPMetaDir", "UDPMetaRetentionDays"}) m_registry.DeleteValue(name);
  }

 private:
  void Open() { m_registry.ChangeNode(kSettingsKey, nullptr, 0, KEY_ALL_ACCESS); }
  static DWORD Stored(DWORD value) { return value; }
  static const char* Stored(const std::string& value) { return value.c_str(); }
  template <class Value>
  void Set(const char* name, const std::optional<Value>& value) {
    bool done =
        value ? m_registry.WriteValue(name, Stored(*value)) == ERROR_SUCCESS : m_registry.DeleteValue(name) == 1;
    EXPECT_TRUE(done) << name;
  }
  CRegistry m_registry;
};

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void MakeDay(const std::string& root, const std::string& name) {
  mkdir((root + "/" + name).c_str(), 0700);
  mkdir((root + "/" + name + "/13").c_str(), 0700);
  WriteFile(root + "/" + name + "/13/meta.gz", "x");
}

// One pass on this thread with the local date fixed at 2024-03-10 (noon UTC,
// the same date in every zone within eleven hours), then every removal job
// it started has finished and its thread has ended. The library's own threads
// are counted (by name), not the process's: a test or sanitizer thread that
// was just joined may still be listed while it exits.
void PassOnTenthOfMarch() {
  {
    FakeClock clock;
    struct tm noon = {};
    noon.tm_year = 124, noon.tm_mon = 2, noon.tm_mday = 10, noon.tm_hour = 12;
    FakeClock::SetRealtime(timegm(&noon), 0);
    CScavenger scavenger;
    scavenger.ScavengeUDPMeta();
  }
  CRmDir::WaitForPending();
  EXPECT_TRUE(WorkerCountBecomes(0)) << "a removal job's thread is left";
}

std::vector<std::string> Surviving(const std::string& root, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names)
    if (Exists(root + "/" + name)) kept.push_back(name);
  return kept;
}

struct RetentionCase {
  const char* name;
  std::optional<DWORD> days;  // unset: the default of 7
  std::vector<std::string> kept;
};

const std::vector<std::string> kEveryDay = {"20240229", "20240301", "20240302", "20240303",
                                            "20240309", "20240310", "20240311"};

class ScavengerPass : public ::testing::TestWithParam<RetentionCase> {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
  TempDir dir;
};

// Only day texts before the cut-off go, folders and plain files alike;
// everything else in the folder is someone else's.
TEST_P(ScavengerPass, RemovesTheDaysBeforeTheCutOff) {
  std::vector<std::string> days = {"20240301", "20240302", "20240303", "20240309", "20240310", "20240311"};
  for (const auto& day : days) MakeDay(dir.path(), day);
  WriteFile(dir.File("20240229"), "an old plain file");
  std::vector<std::string> others = {"1999.old", "1999", "199901011", "2024-03-01", "abc", "Z0240301"};
  for (const auto& name : others) MakeDay(dir.path(), name);
  ScavengerSettings settings(1, dir.path(), GetParam().days);
  PassOnTenthOfMarch();
  std::vector<std::string> all = {"20240229"};
  all.insert(all.end(), days.begin(), days.end());
  std::vector<std::string> expected = GetParam().kept;
  expected.insert(expected.end(), others.begin(), others.end());
  all.insert(all.end(), others.begin(), others.end());
  EXPECT_EQ(expected, Surviving(dir.path(), all));
}

INSTANTIATE_TEST_SUITE_P(
    Retention, ScavengerPass,
    ::testing::Values(RetentionCase{"Default", std::nullopt, {"20240303", "20240309", "20240310", "20240311"}},
                      RetentionCase{"OneDay", 1, {"20240309", "20240310", "20240311"}},
                      RetentionCase{"Zero", 0, {"20240310", "20240311"}},
                      // A negative count keeps what 0 keeps, not only the future.
                      RetentionCase{"Negative", DWORD(-3), {"20240310", "20240311"}},
                      RetentionCase{"Long", 30, kEveryDay},
                      // Cut-offs of three-digit years, and beyond the calendar.
                      RetentionCase{"TenYears", 3650, kEveryDay}, RetentionCase{"Days200000", 200000, kEveryDay},
                      RetentionCase{"Days400000", 400000, kEveryDay}, RetentionCase{"Days500000", 500000, kEveryDay},
                      RetentionCase{"Days700000", 700000, kEveryDay}, RetentionCase{"Days5000000", 5000000, kEveryDay}),
    [](const ::testing::TestParamInfo<RetentionCase>& info) { return info.param.name; });

TEST(Scavenger, DisabledLogRemovesNothing) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  MakeDay(dir.path(), "20000101");
  for (std::optional<DWORD> logMeta : {std::optional<DWORD>(), std::optional<DWORD>(0)}) {
    ScavengerSettings settings(logMeta, dir.path(), 0);
    PassOnTenthOfMarch();
    EXPECT_TRUE(Exists(dir.File("20000101")));
  }
}

// The folder's name reaches no shell: its metacharacters stay characters.
TEST(Scavenger, FolderWithShellMetacharactersIsUsedAsItIs) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  // A shell would create the marker in the working folder.
  std::string marker = UniqueToken("pwned");
  std::string root = dir.File("log $(touch " + marker + ");touch " + marker + " '`touch " + marker + "`");
  mkdir(root.c_str(), 0700);
  MakeDay(root, "20000101");
  MakeDay(root, "20240310");
  ScavengerSettings settings(1, root + "/", 0);
  PassOnTenthOfMarch();
  EXPECT_FALSE(Exists(root + "/20000101"));
  EXPECT_TRUE(Exists(root + "/20240310"));
  EXPECT_FALSE(Exists(marker));
}

struct RootCase {
  const char* folder;
  const char* root;  // "" when refused
};

class ScavengerRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(ScavengerRoot, IsAbsoluteAndNotTheRootItself) {
  EXPECT_STREQ(GetParam().root, CScavenger::UsableRoot(GetParam().folder));
}

INSTANTIATE_TEST_SUITE_P(Folders, ScavengerRoot,
                         ::testing::Values(RootCase{"/var/udpmeta", "/var/udpmeta/"},
                                           RootCase{"/var/udpmeta/", "/var/udpmeta/"}, RootCase{"", ""},
                                           RootCase{"c:\\udpmeta", ""}, RootCase{"udpmeta", ""},
                                           RootCase{"./udpmeta", ""}, RootCase{"/", ""}, RootCase{"//", ""},
                                           RootCase{"/tmp/..", ""}, RootCase{"/./", ""}));

// Left at the default "c:\udpmeta" (or set to the root), nothing is listed.
TEST(Scavenger, RefusedFolderIsLoggedAndNothingIsRemoved) {
  REQUIRE_TEST_NAMESPACE();
  for (std::optional<std::string> folder : {std::optional<std::string>(), std::optional<std::string>("/")}) {
    ScavengerSettings settings(1, folder, 0);
    StdoutCapture out;
    PassOnTenthOfMarch();
    EXPECT_NE(std::string::npos, out.Finish().find("refused"));
  }
}

TEST(Scavenger, DayNamesAreEightDigits) {
  for (const char* name : {"20240310", "00000000", "99999999"}) EXPECT_TRUE(CScavenger::IsDayName(name)) << name;
  for (const char* name : {"", "2024031", "202403100", "2024031a", "2024-3-1", "..", "1999.old"})
    EXPECT_FALSE(CScavenger::IsDayName(name)) << name;
}

// ------------------------------------------------------------------- worker

std::string DayText(int daysAgo) {
  time_t when = time(nullptr) - time_t(daysAgo) * 86400;
  struct tm local;
  localtime_r(&when, &local);
  char text[16];
  strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

bool WaitUntilGone(const std::string& path) {
  for (int i = 0; i < 500 && Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !Exists(path);
}

TEST(ScavengerWorker, PassRunsAtStartAndOneWorkerRemainsAfterStartingTwice) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  ScavengerSettings settings(1, dir.path(), 2);
  ASSERT_TRUE(WorkerCountBecomes(0));
  void* scavenger = CScavenger__new();
  EXPECT_EQ(0, ThreadCount("QUORL"));
  MakeDay(dir.path(), DayText(3));
  MakeDay(dir.path(), DayText(2));
  CScavenger__Start(scavenger);
  EXPECT_TRUE(WaitUntilGone(dir.File(DayText(3))));
  MakeDay(dir.path(), "20000101");
  CScavenger__Start(scavenger);  // a restart passes again at once
  EXPECT_TRUE(WaitUntilGone(dir.File("20000101")));
  CRmDir::WaitForPending();
  EXPECT_TRUE(WorkerCountBecomes(1)) << "the scavenger's worker alone";
  EXPECT_TRUE(Exists(dir.File(DayText(2))));
  CScavenger__Stop(scavenger);
  CScavenger__Stop(scavenger);
  EXPECT_TRUE(WorkerCountBecomes(0));
  CScavenger__delete(scavenger);
}

TEST(ScavengerWorker, DeleteEndsARunningWorkerAtOnce) {
  REQUIRE_TEST_NAMESPACE();
  void* scavenger = CScavenger__new();
  CScavenger__Start(scavenger);
  auto started = std::chrono::steady_clock::now();
  CScavenger__delete(scavenger);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(WorkerCountBecomes(0));
}

int PendingRemovals() {
  CAutoLock lock(CRmDir::c_oLock, TRUE);
  int pending = 0;
  for (CRmDir* job : CRmDir::c_arrPendingOperations) pending += job != nullptr;
  return pending;
}

// Its removal held in one call of a file system that does not answer (a hung
// network mount), the scavenger is deleted all the same: the removal is left
// to end on its own, which it does once the file system answers.
TEST(ScavengerWorker, DeleteLeavesARemovalThatTheFileSystemHolds) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  MakeDay(dir.path(), "20000101");
  HeldFolder held(dir.File("20000101/13"));
  if (!held.Held()) GTEST_SKIP() << "fanotify is refused here";
  ScavengerSettings settings(1, dir.path(), 0);
  void* scavenger = CScavenger__new();
  CScavenger__Start(scavenger);
  EXPECT_TRUE(held.WaitUntilSomeoneWaits(10000)) << "the removal never reached the held folder";
  {
    HangGuard guard(std::chrono::seconds(60), "deleting a scavenger whose removal the file system holds");
    auto started = std::chrono::steady_clock::now();
    CScavenger__delete(scavenger);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  EXPECT_EQ(1, PendingRemovals());
  held.Release();
  CRmDir::WaitForPending();
  EXPECT_TRUE(WorkerCountBecomes(0));
}

const char kLeftRemovalWarning[] = "Scavenger deleted while a removal";

// Removals whose threads could not start (a machine out of threads) are
// dropped at once: the deletion has none to wait for and none to warn of.
TEST(ScavengerWorker, DeleteAfterRemovalsThatGotNoThreadWaitsForNone) {
  REQUIRE_TEST_NAMESPACE();
  TempDir dir;
  MakeDay(dir.path(), "20000101");
  ScavengerSettings settings(1, dir.path(), 0);
  void* scavenger = CScavenger__new();
  {
    LackingForAWhile noThreads(Lacking::kThread);
    CScavenger__Start(scavenger);
    CScavenger__Stop(scavenger);  // joined once its first pass has queued the removal
  }
  EXPECT_TRUE(Exists(dir.File("20000101")));
  EXPECT_EQ(0, PendingRemovals());
  std::vector<std::string> logged = OwnLoggedDuring([&] { CScavenger__delete(scavenger); });
  EXPECT_FALSE(AnyHolds(logged, kLeftRemovalWarning));
}

struct RemovalsEndingCase {
  const char* name;
  int removals;
  // How long after the one before each removal is let go: well within the
  // deletion's bound of 2 s, which the sum passes or not.
  int gapMs;
  bool pastTheBound;
};

class RemovalsEnding : public ::testing::TestWithParam<RemovalsEndingCase> {};

// The scavenger is deleted while its removals are held in a file system that
// does not answer; the file system answers for one removal after the other,
// and each then notices its stop. The deletion waits for those that end
// within its bound, counted once for all of them, and warns of the others.
TEST_P(RemovalsEnding, OneAfterAnotherWhileTheScavengerIsDeleted) {
  REQUIRE_TEST_NAMESPACE();
  ASSERT_EQ(0, PendingRemovals());
  TempDir dir;
  // Listed, and so queued, in the order of their names.
  std::vector<std::unique_ptr<HeldFolder>> held;
  for (int day = 1; day <= GetParam().removals; ++day) {
    std::string name = "2000010" + std::to_string(day);
    MakeDay(dir.path(), name);
    held.push_back(std::make_unique<HeldFolder>(dir.File(name + "/13")));
    if (!held.back()->Held()) GTEST_SKIP() << "fanotify is refused here";
  }
  ScavengerSettings settings(1, dir.path(), 0);
  void* scavenger = CScavenger__new();
  CScavenger__Start(scavenger);
  for (auto& folder : held) ASSERT_TRUE(folder->WaitUntilSomeoneWaits(10000)) << "a removal never reached its folder";
  HangGuard guard(std::chrono::seconds(60), "deleting a scavenger whose removals end one after another");
  std::atomic<int> leftAtTheDeletionsEnd{-1};
  std::vector<std::string> logged = OwnLoggedDuring([&] {
    std::thread deletion([&] {
      CScavenger__delete(scavenger);
      leftAtTheDeletionsEnd = PendingRemovals();
    });
    // Its worker joined, the deletion waits for the removals.
    EXPECT_TRUE(WorkerCountBecomes(GetParam().removals));
    for (int ended = 0; ended < GetParam().removals; ++ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().gapMs));
      held[ended]->Release();
      EXPECT_TRUE(WaitFor([&] { return PendingRemovals() == GetParam().removals - ended - 1; }, 10000));
    }
    deletion.join();
  });
  EXPECT_EQ(GetParam().pastTheBound, AnyHolds(logged, kLeftRemovalWarning));
  if (GetParam().pastTheBound)
    EXPECT_GT(leftAtTheDeletionsEnd, 0);
  else
    EXPECT_EQ(0, leftAtTheDeletionsEnd);
  EXPECT_TRUE(WorkerCountBecomes(0));
}

INSTANTIATE_TEST_SUITE_P(Deletion, RemovalsEnding,
                         ::testing::Values(RemovalsEndingCase{"OneWithinTheBound", 1, 200, false},
                                           RemovalsEndingCase{"FourTogetherPastIt", 4, 800, true}),
                         [](const ::testing::TestParamInfo<RemovalsEndingCase>& info) { return info.param.name; });

struct NullScavengerCase {
  const char* name;
  void (*call)();
};

class NullScavenger : public ::testing::TestWithParam<NullScavengerCase> {};

TEST_P(NullScavenger, IsLoggedWithTheExportsName) {
  REQUIRE_TEST_NAMESPACE();
  GetParam().call();
  auto entry = WaitForJournalEntry([&](const JournalEntry& e) {
    auto func = e.find("CODE_FUNC");
    return func != e.end() && func->second == GetParam().name;
  });
  ASSERT_TRUE(entry);
  EXPECT_EQ("QUORL Ignored Assert", (*entry)["MESSAGE"]);
  EXPECT_EQ("libQUORLScavenger", (*entry)["CODE_FILE"]);
  EXPECT_EQ("LOG_ERR", (*entry)["PRIORITY"]);
}

INSTANTIATE_TEST_SUITE_P(EveryExport, NullScavenger,
                         ::testing::Values(NullScavengerCase{"CScavenger__delete", [] { CScavenger__delete(nullptr); }},
                                           NullScavengerCase{"CScavenger__ReleaseMemory",
                                                             [] { CScavenger__ReleaseMemory(nullptr); }},
                                           NullScavengerCase{"CScavenger__Start", [] { CScavenger__Start(nullptr); }},
                                           NullScavengerCase{"CScavenger__Stop", [] { CScavenger__Stop(nullptr); }}),
                         [](const ::testing::TestParamInfo<NullScavengerCase>& info) {
                           return std::string(info.param.name).substr(strlen("CScavenger__"));
                         });

}  // namespace
