// The start handshake between the creator of a thread and the thread itself.
//
// The creator keeps what the new thread needs (function, argument, name) on
// its own stack and must not return before the new thread has copied it. The
// new thread signals once and never touches the handshake afterwards.
#pragma once

#include <condition_variable>
#include <mutex>

class CThreadStartHandshake {
 public:
  // creator names the caller in the messages ("CVThread", "_beginthreadex").
  explicit CThreadStartHandshake(const char* creator) : m_creator(creator) {}
  CThreadStartHandshake(const CThreadStartHandshake&) = delete;
  CThreadStartHandshake& operator=(const CThreadStartHandshake&) = delete;

  // Called by the new thread once it holds its own copies.
  void Started();
  // Blocks the creator until Started(). A slow start is reported once as an
  // assertion (which runs the dialog script) and the wait goes on; a start
  // that took a millisecond or more is logged as a warning with its length.
  void Wait();

 private:
  const char* m_creator;
  std::mutex m_mutex;
  std::condition_variable m_signal;
  bool m_started = false;
};
