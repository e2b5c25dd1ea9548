// A VideoIQ camera's HTTP side on an ephemeral loopback port: the
// notification stream (GET /notifications, whose blocks the test pushes when
// it wants them), the rule list (GET /PSIA/VIQ/Detection/rules, chunked) and
// the notification history (GET /notifications/history, with a
// Content-Length). Every request must carry the credentials, Basic or Digest
// as the camera is set up; a request without valid ones is answered with a
// 401 challenge, as a real camera does, and a refusing camera answers every
// request so, or with 403 when it is set to forbid. Digest answers are checked with the camera's own MD5.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"

namespace quorl_test {

class FakeVideoIQCamera {
 public:
  enum class Auth { Basic, Digest };
  struct Options {
    Auth auth = Auth::Basic;
    std::string user = "admin";
    std::string password = "secret";
  };

  explicit FakeVideoIQCamera(const Options& options);
  ~FakeVideoIQCamera();
  FakeVideoIQCamera(const FakeVideoIQCamera&) = delete;
  FakeVideoIQCamera& operator=(const FakeVideoIQCamera&) = delete;

  unsigned short Port() const { return m_server.Port(); }

  // Every request is refused with this status (401 with a challenge, or 403)
  // while it is not 0.
  void SetRefusing(int status);
  // The next n authorized stream requests are answered 503 (a camera that
  // is starting up).
  void SetStreamUnavailableFor(int n);
  // The rule list's XML; "" answers 404.
  void SetRules(const std::string& xml);
  // The history's text; "" answers 404.
  void SetHistory(const std::string& text);

  // Waits until the n-th notification stream (counted from 1) was opened.
  bool WaitForStream(int n, int timeoutMs = 5000);
  int StreamsOpened();
  // When each stream was opened (steady clock).
  std::vector<std::chrono::steady_clock::time_point> StreamOpenTimes();
  // Writes to the latest open stream; false when none is open.
  bool Push(const std::string& text);
  // Ends every open stream from the camera's side.
  void CloseStreams();
  // Whether the client has closed every stream the camera opened.
  bool WaitForNoOpenStream(int timeoutMs = 5000);

  int Connections() { return m_server.Connections(); }
  // Waits until the client has closed n connections.
  bool WaitForClosedConnections(int n, int timeoutMs = 5000);

  // "METHOD path" of every request, in arrival order, and whether each one
  // carried valid credentials.
  struct Request {
    std::string line;
    bool authorized = false;
  };
  std::vector<Request> Requests();

 private:
  void Serve(int fd, int connection);
  void ServeRequests(int fd);
  bool Authorized(const std::string& request);
  std::string Answer(const std::string& path, bool& opensStream);
  void FollowStream(int fd);

  Options m_options;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_refusing = 0;
  int m_unavailable = 0;
  std::string m_rules, m_history;
  std::vector<Request> m_requests;
  int m_closedConnections = 0;
  std::vector<int> m_openStreams;
  std::vector<std::chrono::steady_clock::time_point> m_streamTimes;
  ConnectionServer m_server;  // last: its threads use the members above
};

// One notification block of the stream: its lines, each ended by CR LF.
std::string NotificationBlock(const std::vector<std::string>& lines);

}  // namespace quorl_test
