/*
 * Gathers helpers used across the tests: unique tokens and journal reading, by which a test
 * brackets and inspects what was logged during an action; temporary folders and captured output;
 * counts of threads and descriptors through /proc; shape matching of texts; and scarcity of
 * descriptors or threads. EntriesDuring logs a start and an end token around the action and reads
 * the JSON-lines journal named by QUORL_JOURNAL_LOG, returning what lies between; LoggedDuring,
 * OwnLoggedDuring, AnyHolds and Holding narrow that down. StdoutCapture and DescriptorsExhausted
 * change process-wide state that their Finish or Release puts back.
 */
#include "support/TestSupport.h"

#include <dirent.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <json/json.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "CommonL/Log.h"
#include "CommonL/RunProcess.h"
#include "CommonL/SystemSeam.h"
#include "support/Polling.h"

namespace quorl_test {

bool InTestNamespace() {
  // Only exactly "1" counts; an unset variable or any other value gives false.
  const char* v = getenv("QUORL_TEST_NAMESPACE");
  return v && std::string(v) == "1";
}

// The process ID and a count are not enough: IDs wrap around on a busy
// machine, and the journal outlives the programs, so a later program would
// find an earlier one's tokens (and the window between its markers). A
// random part set on each call also tells apart processes forked from one
// state.
std::string UniqueToken(const std::string& prefix) {
  static std::atomic<int> counter{0};
  char random[16];
  // 24 random bits as six hex digits fit the 16-byte buffer, giving tokens like
  // "start-4242-0-a1b2c3".
  snprintf(random, sizeof random, "%06x", std::random_device()() & 0xFFFFFFu);
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + random;
}

std::vector<std::map<std::string, std::string>> ReadJsonLines(const std::string& path) {
  std::vector<std::map<std::string, std::string>> entries;
  std::ifstream in(path);
  std::string line;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(in, line)) {
    Json::Value value;
    // Lines that are not valid JSON are skipped, not fatal.
    if (!reader->parse(line.data(), line.data() + line.size(), &value, nullptr)) continue;
    std::map<std::string, std::string> entry;
    // Every member is kept in its string form.
    for (const auto& key : value.getMemberNames()) entry[key] = value[key].asString();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<JournalEntry> ReadJournal() {
  const char* path = getenv("QUORL_JOURNAL_LOG");
  // Without the variable the journal reads as empty.
  return path ? ReadJsonLines(path) : std::vector<JournalEntry>();
}

std::optional<JournalEntry> WaitForJournalEntry(const std::function<bool(const JournalEntry&)>& match,
                                                int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The do-while reads the journal at least once, even with time-out 0, and rereads the whole file
  // every 10 ms.
  do {
    for (const auto& entry : ReadJournal())
      if (match(entry)) return entry;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::optional<JournalEntry> WaitForJournalMessage(const std::string& token, int timeoutMs) {
  return WaitForJournalEntry(
      [&](const JournalEntry& e) {
        auto it = e.find("MESSAGE");
        return it != e.end() && it->second.find(token) != std::string::npos;
      },
      timeoutMs);
}

std::vector<JournalEntry> EntriesDuring(const std::function<void()>& action) {
  std::string start = UniqueToken("start"), end = UniqueToken("end");
  // The markers go through the same logging as the action's messages, so both end up in the same
  // journal.
  LOG_ERROR("%s", start.c_str());
  action();
  LOG_ERROR("%s", end.c_str());
  // Reading before the end marker has appeared would cut the window short.
  EXPECT_TRUE(WaitForJournalMessage(end));
  std::vector<JournalEntry> entries;
  bool inside = false;
  for (const JournalEntry& entry : ReadJournal()) {
    auto message = entry.find("MESSAGE");
    if (message == entry.end()) continue;
    // Reading stops at the end marker, and inside turns on only after the start marker's own
    // entry, so neither marker is returned.
    if (message->second.find(end) != std::string::npos) break;
    if (inside) entries.push_back(entry);
    inside = inside || message->second.find(start) != std::string::npos;
  }
  return entries;
}

std::vector<std::string> LoggedDuring(const std::function<void()>& action) {
  std::vector<std::string> messages;
  // EntriesDuring returns only entries that have MESSAGE, so at() finds it.
  for (const JournalEntry& entry : EntriesDuring(action)) messages.push_back(entry.at("MESSAGE"));
  return messages;
}

std::vector<std::string> OwnLoggedDuring(const std::function<void()>& action) {
  std::vector<std::string> messages;
  for (const JournalEntry& entry : EntriesDuring(action)) {
    auto program = entry.find("SYSLOG_IDENTIFIER");
    // Keeps only messages whose SYSLOG_IDENTIFIER equals this program's short name, leaving out
    // other processes logging at the same time.
    if (program != entry.end() && program->second == program_invocation_short_name)
      messages.push_back(entry.at("MESSAGE"));
  }
  return messages;
}

bool AnyHolds(const std::vector<std::string>& messages, const std::string& text) {
  return !Holding(messages, text).empty();
}

std::vector<std::string> Holding(const std::vector<std::string>& messages, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& message : messages)
    if (message.find(text) != std::string::npos) found.push_back(message);
  return found;
}

namespace {
// "<temporary folder>/<name>.XXXXXX", for mkdtemp and mkostemp.
std::string TempTemplate(const char* name) {
  const char* folder = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return std::string(folder && *folder ? folder : "/tmp") + "/" + name + ".XXXXXX";
}
}  // namespace

std::string MakeTempDir(const char* name) {
  std::string path = TempTemplate(name);
  // mkdtemp replaces the XXXXXX in place; on failure the result is empty.
  return mkdtemp(&path[0]) ? path : std::string();
}

StdoutCapture::StdoutCapture(int fd) : m_fd(fd) {
  // Flushing before redirecting keeps output buffered earlier out of the capture.
  fflush(stdout);
  fflush(stderr);
  std::string path = TempTemplate("quorl-stdout");
  int file = mkostemp(&path[0], O_CLOEXEC);
  m_path = path;
  // The original descriptor is saved with dup and the temporary file put at m_fd; after
  // close(file), m_fd is the only descriptor for it.
  m_saved = dup(m_fd);
  dup2(file, m_fd);
  close(file);
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish() {
  // A second Finish, or the destructor after a Finish, does nothing and returns empty.
  if (m_done) return {};
  m_done = true;
  fflush(stdout);
  fflush(stderr);
  // Flushing before restoring makes output still buffered land in the file.
  dup2(m_saved, m_fd);
  close(m_saved);
  std::string text = ReadFile(m_path);
  // The file is unlinked once read, so nothing is left behind.
  unlink(m_path.c_str());
  return text;
}

TempDir::TempDir() : m_path(MakeTempDir("quorl-test")) {}

TempDir::~TempDir() {
  std::string command = "rm -rf '" + m_path + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", m_path.c_str());
}

int CountEntries(const std::string& path) {
  int count = 0;
  // Names beginning with '.' are not counted, which covers "." and ".." as well as hidden entries.
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened yields an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

namespace {
// A thread that has been joined stays listed in /proc while the kernel ends
// it. The kernel marks a task as exiting (PF_EXITING in the flags of its stat)
// before it wakes the joiner, so a joined thread always reads as exiting, and
// a thread that still runs code of ours never does.
constexpr unsigned long kTaskExiting = 0x4;

bool Exiting(const char* task) {
  std::string stat = ReadFile(std::string("/proc/self/task/") + task + "/stat");
  // The name in parentheses may hold spaces: the fields follow its last ')'.
  size_t fields = stat.rfind(')');
  if (fields == std::string::npos) return true;  // gone meanwhile
  // After ')' come state, ppid, pgrp, session, tty_nr and tpgid, and then flags, the seventh field
  // read here.
  std::istringstream in(stat.substr(fields + 1));
  std::string state, parent, group, session, terminal, terminalGroup;
  unsigned long flags = 0;
  in >> state >> parent >> group >> session >> terminal >> terminalGroup >> flags;
  // A stat that cannot be parsed counts as exiting, like a task that has vanished.
  return !in || (flags & kTaskExiting) != 0;
}

int CountTasks(const std::function<bool(const char* task)>& counts) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  // Exiting tasks never count, so threads just joined do not linger in the totals.
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' && !Exiting(entry->d_name) && counts(entry->d_name)) ++count;
  closedir(dir);
  return count;
}
}  // namespace

int ThreadCount() {
  return CountTasks([](const char*) { return true; });
}

int ThreadCount(const std::string& name) {
  return CountTasks([&name](const char* task) {
    // comm holds the thread name with a trailing newline, and the kernel keeps at most 15
    // characters of it, so longer names never match.
    return ReadFile(std::string("/proc/self/task/") + task + "/comm") == name + "\n";
  });
}

namespace {
bool FitsShape(const std::string& text, size_t at, const std::string& shape) {
  // Callers pass at no greater than text.size(), so text.size() - at is the number of characters
  // left.
  if (text.size() - at < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[at + i]);
    // In a shape, '9' matches a decimal digit and 'X' an upper-case hex digit; any other character
    // matches only itself, so "9X-9" fits "3F-7" but not "3f-7".
    bool fits = shape[i] == '9'   ? isdigit(c) != 0
                : shape[i] == 'X' ? isdigit(c) || (c >= 'A' && c <= 'F')
                                  : c == static_cast<unsigned char>(shape[i]);
    if (!fits) return false;
  }
  return true;
}
}  // namespace

bool MatchesShape(const std::string& text, const std::string& shape) {
  // The whole text must fit the shape, so the lengths must be equal.
  return text.size() == shape.size() && FitsShape(text, 0, shape);
}

std::string ReplaceShape(const std::string& text, const std::string& shape, const std::string& replacement) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // An empty shape never matches; after a match, scanning resumes past it, so matches never
    // overlap.
    if (!shape.empty() && FitsShape(text, at, shape)) {
      out += replacement;
      at += shape.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

bool WorkerCountBecomes(int expected) {
  // Waits up to 10 s for the number of live threads named QUORL to reach expected.
  return WaitFor([expected] { return ThreadCount("QUORL") == expected; }, 10000);
}

bool TypeChecksNeedDescriptors() {
  // Either symbol resolves only when UndefinedBehaviorSanitizer's dynamic type check handler is
  // linked into the process.
  return dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") ||
         dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss_abort");
}

DescriptorsExhausted::DescriptorsExhausted() {
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  m_softLimit = limit.rlim_cur;
  int highest = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) highest = std::max(highest, atoi(entry->d_name));
  closedir(dir);
  // The soft limit goes just 16 above the highest open descriptor (highest 9 gives 25), so filling
  // it takes few opens.
  limit.rlim_cur = rlim_t(highest) + 16;
  EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
  // Opens /dev/null until open fails, leaving no descriptor free below the limit.
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_taken.push_back(fd);
}

void DescriptorsExhausted::Release() {
  for (int fd : m_taken) close(fd);
  m_taken.clear();
  // After the first Release m_softLimit is 0, so a repeated Release restores nothing.
  if (!m_softLimit) return;
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = m_softLimit;
  setrlimit(RLIMIT_NOFILE, &limit);
  m_softLimit = 0;
}

LackingForAWhile::LackingForAWhile(Lacking lacking) {
  // kEvent is met by running out of descriptors; any other lack by making every thread creation
  // through the system seam fail with EAGAIN.
  if (lacking == Lacking::kEvent) {
    m_descriptors = std::make_unique<DescriptorsExhausted>();
    return;
  }
  SystemSeam seam = GetSystemSeam();
  seam.createThread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  // The seam stays replaced until this object is destroyed.
  m_seam = std::make_unique<ScopedSystemSeam>(seam);
}

LackingForAWhile::~LackingForAWhile() = default;

std::map<std::string, std::string> ChildProgramDescriptors() {
  char buffer[8192];
  int size = sizeof buffer;
  // The ls runs as a child program, so its listing shows the descriptors a child gets; size is
  // afterwards taken as the length of the output.
  EXPECT_TRUE(RunProcess("ls -l /proc/self/fd", buffer, &size, nullptr));
  std::map<std::string, std::string> targets;
  std::istringstream lines(std::string(buffer, size));
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // The name is the word just before " -> ", as "3" in "... 3 -> socket:[77]".
    size_t name = line.rfind(' ', arrow - 1) + 1;
    targets[line.substr(name, arrow - name)] = line.substr(arrow + 4);
  }
  return targets;
}

std::map<std::string, std::string> OwnDescriptors() {
  std::map<std::string, std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A link that cannot be read is kept with an empty target instead of throwing.
    targets[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), error).string();
  }
  return targets;
}

void WithoutPermissionOverride() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(0, syscall(SYS_capget, &header, data));
  // Capability bits span two 32-bit words: capability n is bit n % 32 of data[n / 32].
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
  // Only the effective set changes; the permitted set is left as it was.
  ASSERT_EQ(0, syscall(SYS_capset, &header, data));
}

}  // namespace quorl_test
