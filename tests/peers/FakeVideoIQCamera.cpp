#include "peers/FakeVideoIQCamera.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "support/HttpAuthText.h"

namespace quorl_test {

namespace {

const char kRealm[] = "VideoIQ";
const char kNonce[] = "5f3a9c01d2e4";
const char kChallengeBody[] = "<html><body>401 Unauthorized</body></html>";
const char kForbiddenBody[] = "<html><body>403 Forbidden</body></html>";

// The value of a header line ("" when absent); names compared as given.
std::string HeaderValue(const std::string& request, const std::string& name) {
  size_t at = request.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  size_t end = request.find("\r\n", at);
  std::string value = request.substr(at, end - at);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

// name=value or name="value" parameters of a Digest Authorization header.
std::map<std::string, std::string> DigestParameters(const std::string& text) {
  std::map<std::string, std::string> parameters;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    size_t equals = text.find('=', at);
    if (equals == std::string::npos) break;
    std::string name = text.substr(at, equals - at);
    std::string value;
    at = equals + 1;
    if (at < text.size() && text[at] == '"') {
      size_t close = text.find('"', at + 1);
      if (close == std::string::npos) break;
      value = text.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      size_t comma = text.find(',', at);
      value = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? text.size() : comma;
    }
    parameters[name] = value;
  }
  return parameters;
}

std::string Reply(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The body in chunks of at most seven bytes, so that a list spans many.
std::string Chunked(const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[16];
  for (size_t at = 0; at < body.size(); at += 7) {
    std::string chunk = body.substr(at, 7);
    snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    out += size + chunk + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace

std::string NotificationBlock(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

FakeVideoIQCamera::FakeVideoIQCamera(const Options& options)
    : m_options(options), m_server(8, [this](int fd, int connection) { Serve(fd, connection); }) {}

FakeVideoIQCamera::~FakeVideoIQCamera() { CloseStreams(); }

void FakeVideoIQCamera::SetRefusing(int status) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_refusing = status;
}

void FakeVideoIQCamera::SetStreamUnavailableFor(int n) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_unavailable = n;
}

void FakeVideoIQCamera::SetRules(const std::string& xml) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_rules = xml;
}

void FakeVideoIQCamera::SetHistory(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_history = text;
}

bool FakeVideoIQCamera::Authorized(const std::string& request) {
  std::string authorization = HeaderValue(request, "Authorization");
  if (m_options.auth == Auth::Basic) return authorization == "Basic " + Base64(m_options.user + ":" + m_options.password);
  if (authorization.rfind("Digest ", 0) != 0) return false;
  auto p = DigestParameters(authorization.substr(7));
  if (p["username"] != m_options.user || p["realm"] != kRealm || p["nonce"] != kNonce) return false;
  std::string ha1 = Md5Hex(m_options.user + ":" + kRealm + ":" + m_options.password);
  std::string ha2 = Md5Hex("GET:" + p["uri"]);
  std::string expected = p["qop"].empty() ? Md5Hex(ha1 + ":" + kNonce + ":" + ha2)
                                          : Md5Hex(ha1 + ":" + kNonce + ":" + p["nc"] + ":" + p["cnonce"] + ":" +
                                                   p["qop"] + ":" + ha2);
  return p["response"] == expected;
}

std::string FakeVideoIQCamera::Answer(const std::string& path, bool& opensStream) {
  std::lock_guard<std::mutex> lock(m_lock);
  opensStream = path == "/notifications" && m_unavailable == 0;
  if (path == "/notifications" && !opensStream) {
    --m_unavailable;
    return Reply("503 Service Unavailable", "", "");
  }
  if (opensStream) return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
  if (path == "/PSIA/VIQ/Detection/rules" && !m_rules.empty()) return Chunked(m_rules);
  if (path == "/notifications/history" && !m_history.empty()) return Reply("200 OK", "", m_history);
  return Reply("404 Not Found", "", "");
}

void FakeVideoIQCamera::Serve(int fd, int connection) {
  ServeRequests(fd);
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_closedConnections;
  m_changed.notify_all();
}

bool FakeVideoIQCamera::WaitForClosedConnections(int n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closedConnections >= n; });
}

void FakeVideoIQCamera::ServeRequests(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      buffer.append(chunk, static_cast<size_t>(got));
    }
    std::string request = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    std::string line = request.substr(0, request.find("\r\n"));
    std::string path = line.substr(line.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    int refusing;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      refusing = m_refusing;
    }
    bool authorized = !refusing && Authorized(request);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_requests.push_back({line.substr(0, line.rfind(' ')), authorized});
      m_changed.notify_all();
    }
    if (refusing == 403) {
      if (!SendAll(fd, Reply("403 Forbidden", "Content-Type: text/html\r\n", kForbiddenBody))) return;
      continue;
    }
    if (!authorized) {
      std::string challenge = m_options.auth == Auth::Basic
                                  ? std::string("WWW-Authenticate: Basic realm=\"") + kRealm + "\"\r\n"
                                  : std::string("WWW-Authenticate: Digest realm=\"") + kRealm +
                                        "\", qop=\"auth\", nonce=\"" + kNonce + "\"\r\n";
      if (!SendAll(fd, Reply("401 Unauthorized", challenge + "Content-Type: text/html\r\n", kChallengeBody))) return;
      continue;
    }
    bool opensStream = false;
    if (!SendAll(fd, Answer(path, opensStream))) return;
    if (opensStream) return FollowStream(fd);
  }
}

// The stream stays open until the client or the camera ends it.
void FakeVideoIQCamera::FollowStream(int fd) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_openStreams.push_back(fd);
    m_streamTimes.push_back(std::chrono::steady_clock::now());
    m_changed.notify_all();
  }
  char chunk[256];
  while (recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_openStreams.erase(std::remove(m_openStreams.begin(), m_openStreams.end(), fd), m_openStreams.end());
  m_changed.notify_all();
}

bool FakeVideoIQCamera::WaitForStream(int n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return static_cast<int>(m_streamTimes.size()) >= n; });
}

int FakeVideoIQCamera::StreamsOpened() {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(m_streamTimes.size());
}

std::vector<std::chrono::steady_clock::time_point> FakeVideoIQCamera::StreamOpenTimes() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_streamTimes;
}

bool FakeVideoIQCamera::Push(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  return !m_openStreams.empty() && SendAll(m_openStreams.back(), text);
}

void FakeVideoIQCamera::CloseStreams() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (int fd : m_openStreams) shutdown(fd, SHUT_RDWR);
}

bool FakeVideoIQCamera::WaitForNoOpenStream(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_openStreams.empty(); });
}

std::vector<FakeVideoIQCamera::Request> FakeVideoIQCamera::Requests() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

}  // namespace quorl_test
