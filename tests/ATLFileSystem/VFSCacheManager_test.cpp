/*
 * Exercises the write-behind cache behind VFSCreateFile, VFSWriteFile and VFSCloseHandle. Registry
 * thresholds, written before VFSInitialize, decide whether the calling thread subscribes. While it
 * is subscribed, writes collect in CVFSCacheEntry chains counted by c_dwCacheSize, and a flusher
 * thread writes closed files, or filled entries past the soft threshold, to disk. The checks read
 * the file on disk to see what has reached it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ATLFileSystem/VFSApi.h"
#include "ATLFileSystem/VFSCacheEntry.h"
#include "ATLFileSystem/VFSCacheManager.h"
#include "Common/Registry.h"
#include "CommonL/Wait.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::ReadFile;
using quorl_test::TempDir;

// Same order as the registry values Write stores, so {100, 50, 1000000} means hard 100, critical
// 50, soft 1000000.
struct Thresholds {
  DWORD hard, critical, soft;
};

// Byte i is 'A' + i % 23, so any byte at the wrong offset changes the content.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('A' + i % 23);
  return data;
}

// Each case sets the registry thresholds, subscribes this thread, and on the
// way out unsubscribes and puts the default (no cache) back.
class VFSCacheManagerTest : public ::testing::Test {
 protected:
  // Joins of the flusher end within this, through TearDown's unsubscription.
  quorl_test::HangGuard m_guard{std::chrono::seconds(60), "a write-behind cache test"};

  void Subscribe(Thresholds thresholds) {
    Write(thresholds);
    VFSInitialize(1);
  }
  // Loops because subscription is per thread and a case may end still subscribed; zero thresholds
  // then keep the next case uncached.
  void TearDown() override {
    while (CVFSCacheManager::IsSubscribed()) VFSUninitialize();
    Write({0, 0, 0});
  }
  static void Write(Thresholds thresholds) {
    CRegistry registry(2, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    ASSERT_EQ(registry.WriteValue("VFSHardCacheThreshold", thresholds.hard), 0);
    ASSERT_EQ(registry.WriteValue("VFSCriticalCacheThreshold", thresholds.critical), 0);
    ASSERT_EQ(registry.WriteValue("VFSSoftCacheThreshold", thresholds.soft), 0);
  }
  // CREATE_ALWAYS truncates, so every case starts from an empty file.
  HANDLE Create() {
    return VFSCreateFile(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  }
  // Tests expect 1 for an accepted write and 0 for a refused one; the written count is ignored.
  static int Write(HANDLE file, const std::string& data) {
    DWORD written = 0;
    return VFSWriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  }
  // A new file's write stays in the cache, and its close is written by the
  // flusher.
  void ExpectWrittenBehind() {
    HANDLE file = Create();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(Write(file, "behind"), 1);
    // An empty file and a cache size of 6, the length of "behind", show the bytes are held in
    // memory.
    EXPECT_EQ(ReadFile(m_path), "");
    EXPECT_EQ(CVFSCacheManager::c_dwCacheSize, 6u);
    EXPECT_EQ(VFSCloseHandle(file), 1);
    EXPECT_TRUE(WaitForSize(6));
  }
  // Polls, as the flusher works on its own thread; the limit only ends a hang.
  bool WaitForSize(size_t size) {
    // 1000 polls of 10 ms give about 10 seconds.
    for (int i = 0; i < 1000; ++i) {
      if (ReadFile(m_path).size() == size) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir m_dir;
  // Declared after m_dir, so the directory exists when this is built.
  std::string m_path = m_dir.File("cached.bin");
};

TEST_F(VFSCacheManagerTest, WithoutThresholdsNothingIsCached) {
  // Zero thresholds: no subscription, no flusher, and the write is on disk before the close.
  Subscribe({0, 0, 0});
  EXPECT_FALSE(CVFSCacheManager::IsSubscribed());
  EXPECT_EQ(CVFSCacheManager::c_pCacheFlusherThread, nullptr);
  HANDLE file = Create();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Write(file, "direct"), 1);
  EXPECT_EQ(ReadFile(m_path), "direct");
  EXPECT_EQ(VFSCloseHandle(file), 1);
}

TEST_F(VFSCacheManagerTest, ClosedFileIsWrittenByTheFlusher) {
  Subscribe({1000000, 900000, 1000000});
  ASSERT_TRUE(CVFSCacheManager::IsSubscribed());
  ASSERT_NE(CVFSCacheManager::c_pCacheFlusherThread, nullptr);
  ExpectWrittenBehind();
  // Unsubscription ends the flusher, so the content is on disk and the counters are cleared at
  // once.
  VFSUninitialize();
  EXPECT_EQ(ReadFile(m_path), "behind");
  EXPECT_EQ(CVFSCacheManager::c_dwCacheSize, 0u);
  EXPECT_EQ(CVFSCacheManager::c_pCacheFlusherThread, nullptr);
}

TEST_F(VFSCacheManagerTest, SoftThresholdFlushesAllButTheGrowingEntry) {
  // 70000 + 40000 bytes pass the soft 100000: the first entry fills to kDataSize (65528), the
  // second holds 44472, and only the full one is expected on disk.
  Subscribe({10000000, 10000000, 100000});
  HANDLE file = Create();
  ASSERT_NE(file, nullptr);
  std::string data = Pattern(110000);
  ASSERT_EQ(Write(file, data.substr(0, 70000)), 1);
  ASSERT_EQ(Write(file, data.substr(70000)), 1);
  EXPECT_TRUE(WaitForSize(CVFSCacheEntry::kDataSize));
  EXPECT_EQ(VFSCloseHandle(file), 1);
  VFSUninitialize();
  EXPECT_EQ(ReadFile(m_path), data);
}

TEST_F(VFSCacheManagerTest, ManyFlushesKeepTheWritesInOrder) {
  Subscribe({100000000, 100000000, 3 * CVFSCacheEntry::kDataSize});
  HANDLE file = Create();
  ASSERT_NE(file, nullptr);
  // 301 writes of 9973 bytes, the last 8101, cross the soft threshold many times.
  std::string data = Pattern(3000001);
  for (size_t offset = 0; offset < data.size(); offset += 9973)
    ASSERT_EQ(Write(file, data.substr(offset, 9973)), 1) << offset;
  EXPECT_EQ(VFSCloseHandle(file), 1);
  VFSUninitialize();
  EXPECT_EQ(ReadFile(m_path), data);
  EXPECT_EQ(CVFSCacheManager::c_dwCacheSize, 0u);
}

TEST_F(VFSCacheManagerTest, FullCacheRefusesWritesAndSignalsCritical) {
  Subscribe({100, 50, 1000000});
  HANDLE file = Create();
  ASSERT_NE(file, nullptr);
  // This write takes the cache past both thresholds yet is accepted; only the next write is
  // refused.
  ASSERT_EQ(Write(file, Pattern(150)), 1);
  EXPECT_EQ(Write(file, "more"), 0);
  // A zero timeout returning 0 means the critical event is already set.
  EXPECT_EQ(WaitForSingleObject(CVFSCacheManager::c_hCacheCriticalEvent, 0), 0u);
  EXPECT_EQ(VFSCloseHandle(file), 1);
  VFSUninitialize();
  EXPECT_EQ(ReadFile(m_path), Pattern(150));
}

TEST_F(VFSCacheManagerTest, LastUnsubscriptionWritesEverythingAndReturnsHandlesToDirectWrites) {
  Subscribe({1000000, 1000000, 1000000});
  HANDLE file = Create();
  ASSERT_NE(file, nullptr);
  // A handle that never wrote must switch to direct writes as well.
  std::string quiet = m_dir.File("never-written.bin");
  HANDLE unwritten = VFSCreateFile(quiet.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(unwritten, nullptr);
  ASSERT_EQ(Write(file, "late close"), 1);
  VFSUninitialize();
  EXPECT_EQ(ReadFile(m_path), "late close");
  // Both handles write directly from now on: nothing piles up unflushed.
  ASSERT_EQ(Write(file, " and more"), 1);
  ASSERT_EQ(Write(unwritten, "at once"), 1);
  EXPECT_EQ(ReadFile(m_path), "late close and more");
  EXPECT_EQ(ReadFile(quiet), "at once");
  EXPECT_EQ(CVFSCacheManager::c_dwCacheSize, 0u);
  EXPECT_EQ(VFSCloseHandle(file), 1);
  EXPECT_EQ(VFSCloseHandle(unwritten), 1);
  EXPECT_EQ(ReadFile(m_path), "late close and more");
}

// The writer closes its file while another thread's last unsubscription
// flushes it: every block lands once, in order, from one thread at a time.
TEST_F(VFSCacheManagerTest, CloseRacingTheFinalFlushKeepsEveryBlockInOrder) {
  // Far above the 33566777 bytes written, so nothing is flushed before the final unsubscription.
  const DWORD kLarge = 256u << 20;
  Write(Thresholds{kLarge, kLarge, kLarge});
  // Pattern repeats every 23 bytes and a cache entry holds 65528 = 1 mod 23
  // bytes, so blocks that change places change the content.
  std::string data = Pattern((32u << 20) + 12345);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> subscribed, go;
    // This thread holds a subscription until go, so its VFSUninitialize, not the main thread's, is
    // the last and runs the final flush.
    std::thread last([&] {
      VFSInitialize(1);
      subscribed.set_value();
      go.get_future().wait();
      VFSUninitialize();
    });
    subscribed.get_future().wait();
    VFSInitialize(1);
    HANDLE file = Create();
    EXPECT_NE(file, nullptr);
    // 32 writes of 1048583 bytes and a last one of 12121.
    for (size_t offset = 0; offset < data.size(); offset += (1u << 20) + 7)
      EXPECT_EQ(Write(file, data.substr(offset, (1u << 20) + 7)), 1) << offset;
    // Not the last unsubscription, so the data stays cached.
    VFSUninitialize();
    EXPECT_FALSE(CVFSCacheManager::IsSubscribed());
    auto started = std::chrono::steady_clock::now();
    go.set_value();
    // Close as soon as the final flush has begun to write the file.
    struct stat status {};
    // Leaves once the file grows, stat fails or 10 seconds pass.
    while (stat(m_path.c_str(), &status) == 0 && status.st_size == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(VFSCloseHandle(file), 1);
    last.join();
    std::string written = ReadFile(m_path);
    EXPECT_EQ(written.size(), data.size());
    // EXPECT_TRUE keeps the 32 MiB strings out of the failure message.
    EXPECT_TRUE(written == data) << "blocks out of order";
    EXPECT_EQ(CVFSCacheManager::c_dwCacheSize, 0u);
  }
}

// Another thread's subscription and unsubscription leave this thread's cache
// working: a handle made afterwards still writes behind, and its close is
// written by the flusher.
TEST_F(VFSCacheManagerTest, EveryThreadSubscribesOnItsOwn) {
  Subscribe({1000000, 1000000, 1000000});
  // Starts true so a false can only come from the other thread.
  bool otherSubscribed = true;
  std::thread([&] { otherSubscribed = CVFSCacheManager::IsSubscribed(); }).join();
  EXPECT_FALSE(otherSubscribed);
  std::thread([] {
    VFSInitialize(1);
    VFSUninitialize();
  }).join();
  EXPECT_TRUE(CVFSCacheManager::IsSubscribed());
  ExpectWrittenBehind();
  EXPECT_EQ(ReadFile(m_path), "behind");
}

TEST(VFSCacheEntry, AppendFillsTheLastEntryThenAddsOnes) {
  CVFSCacheEntry* head = nullptr;
  std::string data = Pattern(CVFSCacheEntry::kDataSize + 10);
  CVFSCacheEntry::Append(head, reinterpret_cast<const BYTE*>(data.data()), 100);
  // The head gets 100 bytes first; these kDataSize - 90 bytes fill it with kDataSize - 100 and
  // leave 10 for a new entry.
  CVFSCacheEntry::Append(head, reinterpret_cast<const BYTE*>(data.data()) + 100,
                         static_cast<unsigned>(data.size() - 100));
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->m_pNext, nullptr);
  EXPECT_EQ(head->m_dwFill, CVFSCacheEntry::kDataSize);
  EXPECT_EQ(head->m_pNext->m_dwFill, 10u);
  EXPECT_EQ(head->m_pNext->m_pNext, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head->m_data), head->m_dwFill) +
                std::string(reinterpret_cast<char*>(head->m_pNext->m_data), 10),
            data);
  delete head;
}

}  // namespace
