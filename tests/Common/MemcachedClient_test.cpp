// CMemcachedClient against the namespace's memcached on 127.0.0.1:11211.
#include "Common/MemcachedClient.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::CachedEntry;
using quorl_test::StoredKey;

struct TcpSocket {
  std::string local, remote, state, queues, inode;  // as /proc/net/tcp gives them
};

std::vector<TcpSocket> TcpSockets() {
  std::vector<TcpSocket> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    TcpSocket socket;
    std::string slot, skip;
    fields >> slot >> socket.local >> socket.remote >> socket.state >> socket.queues;
    for (int i = 0; i < 4; ++i) fields >> skip;
    fields >> socket.inode;
    sockets.push_back(socket);
  }
  return sockets;
}

const char kMemcachedAddress[] = "0100007F:2BCB";  // 127.0.0.1:11211

// The inodes of this process's established TCP connections to memcached.
std::set<std::string> ConnectionsToMemcached() {
  std::set<std::string> ours;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      char target[64] = {};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && strncmp(target, "socket:[", 8) == 0)
        ours.insert(std::string(target + 8, strcspn(target + 8, "]")));
    }
    closedir(fds);
  }
  std::set<std::string> found;
  for (const TcpSocket& socket : TcpSockets())
    if (socket.remote == kMemcachedAddress && socket.state == "01" && ours.count(socket.inode)) found.insert(socket.inode);
  return found;
}

// The connections made to memcached that it has not taken yet (a stopped
// server takes none): the length of its listening socket's queue.
long NewConnectionsWaitingForMemcached() {
  for (const TcpSocket& socket : TcpSockets())
    if (socket.local == kMemcachedAddress && socket.state == "0A")
      return strtol(socket.queues.substr(socket.queues.find(':') + 1).c_str(), nullptr, 16);
  return -1;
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
  EXPECT_EQ("J2EnLCdiJw==", StoredKey("'a','b'"));
  std::string longest(180, 'x');
  EXPECT_EQ(240u, StoredKey(longest).size());
}

TEST(MemcachedKeyTest, LongerKeysSharingTheirLast180BytesStayApart) {
  std::string tail(180, 'z');
  std::string a = "'Local Machine','A" + tail;
  std::string b = "'Local Machine','B" + tail;
  EXPECT_NE(StoredKey(a), StoredKey(b));
  EXPECT_LE(StoredKey(a).size(), 240u);
}

// A plain key is the Base64 of its bytes, a long one the Base64 of its digest:
// were the two not told apart, a short key whose bytes are a long key's
// SHA-256 would share that long key's cache entry.
TEST(MemcachedKeyTest, ALongKeyNeverMeetsThePlainKeyOfItsDigest) {
  std::string longKey = "'Local Machine','" + std::string(200, 'd') + "'";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  ASSERT_EQ(1, EVP_Digest(longKey.data(), longKey.size(), digest, &digestLength, EVP_sha256(), nullptr));
  std::string digestBytes(reinterpret_cast<const char*>(digest), digestLength);
  std::string plain = StoredKey(digestBytes), digested = StoredKey(longKey);
  // The long key's form does carry the Base64 of that very digest ...
  ASSERT_NE(std::string::npos, digested.find(plain));
  // ... and still differs from the plain key of those 32 bytes.
  EXPECT_NE(plain, digested);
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

// Each registry read makes a client of its own: a connection apiece would
// leave thousands in TIME_WAIT.
TEST_F(MemcachedClientTest, ClientsOneAfterAnotherShareOneConnection) {
  // Connections kept from earlier clients of this process may serve too.
  std::set<std::string> seen = ConnectionsToMemcached();
  const size_t before = seen.size();
  for (int i = 0; i < 20; ++i) {
    CMemcachedClient client;
    ASSERT_EQ(1, client.Set(key.data(), key.size(), "x", 1, 0));
    for (const std::string& inode : ConnectionsToMemcached()) seen.insert(inode);
  }
  EXPECT_LE(seen.size(), before + 1);
}

TEST_F(MemcachedClientTest, KeptConnectionIsNotReusedAfterTheServerRestarted) {
  { CMemcachedClient first; ASSERT_EQ(1, first.Set(key.data(), key.size(), "x", 1, 0)); }
  { quorl_test::MemcachedOutage outage; }
  CMemcachedClient second;
  ASSERT_EQ(1, second.Set(key.data(), key.size(), "y", 1, 0));
  EXPECT_EQ("y", CachedEntry(key).value_or(""));
}

// A server that takes requests and answers nothing (stopped, not gone) would
// keep a new connection waiting as long as the kept one: one wait, not two.
TEST_F(MemcachedClientTest, ATimeOutOnAKeptConnectionIsNotTriedAgainOnANewOne) {
  ASSERT_EQ(1, cache.Set(key.data(), key.size(), "x", 1, 0));  // its connection has served
  quorl_test::FrozenMemcached frozen;
  ASSERT_TRUE(frozen.Frozen());
  ASSERT_EQ(0, NewConnectionsWaitingForMemcached());
  const long long wait = MEMCACHED_DEFAULT_TIMEOUT;  // ms
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, cache.Set(key.data(), key.size(), "y", 1, 0));
  long long waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, wait * 9 / 10) << "it did not wait for the answer";
  EXPECT_LT(waited, wait * 3 / 2);
  EXPECT_EQ(0, NewConnectionsWaitingForMemcached()) << "it tried again on a new connection";
}

// Up to eight connections are kept; a restart breaks them all, and none may
// cost its next user a failure (and the registry a database login).
TEST_F(MemcachedClientTest, EveryKeptConnectionServesQuietlyAfterTheServerRestarted) {
  {
    std::vector<std::unique_ptr<CMemcachedClient>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::make_unique<CMemcachedClient>());
      ASSERT_EQ(1, clients.back()->Set(key.data(), key.size(), "x", 1, 0));
    }
  }
  { quorl_test::MemcachedOutage outage; }
  int failed = 0;
  std::vector<std::string> logged = quorl_test::OwnLoggedDuring([&] {
    for (int i = 0; i < 8; ++i) {
      CMemcachedClient client;
      std::string value = "v" + std::to_string(i);
      if (client.Set(key.data(), key.size(), value.data(), value.size(), 0) != 1) ++failed;
    }
  });
  EXPECT_EQ(0, failed);
  EXPECT_EQ("v7", CachedEntry(key).value_or(""));
  EXPECT_EQ(0u, logged.size()) << (logged.empty() ? "" : logged.front());
}

}  // namespace
