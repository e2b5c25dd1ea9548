// Helpers shared by the tests: what really leaves the process (journal entries
// received by the namespace's journal sink, standard output) and unique tokens.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ScopedSystemSeam;

namespace quorl_test {

// True inside scripts/in-test-namespace (private /opt, /run/systemd, loopback).
bool InTestNamespace();

#define REQUIRE_TEST_NAMESPACE()                                                   \
  do {                                                                             \
    if (!::quorl_test::InTestNamespace()) GTEST_SKIP() << "run through scripts/in-test-namespace"; \
  } while (0)

// A text no other test (or process) uses: tags log messages and temp files.
std::string UniqueToken(const std::string& prefix = "tok");

using JournalEntry = std::map<std::string, std::string>;

// Each line of a JSON-lines file as a map of its fields (values as text);
// lines that do not parse are skipped.
std::vector<std::map<std::string, std::string>> ReadJsonLines(const std::string& path);

// Every entry the journal sink has received so far.
std::vector<JournalEntry> ReadJournal();

// Waits until an entry matching the predicate has arrived.
std::optional<JournalEntry> WaitForJournalEntry(const std::function<bool(const JournalEntry&)>& match,
                                                int timeoutMs = 5000);

// The first entry whose MESSAGE contains the token.
std::optional<JournalEntry> WaitForJournalMessage(const std::string& token, int timeoutMs = 5000);

// The entries the journal received while action ran, in order (other
// programs of the suite log meanwhile).
std::vector<JournalEntry> EntriesDuring(const std::function<void()>& action);
// Their messages.
std::vector<std::string> LoggedDuring(const std::function<void()>& action);
// The messages of this test program's own entries among them: for counting
// what the program logs while other programs log too.
std::vector<std::string> OwnLoggedDuring(const std::function<void()>& action);

// Whether any of the messages holds the text.
bool AnyHolds(const std::vector<std::string>& messages, const std::string& text);
// The messages that hold the text (other programs of the suite log meanwhile).
std::vector<std::string> Holding(const std::vector<std::string>& messages, const std::string& text);

// The calling thread may no longer pass over file permissions (root may): a
// file without them cannot be opened there. Other threads keep theirs.
void WithoutPermissionOverride();

// Captures what the process writes to file descriptor 1 (or to fd, e.g. 2 for
// standard error) while it lives.
class StdoutCapture {
 public:
  explicit StdoutCapture(int fd = 1);
  ~StdoutCapture();
  std::string Finish();  // restores stdout and returns what was written

 private:
  int m_fd = 1;
  int m_saved = -1;
  std::string m_path;
  bool m_done = false;
};

// Descriptor -> what it refers to ("socket:[1234]", "pipe:[56]", a path), as
// a child program the library starts now (RunProcess) holds them; its own
// listing of /proc/self/fd among them.
std::map<std::string, std::string> ChildProgramDescriptors();
// Descriptor -> what it refers to, in this process.
std::map<std::string, std::string> OwnDescriptors();

// A fresh private directory "<name>.XXXXXX" in $TMPDIR (or /tmp); empty when
// none could be made. scripts/in-test-namespace points TMPDIR at a folder it
// removes at its end, so a test that aborts leaves nothing behind.
std::string MakeTempDir(const char* name);

// A fresh private directory from MakeTempDir, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};


std::string ReadFile(const std::string& path);
// The entries of a folder, "." and ".." and hidden ones left out; 0 when it cannot be read.
int CountEntries(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The threads of this process (/proc/self/task) that are not ending: a thread
// counts no more once it has been joined. With a name, only the threads of
// that name (the library names its workers "QUORL").
int ThreadCount();
int ThreadCount(const std::string& name);
// Waits up to 10 s until that many "QUORL" workers run (for threads started or
// ended by another thread than the caller's).
bool WorkerCountBecomes(int expected);

// Takes every free descriptor of the process (the soft limit lowered to just
// above those in use), so that whatever the code opens meanwhile fails with
// EMFILE; Release, or the destructor, gives them back and restores the limit.
// UndefinedBehaviorSanitizer cannot check an object's type without a free
// descriptor (it reports a false "invalid vptr"): its builds skip such tests.
#define SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT()                                          \
  do {                                                                                \
    if (::quorl_test::TypeChecksNeedDescriptors())                                    \
      GTEST_SKIP() << "the sanitizer's type check needs free descriptors";            \
  } while (0)
bool TypeChecksNeedDescriptors();

class DescriptorsExhausted {
 public:
  DescriptorsExhausted();
  ~DescriptorsExhausted() { Release(); }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
  void Release();

 private:
  std::vector<int> m_taken;
  unsigned long m_softLimit = 0;
};

// What starting work on a thread of the library's own can lack: the thread
// (the machine has none left: pthread_create answers EAGAIN) or its event
// (every descriptor in use). Lacking for the life of the object.
enum class Lacking { kThread, kEvent };

class LackingForAWhile {
 public:
  explicit LackingForAWhile(Lacking lacking);
  ~LackingForAWhile();
  LackingForAWhile(const LackingForAWhile&) = delete;
  LackingForAWhile& operator=(const LackingForAWhile&) = delete;

 private:
  std::unique_ptr<DescriptorsExhausted> m_descriptors;
  std::unique_ptr<ScopedSystemSeam> m_seam;
};

// Text shapes, where std::regex would do but gcc 12 warns inside it under the
// sanitizers: in a shape, '9' stands for a decimal digit, 'X' for an upper-case
// hex digit and any other character for itself.
bool MatchesShape(const std::string& text, const std::string& shape);
// text with every piece of that shape replaced by replacement.
std::string ReplaceShape(const std::string& text, const std::string& shape, const std::string& replacement);

}  // namespace quorl_test
