// CMemcachedClient against the namespace's memcached on 127.0.0.1:11211.
#include "Common/MemcachedClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::CachedEntry;

std::string Regulated(const std::string& key) {
  char out[CMemcachedClient::kRegulatedKeySize];
  size_t length = 0;
  EXPECT_EQ(1, CMemcachedClient::RegulateKey(key.data(), key.size(), out, &length));
  EXPECT_EQ(strlen(out), length);
  return std::string(out, length);
}

class MemcachedClientTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    key = quorl_test::UniqueToken("'Local Machine','MC");
  }
  CMemcachedClient cache;
  std::string key;
};

TEST(MemcachedKeyTest, KeysUpTo180BytesAreTheirBase64) {
  EXPECT_EQ("J2EnLCdiJw==", Regulated("'a','b'"));
  std::string longest(180, 'x');
  EXPECT_EQ(240u, Regulated(longest).size());
}

TEST(MemcachedKeyTest, LongerKeysSharingTheirLast180BytesStayApart) {
  std::string tail(180, 'z');
  std::string a = "'Local Machine','A" + tail;
  std::string b = "'Local Machine','B" + tail;
  EXPECT_NE(Regulated(a), Regulated(b));
  EXPECT_LE(Regulated(a).size(), 240u);
  EXPECT_NE(Regulated(a), Regulated(tail));  // nor with a plain key of those bytes
}

TEST_F(MemcachedClientTest, SetGetDeleteRoundTrip) {
  const char value[] = "dword:7";
  ASSERT_EQ(1, cache.Set(key.data(), key.size(), value, strlen(value), 0));
  char* found = nullptr;
  size_t length = 0;
  ASSERT_EQ(1, cache.Get(key.data(), key.size(), &found, &length));
  EXPECT_EQ(std::string(value), std::string(found, length));
  EXPECT_EQ('\0', found[length]);
  free(found);
  EXPECT_EQ(1, cache.Delete(key.data(), key.size(), 0));
  EXPECT_FALSE(CachedEntry(key));
}

TEST_F(MemcachedClientTest, LongKeysSharingTheirTailKeepTheirOwnValues) {
  std::string tail(200, 't');
  std::string a = key + "A" + tail, b = key + "B" + tail;
  ASSERT_EQ(1, cache.Set(a.data(), a.size(), "first", 5, 0));
  ASSERT_EQ(1, cache.Set(b.data(), b.size(), "second", 6, 0));
  EXPECT_EQ("first", CachedEntry(a).value_or(""));
  EXPECT_EQ("second", CachedEntry(b).value_or(""));
}

TEST_F(MemcachedClientTest, MissIsLoggedWithTheCallersKey) {
  char* found = nullptr;
  size_t length = 0;
  EXPECT_EQ(0, cache.Get(key.data(), key.size(), &found, &length));
  EXPECT_EQ(nullptr, found);
  auto entry = quorl_test::WaitForJournalMessage("Cache Get Miss: Key:'" + key + "'");
  ASSERT_TRUE(entry);
  EXPECT_EQ("LOG_WARNING", entry->at("PRIORITY"));
}

TEST_F(MemcachedClientTest, ClearEmptiesTheCache) {
  ASSERT_EQ(1, cache.Set(key.data(), key.size(), "TRUE", 5, 0));
  EXPECT_EQ(1, cache.Clear());
  EXPECT_FALSE(CachedEntry(key));
}

TEST_F(MemcachedClientTest, StoppedServerFailsEveryOperationAndRecoversAfterReconnect) {
  {
    quorl_test::MemcachedOutage outage;
    EXPECT_EQ(0, cache.Set(key.data(), key.size(), "x", 1, 0));
    ASSERT_TRUE(quorl_test::WaitForJournalMessage("Cache Write Failed: Key:'" + key + "'"));
    EXPECT_EQ(0, cache.Clear());
  }
  EXPECT_EQ(1, cache.Reconnect());
  EXPECT_EQ(1, cache.Set(key.data(), key.size(), "x", 1, 0));
  EXPECT_EQ("x", CachedEntry(key).value_or(""));
}

}  // namespace
