// The library starts external programs while its other threads hold
// descriptors (events, files, sockets, files being read): a child must
// inherit none of them, only its standard input, output and error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Common/ConfigFile.h"
#include "Common/FastParser.h"
#include "CommonL/Event.h"
#include "CommonL/FileApi.h"
#include "CommonL/Handle.h"
#include "CommonL/Semaphore.h"
#include "CommonL/WinSock.h"
#include "support/TestSupport.h"

namespace {

// True once this process holds a descriptor open on path.
bool HoldsDescriptorOn(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error).string() == path) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A reader blocked on a named pipe holds its descriptor until the pipe's
// writer closes.
class BlockedReader {
 public:
  BlockedReader(const std::string& path, std::function<void(const std::string&)> read) : m_path(path) {
    EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
    m_reader = std::thread([this, read] { read(m_path); });
    m_writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // lets the reader's open return
    EXPECT_TRUE(HoldsDescriptorOn(path)) << path;
  }
  ~BlockedReader() {
    close(m_writer);
    m_reader.join();
  }

 private:
  std::string m_path;
  std::thread m_reader;
  int m_writer = -1;
};

TEST(ChildDescriptors, ChildInheritsNoneOfTheLibrarysDescriptors) {
  // What the test process itself inherited passes on to its children too.
  const std::map<std::string, std::string> inherited = quorl_test::OwnDescriptors();
  quorl_test::TempDir dir;
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 4, nullptr);
  HANDLE file = CreateFile(dir.File("file").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  int socket = WSASocket(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
  ASSERT_GE(socket, 0);
  std::map<std::string, std::string> seen;
  {
    BlockedReader config(dir.File("config.ini"), [](const std::string& path) { ReadFromConfigFile(path, {}); });
    BlockedReader request(dir.File("request"), [](const std::string& path) {
      CFastParser parser;
      parser.ReadFromFile(path.c_str(), 0, 0, nullptr);
    });
    seen = quorl_test::ChildProgramDescriptors();
  }
  for (const auto& descriptor : seen) {
    if (descriptor.first == "0" || descriptor.first == "1" || descriptor.first == "2") continue;
    auto before = inherited.find(descriptor.first);
    if (before != inherited.end() && before->second == descriptor.second) continue;
    // ls itself reads the listing's directory.
    EXPECT_EQ(0u, descriptor.second.find("/proc/")) << descriptor.first << " -> " << descriptor.second;
  }
  close(socket);
  CloseHandle(file);
  CloseHandle(semaphore);
  CloseHandle(event);
}

}  // namespace
