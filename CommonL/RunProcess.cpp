#include "CommonL/RunProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommonL/Log.h"

namespace {

constexpr size_t kCommandRoom = 512;
constexpr int kMaxWords = 31;

// The program's words, split before the child exists so that nothing between
// fork and exec has to allocate or log.
struct CommandWords {
  char text[kCommandRoom] = {};
  char* words[kMaxWords + 1] = {};
};

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }
bool EndsCommand(char c) { return c == '\0' || c == '\n' || c == '\r'; }

void SplitCommand(const char* command, CommandWords* split) {
  size_t length = strlen(command);
  if (length >= kCommandRoom) {
    LOG_ERROR("buffer not large enough for command.");
    length = kCommandRoom - 1;
  }
  memcpy(split->text, command, length);
  char* p = split->text;
  for (int count = 0; count < kMaxWords; ++count) {
    while (IsSeparator(*p)) ++p;
    if (EndsCommand(*p)) break;
    split->words[count] = p;
    while (!IsSeparator(*p) && !EndsCommand(*p)) ++p;
    bool last = EndsCommand(*p);
    if (*p) *p++ = '\0';
    if (last) break;
  }
}

// Starts the program with its standard output on the pipe's write end; the
// pipe's own descriptors are close-on-exec and vanish in the child.
bool Spawn(const char* command, const CommandWords& split, int writeEnd, pid_t* child) {
  int failure = ENOENT;
  if (split.words[0]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
    failure = posix_spawnp(child, split.words[0], &actions, nullptr, split.words, environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  if (failure == 0) return true;
  if (failure == EAGAIN || failure == ENOMEM)
    LOG_ERROR("Fork fail for command: %s", command);
  else
    LOG_ERROR("execve fail for command: %s", command);
  return false;
}

void WaitForChild(pid_t child) {
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void* ReapChild(void* child) {
  WaitForChild(static_cast<pid_t>(reinterpret_cast<intptr_t>(child)));
  return nullptr;
}

// A child that is still running when reading stops early must not block the
// caller, nor stay a zombie: a detached thread waits for it.
void ReapInBackground(pid_t child) {
  if (waitpid(child, nullptr, WNOHANG) != 0) return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t reaper;
  int created = pthread_create(&reaper, &attributes, ReapChild, reinterpret_cast<void*>(static_cast<intptr_t>(child)));
  pthread_attr_destroy(&attributes);
  if (created != 0) WaitForChild(child);
}

enum class ReadEnd { EndOfFile, StoppedEarly, Error };

// Searches only the bytes the last read brought, plus enough before them for
// a text that straddles two reads.
bool HoldsExpected(const char* buffer, size_t readStart, size_t readEnd, const char* expected) {
  size_t length = strlen(expected);
  size_t from = readStart + 1 > length ? readStart + 1 - length : 0;
  return memmem(buffer + from, readEnd - from, expected, length) != nullptr;
}

ReadEnd ReadOutput(int readEnd, char* buffer, size_t size, const char* expected, long* total) {
  for (;;) {
    size_t start = static_cast<size_t>(*total) % size;
    ssize_t got = read(readEnd, buffer + start, size - start);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadEnd::Error;
    if (got == 0) return ReadEnd::EndOfFile;
    *total += got;
    if (expected && HoldsExpected(buffer, start, start + got, expected)) return ReadEnd::StoppedEarly;
    if (buffer[start == 0 ? 0 : start - 1] == '\0') return ReadEnd::StoppedEarly;
  }
}

}  // namespace

BOOL RunProcess(const char* command, char* output, int* outputSize, const char* expected) {
  if (!outputSize || *outputSize <= 0 || !output || !command) {
    LOG_ERROR("Invalid output size address or output_buf_size");
    return FALSE;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    LOG_ERROR("could not create pipes");
    *outputSize = 0;
    return FALSE;
  }
  CommandWords split;
  SplitCommand(command, &split);
  pid_t child;
  bool started = Spawn(command, split, ends[1], &child);
  close(ends[1]);
  if (!started) {
    close(ends[0]);
    *outputSize = 0;
    return FALSE;
  }
  size_t size = static_cast<size_t>(*outputSize);
  memset(output, 0, size);
  long total = 0;
  ReadEnd end = ReadOutput(ends[0], output, size, expected, &total);
  // Closed before the wait: a child still writing gets a broken pipe and ends.
  close(ends[0]);
  if (end == ReadEnd::EndOfFile)
    WaitForChild(child);
  else
    ReapInBackground(child);
  *outputSize = static_cast<int>(total);
  if (end == ReadEnd::Error) {
    LOG_ERROR("Could not read child stdout");
    return FALSE;
  }
  return static_cast<size_t>(total) <= size ? TRUE : FALSE;
}
