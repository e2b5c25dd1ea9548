#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ATLFileSystem/VFSApi.h"
#include "ATLFileSystem/VFSCacheEntry.h"
#include "ATLFileSystem/VFSCacheManager.h"
#include "Common/Registry.h"
#include "CommonL/Wait.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::ReadFile;
using quorl_test::TempDir;

struct Thresholds {
  DWORD hard, critical, soft;
};

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('A' + i % 23);
  return data;
}

// Each case sets the registry thresholds, subscribes this thread, and on the
// way out unsubscribes and puts the default (no cache) back.
class VFSCacheManagerTest : public ::testing::Test {
 protected:
  void Subscribe(Thresholds thresholds) {
    Write(thresholds);
    VFSInitialize(1);
  }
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
  HANDLE Create() {
    return VFSCreateFile(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  }
  static int Write(HANDLE file, const std::string& data) {
    DWORD written = 0;
    return VFSWriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  }
  // Polls, as the flusher works on its own thread; the limit only ends a hang.
  bool WaitForSize(size_t size) {
    for (int i = 0; i < 1000; ++i) {
      if (ReadFile(m_path).size() == size) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir m_dir;
  std::string m_path = m_dir.File("cached.bin");
};

TEST_F(VFSCacheManagerTest, WithoutThresholdsNothingIsCached) {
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
  HANDLE file = Create();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Write(file, "behind"), 1);
  EXPECT_EQ(ReadFile(m_path), "");
  EXPECT_EQ(CVFSCacheManager::c_dwCacheSize, 6u);
  EXPECT_EQ(VFSCloseHandle(file), 1);
  EXPECT_TRUE(WaitForSize(6));
  VFSUninitialize();
  EXPECT_EQ(ReadFile(m_path), "behind");
  EXPECT_EQ(CVFSCacheManager::c_dwCacheSize, 0u);
  EXPECT_EQ(CVFSCacheManager::c_pCacheFlusherThread, nullptr);
}

TEST_F(VFSCacheManagerTest, SoftThresholdFlushesAllButTheGrowingEntry) {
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
  ASSERT_EQ(Write(file, Pattern(150)), 1);
  EXPECT_EQ(Write(file, "more"), 0);
  EXPECT_EQ(WaitForSingleObject(CVFSCacheManager::c_hCacheCriticalEvent, 0), 0u);
  EXPECT_EQ(VFSCloseHandle(file), 1);
  VFSUninitialize();
  EXPECT_EQ(ReadFile(m_path), Pattern(150));
}

TEST_F(VFSCacheManagerTest, ChainLeftAfterTheLastUnsubscriptionIsWrittenOnClose) {
  Subscribe({1000000, 1000000, 1000000});
  HANDLE file = Create();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Write(file, "late close"), 1);
  VFSUninitialize();
  EXPECT_EQ(VFSCloseHandle(file), 1);
  EXPECT_EQ(ReadFile(m_path), "late close");
}

TEST_F(VFSCacheManagerTest, EveryThreadSubscribesOnItsOwn) {
  Subscribe({1000000, 1000000, 1000000});
  bool otherSubscribed = true;
  std::thread([&] { otherSubscribed = CVFSCacheManager::IsSubscribed(); }).join();
  EXPECT_FALSE(otherSubscribed);
  std::thread([] {
    VFSInitialize(1);
    VFSUninitialize();
  }).join();
  // The other thread's unsubscription leaves this one's cache running.
  EXPECT_NE(CVFSCacheManager::c_pCacheFlusherThread, nullptr);
}

TEST(VFSCacheEntry, AppendFillsTheLastEntryThenAddsOnes) {
  CVFSCacheEntry* head = nullptr;
  std::string data = Pattern(CVFSCacheEntry::kDataSize + 10);
  CVFSCacheEntry::Append(head, reinterpret_cast<const BYTE*>(data.data()), 100);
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
