// What the registry tests look at from outside the library: the statements
// the SQL Server stand-in received, the entries of the namespace's memcached,
// and a memcached outage.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/MemcachedClient.h"
#include "Common/QuorlSQL.h"
#include "Common/StringUtil.h"
#include "CommonL/Database.h"
#include "peers/SqlServerStandIn.h"
#include "support/Polling.h"
#include "support/StoppedProcess.h"
#include "support/TestSupport.h"

namespace quorl_test {

// A row of a registry class's key table.
struct KeyNameCase {
  int index;
  const char* name;
};

// Every statement the namespace's stand-in received that contains token, in order.
inline std::vector<std::string> StatementsWith(const std::string& token) {
  std::vector<std::string> found;
  for (const SqlServerLogEntry& entry : SqlServerStandIn::NamespaceLog())
    if (entry.at("event") == "batch" && entry.at("sql").find(token) != std::string::npos)
      found.push_back(entry.at("sql"));
  return found;
}

// The cache's entry under key, as the library would look it up.
inline std::optional<std::string> CachedEntry(const std::string& key) {
  CMemcachedClient cache;
  char* value = nullptr;
  size_t length = 0;
  if (!cache.Get(key.data(), key.size(), &value, &length)) return std::nullopt;
  std::string text(value, length);
  free(value);
  return text;
}

// A connection to the namespace's memcached of its own, past the library's
// clients and whatever they remember: what another process sees.
class RawMemcached {
 public:
  RawMemcached() : m_memc(memcached_create(nullptr)) {
    if (m_memc) memcached_server_add(m_memc, "127.0.0.1", 11211);
  }
  ~RawMemcached() { memcached_free(m_memc); }
  RawMemcached(const RawMemcached&) = delete;
  RawMemcached& operator=(const RawMemcached&) = delete;
  memcached_st* Handle() const { return m_memc; }
  // The entry under a key in its stored form.
  std::optional<std::string> Get(const std::string& storedKey) const {
    size_t length = 0;
    uint32_t flags = 0;
    memcached_return_t result = MEMCACHED_FAILURE;
    char* value = memcached_get(m_memc, storedKey.data(), storedKey.size(), &length, &flags, &result);
    if (!value) return std::nullopt;
    std::string text(value, length);
    free(value);
    return text;
  }
  bool Set(const std::string& storedKey, const std::string& value) const {
    return memcached_set(m_memc, storedKey.data(), storedKey.size(), value.data(), value.size(), 0, 0) ==
           MEMCACHED_SUCCESS;
  }

 private:
  memcached_st* m_memc;
};

// The stored form of a caller's key.
inline std::string StoredKey(const std::string& key) {
  char stored[CMemcachedClient::kRegulatedKeySize];
  size_t length = 0;
  EXPECT_EQ(1, CMemcachedClient::RegulateKey(key.data(), key.size(), stored, &length));
  EXPECT_EQ(strlen(stored), length);
  return std::string(stored, length);
}

// Stores a value text straight into the settings database, past every cache.
inline void SeedValue(const std::string& path, const std::string& name, const std::string& text,
                      const std::string& hive = "Local Machine") {
  CDatabase db(QuorlSQL::GetQuorlSettingsConnectionString(0), 0, 0);
  auto literal = [](const std::string& s) { return std::string(EncodeSQLString(s.c_str())); };
  std::string sql = "dbo.sp_set_registry_key '" + literal(hive) + "', '" + literal(path) + "', '" + literal(name) +
                    "', '" + literal(text) + "'";
  ASSERT_TRUE(CDatabase::IsRSOpen(db.Execute(sql.c_str(), 0, nullptr))) << sql;
}

// After an outage the library leaves the server alone for a moment before it
// tries it again; true once the library's clients reach it.
inline bool WaitUntilTheCacheAnswers() {
  return WaitFor(
      [] {
        CMemcachedClient cache;
        const char key[] = "memcached-answers-probe";
        return cache.Set(key, sizeof key - 1, "1", 1, 0) == 1;
      },
      10000);
}

inline void PutCacheEntry(const std::string& key, const std::string& value) {
  CMemcachedClient cache;
  ASSERT_EQ(1, cache.Set(key.data(), key.size(), value.data(), value.size(), 0));
}

// The namespace's memcached (started by scripts/in-test-namespace): its
// state folder and the file with its PID.
inline std::string MemcachedState() { return getenv("QUORL_TEST_STATE") ? getenv("QUORL_TEST_STATE") : "/tmp"; }
inline std::string MemcachedPidFile() { return MemcachedState() + "/memcached.pid"; }
inline pid_t MemcachedPid() {
  pid_t pid = 0;
  std::ifstream(MemcachedPidFile()) >> pid;
  return pid;
}

// Stops the namespace's memcached (started by scripts/in-test-namespace) and
// starts it again on destruction. Tests using it hold the "memcached" lock.
class MemcachedOutage {
 public:
  MemcachedOutage() {
    pid_t pid = MemcachedPid();
    if (pid > 0 && kill(pid, SIGTERM) == 0)
      for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) {
        waitpid(pid, nullptr, WNOHANG);  // a server this process restarted is its child
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    unlink(MemcachedPidFile().c_str());
  }
  ~MemcachedOutage() { Restart(); }

  static void Restart() {
    std::vector<std::string> words;
    std::istringstream command(getenv("QUORL_MEMCACHED_COMMAND") ? getenv("QUORL_MEMCACHED_COMMAND") : "");
    for (std::string word; command >> word;) words.push_back(word);
    if (words.empty()) return;
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int log = open((MemcachedState() + "/memcached.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    std::ofstream(MemcachedPidFile()) << pid << "\n";
    for (int i = 0; i < 200 && !PortOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  // Asked of the port itself: a CMemcachedClient would take a connection the
  // library kept from before the restart, and use it up.
  static bool PortOpen() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(11211);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
  }
};

// The namespace's memcached stopped (SIGSTOP) for the life of the object: it
// keeps its connections and its entries and answers nothing; continued
// however the test ends. Tests using it hold the "memcached" lock.
class FrozenMemcached {
 public:
  FrozenMemcached() : m_pid(MemcachedPid()) { m_frozen = StopProcess(m_pid); }
  ~FrozenMemcached() {
    if (m_pid > 0) kill(m_pid, SIGCONT);
  }
  FrozenMemcached(const FrozenMemcached&) = delete;
  FrozenMemcached& operator=(const FrozenMemcached&) = delete;
  bool Frozen() const { return m_frozen; }

 private:
  pid_t m_pid;
  bool m_frozen = false;
};

}  // namespace quorl_test
