/*
 * Plays one fuzz input as an RTSP camera on a loopback listener, on its own thread, against a
 * receiver. The input is records of a kind byte, a two-byte little-endian length and bytes. Each
 * record becomes an answer with the pending CSeq put in, raw bytes, an interleaved frame, or a UDP
 * datagram to the client port named by the receiver's Transport header. Every request read back is
 * checked (control characters, request line, CSeq, credentials, a single TEARDOWN), and any breach
 * aborts. The owner moves the phase through SetPhase, which also writes the eventfd so a waiting
 * poll wakes.
 */
#include "support/ScriptedCamera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "CommonL/Event.h"
#include "support/FuzzSupport.h"
#include "support/HttpAuthText.h"

namespace quorl_fuzz {

namespace {

using quorl_test::Base64;
using quorl_test::Md5Hex;
using quorl_test::Sha256Hex;

// How long an answer waits for the request it answers: the receiver works
// between two requests (SDP, sockets) but never waits on the network.
constexpr int kAnswerWaitMs = 10;
// A request that has not ended by then is no request.
constexpr size_t kMaxRequestBytes = 64 * 1024;

// Prints at most 400 bytes of the detail, with non-printable bytes shown as hex escapes, then
// aborts so the run stops on this input.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::string shown;
  for (unsigned char c : detail.substr(0, 400)) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    shown += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  fprintf(stderr, "ScriptedCamera: %s: %s\n", what, shown.c_str());
  abort();
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  // find_last_not_of cannot return npos here because begin already found a non-blank character;
  // the length covers begin through the last non-blank.
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// The parameters of a Digest "Authorization:" value, names lower-cased.
std::map<std::string, std::string> DigestParameters(const std::string& value) {
  std::map<std::string, std::string> params;
  // Parsing starts at the first space, skipping the scheme word; a value with no space yields no
  // parameters.
  size_t i = value.find(' ');
  while (i != std::string::npos && i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
    size_t equals = value.find('=', i);
    if (equals == std::string::npos) break;
    std::string name = Lower(Trim(value.substr(i, equals - i)));
    i = equals + 1;
    std::string text;
    // A quoted value runs to the next unescaped quote; a backslash makes the following character
    // literal, so an escaped quote stays in the text.
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text += value[i];
      }
      // This skips the closing quote; when the string ended unclosed, i passes the size and the
      // outer loop ends.
      ++i;
    } else {
      size_t comma = value.find(',', i);
      text = Trim(value.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
      // An unquoted value ends at the next comma; when there is none, i becomes npos and the outer
      // loop stops.
      i = comma;
    }
    // A repeated name keeps its last value.
    params[name] = text;
  }
  return params;
}

bool IsMethod(const std::string& method) {
  static const char* const methods[] = {"DESCRIBE", "OPTIONS", "ANNOUNCE", "SETUP", "PLAY", "PAUSE", "RECORD",
                                        "TEARDOWN", "SET_PARAMETER", "GET_PARAMETER"};
  for (const char* known : methods)
    if (method == known) return true;
  return false;
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CloseWithReset(int fd) {
  // A reset leaves no TIME_WAIT behind: a long run opens millions of these.
  struct linger reset = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

}  // namespace

// One input's play: the records in order, the connections the receiver
// opens, and the checks of what it sends.
class CameraPlay {
 public:
  // m_udp stays -1 if the socket cannot be made; SendDatagram then sends nothing.
  CameraPlay(const uint8_t* data, size_t size, const std::string& user, const std::string& password, int listener,
             int wake, unsigned short port, std::atomic<int>& phase, HANDLE stop)
      : m_data(data), m_size(size), m_user(user), m_password(password), m_listener(listener), m_wake(wake),
        m_port(port), m_phase(phase), m_stop(stop) {
    // Nonblocking, so sendto to a full or absent receiver never stalls the play.
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  ~CameraPlay() {
    if (m_connection >= 0) CloseWithReset(m_connection);
    if (m_udp >= 0) close(m_udp);
  }

  // Records are read until fewer than three bytes remain or the receiver is done; a length past
  // the end is cut to what is left, so the last record may be short. Finish runs either way.
  void Run() {
    size_t at = 0;
    while (m_size - at >= 3 && Phase() != kReceiverDone) {
      uint8_t kind = m_data[at];
      size_t length = m_data[at + 1] | m_data[at + 2] << 8;
      at += 3;
      if (length > m_size - at) length = m_size - at;
      std::string bytes(reinterpret_cast<const char*>(m_data + at), length);
      at += length;
      PlayRecord(kind, bytes);
    }
    Finish();
  }

 private:
  int Phase() const { return m_phase.load(); }

  void PlayRecord(uint8_t kind, std::string bytes) {
    // Each {port} becomes the listener's port, so scripted URLs and headers can point back at this
    // camera; the search resumes at the inserted digits.
    for (size_t p = bytes.find("{port}"); p != std::string::npos; p = bytes.find("{port}", p))
      bytes.replace(p, 6, std::to_string(m_port));
    // kind % 4 picks the form; the higher bits of kind feed the forms that need them: the
    // interleaved channel (bits 2-3) or RTCP instead of RTP (bit 2).
    switch (kind % 4) {
      case 0: {
        unsigned cseq = NextAnswerCSeq();
        size_t lineEnd = bytes.find("\r\n");
        // Only text starting with RTSP/ that holds a line end gets the header, placed right after
        // the status line; e.g. "RTSP/1.0 200 OK\r\n\r\n" with pending CSeq 3 becomes "RTSP/1.0
        // 200 OK\r\nCSeq: 3\r\n\r\n". A CSeq is taken from the queue for other text too.
        if (bytes.compare(0, 5, "RTSP/") == 0 && lineEnd != std::string::npos)
          bytes.insert(lineEnd + 2, "CSeq: " + std::to_string(cseq) + "\r\n");
        return Send(bytes);
      }
      case 1:
        return Send(bytes);
      case 2: {
        // The interleaved length field is 16 bits, so longer bytes are cut to 65535; the frame is
        // "$", the channel, then the length's high byte and low byte.
        if (bytes.size() > 0xFFFF) bytes.resize(0xFFFF);
        std::string frame = "$";
        frame += static_cast<char>(kind >> 2 & 3);
        frame += static_cast<char>(bytes.size() >> 8);
        frame += static_cast<char>(bytes.size() & 0xFF);
        return Send(frame + bytes);
      }
      default:
        return SendDatagram(bytes, (kind >> 2 & 1) != 0);
    }
  }

  // The CSeq of the request an answer goes to: the oldest unanswered one;
  // else, when the receiver sends nothing new, the last one, which it may
  // still wait for (an earlier answer missed it). Once the receiver let an
  // answer wait in vain, answers wait again only after its next request.
  unsigned NextAnswerCSeq() {
    // Waiting happens only while the receiver is starting, and ends as soon as a request arrives;
    // once the 10 ms run out, m_stalled makes later answers skip the wait until CheckRequest
    // clears it on the next CSeq.
    long long deadline = NowMs() + kAnswerWaitMs;
    while (m_pending.empty() && Phase() == kReceiverStarting && !m_stalled) {
      long long left = deadline - NowMs();
      if (left <= 0) m_stalled = true;
      Pump(left > 0 ? static_cast<int>(left) : 0);
    }
    // With nothing pending, the highest CSeq seen is reused, or 1 before any request.
    if (m_pending.empty()) return m_lastCSeq ? m_lastCSeq : 1;
    unsigned cseq = m_pending.front();
    m_pending.pop_front();
    return cseq;
  }

  // Waits (without a clock) until the receiver is connected, or cannot
  // connect any more.
  bool Connected() {
    while (m_connection < 0 && Phase() == kReceiverStarting) Pump(-1);
    // False once the receiver has left the starting phase without a connection; Send then drops
    // the bytes.
    return m_connection >= 0;
  }

  void Send(const std::string& bytes) {
    // NoteSent runs before the connection check, so a challenge or the password counts as written
    // even when the bytes are never delivered.
    NoteSent(bytes);
    if (!Connected()) return;
    size_t sent = 0;
    while (sent < bytes.size() && m_connection >= 0 && Phase() != kReceiverDone) {
      // Nonblocking send: a partial write loops for the rest, and EAGAIN waits in Pump for
      // writability while still accepting connections and reading requests.
      ssize_t n = send(m_connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      // A hard error means the receiver went away: requests still buffered are read and checked
      // before the connection is dropped.
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ReadConnection();
        DropConnection();
        return;
      }
      Pump(-1, POLLOUT);
    }
  }

  void SendDatagram(const std::string& bytes, bool toRTCP) {
    // Datagrams need the client_port from a SETUP's Transport header; before that, UDP records are
    // dropped without being noted.
    if (m_clientPort == 0 || m_udp < 0) return;
    NoteSent(bytes);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<unsigned short>(m_clientPort + (toRTCP ? 1 : 0)));
    sendto(m_udp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // What the receiver may echo later: a challenge makes credentials due,
  // and the password may come back only where the camera wrote it first
  // (perhaps within a quoted string, its characters escaped).
  void NoteSent(const std::string& bytes) {
    // A challenge in any letter case, anywhere in the bytes, allows Authorization headers from
    // then on.
    if (Lower(bytes).find("www-authenticate") != std::string::npos) m_challenged = true;
    std::string unescaped = bytes;
    // Removing every backslash lets an escaped, quoted form of the password still match it.
    unescaped.erase(std::remove(unescaped.begin(), unescaped.end(), '\\'), unescaped.end());
    if (unescaped.find(m_password) != std::string::npos) m_passwordEchoed = true;
  }

  // The records are used up: the camera closes its sending side and, once
  // the receiver lost the connection while it runs, stops it.
  void Finish() {
    // m_finished makes TakeConnection half-close later connections too, so the receiver sees end
    // of stream on every connection.
    m_finished = true;
    if (m_connection >= 0) shutdown(m_connection, SHUT_WR);
    bool stopped = false;
    while (Phase() != kReceiverDone) {
      // The stop event is set once, and only after the receiver has started and its connection is
      // gone, so the camera waits for the receiver to close its side first.
      if (!stopped && m_connection < 0 && Phase() == kReceiverStarted) {
        SetEvent(m_stop);
        stopped = true;
      }
      // Blocks until something happens; SetPhase writes the wake event, so the loop sees
      // kReceiverDone.
      Pump(-1);
    }
    // What the receiver sent last, its TEARDOWN among it, on every connection.
    ReadConnection();
    for (;;) {
      // The listener is nonblocking, so accept4 fails once no queued connection remains; each one
      // taken is read to the end of its requests.
      int fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      TakeConnection(fd);
      ReadConnection();
    }
  }

  // Waits for the wake event, a connection or, with events, the current
  // connection; timeoutMs -1 waits without limit.
  void Pump(int timeoutMs, short events = POLLIN) {
    // The connection entry is polled only when one exists; events chooses between reading requests
    // (POLLIN) and waiting to write (POLLOUT).
    struct pollfd entries[3] = {{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}, {m_connection, events, 0}};
    int count = m_connection >= 0 ? 3 : 2;
    if (poll(entries, count, timeoutMs) <= 0) return;
    if (entries[0].revents) {
      uint64_t value;
      // Reading the eventfd resets its counter so the next poll blocks again; the value is unused.
      [[maybe_unused]] ssize_t drained = read(m_wake, &value, sizeof value);
    }
    if (entries[1].revents) {
      int fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) TakeConnection(fd);
    }
    // Any event on the connection, POLLOUT or a hangup included, leads to reading it;
    // ReadConnection returns at once on EAGAIN.
    if (count == 3 && entries[2].revents) ReadConnection();
  }

  void TakeConnection(int fd) {
    // The receiver opens a new connection only after leaving the old one.
    if (m_connection >= 0) {
      ReadConnection();
      DropConnection();
    }
    m_connection = fd;
    m_input.clear();
    // A connection that arrives after Finish began is half-closed at once, as the earlier one was.
    if (m_finished) shutdown(fd, SHUT_WR);
  }

  void DropConnection() {
    if (m_connection < 0) return;
    CloseWithReset(m_connection);
    m_connection = -1;
    m_input.clear();
    m_pending.clear();  // the receiver failed them with the connection
  }

  void ReadConnection() {
    char chunk[16384];
    while (m_connection >= 0) {
      // Reads until EAGAIN; each chunk is parsed right away, so requests are checked as they
      // arrive.
      ssize_t got = recv(m_connection, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        m_input.append(chunk, static_cast<size_t>(got));
        TakeRequests();
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // recv returning 0, or a hard error, drops the connection, which also ends the loop.
      DropConnection();  // the receiver closed it
    }
  }

  void TakeRequests() {
    for (;;) {
      if (m_input.empty()) return;
      if (m_input[0] == '$') {  // RTCP of the receiver
        if (m_input.size() < 4) return;
        // Bytes 2 and 3 are the big-endian payload length, so a "$" frame takes 4 + length bytes;
        // an incomplete one waits for more input.
        size_t length = static_cast<unsigned char>(m_input[2]) << 8 | static_cast<unsigned char>(m_input[3]);
        if (m_input.size() < 4 + length) return;
        m_input.erase(0, 4 + length);
        continue;
      }
      size_t end = m_input.find("\r\n\r\n");
      if (end == std::string::npos) {
        // Input without a blank line that grows past 64 KiB aborts; shorter input waits.
        if (m_input.size() > kMaxRequestBytes) Fail("request without an end", m_input);
        return;
      }
      // The head keeps the CR LF of its last header line, so CheckRequest sees every line, the
      // last one too, ending in CR LF.
      size_t bodyLength = CheckRequest(m_input.substr(0, end + 2));
      // The request and its body leave the buffer only once the body is complete.
      if (m_input.size() < end + 4 + bodyLength) return;
      m_input.erase(0, end + 4 + bodyLength);
    }
  }

  // Checks one request's head (each line ending in CR LF); returns its
  // Content-Length. A header value may hold a tab (RFC 7230 field content),
  // the request line may not.
  size_t CheckRequest(const std::string& head) {
    size_t requestLineEnd = head.find("\r\n");
    for (size_t i = 0; i < head.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(head[i]);
      if (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') {
        ++i;
        continue;
      }
      // A CR counts as part of a line end only when an LF follows; a lone CR, a NUL or a DEL fails
      // anywhere.
      if ((c < 0x20 && (c != '\t' || i < requestLineEnd)) || c == 0x7F) Fail("control character in a request", head);
    }
    // The password may appear in a request only after the camera has written it itself.
    if (!m_passwordEchoed && head.find(m_password) != std::string::npos) Fail("password on the wire", head);
    size_t lineEnd = requestLineEnd;
    std::string line = head.substr(0, lineEnd);
    size_t first = line.find(' '), last = line.rfind(' ');
    if (first == std::string::npos || line.find(' ', first + 1) != last) Fail("request line", line);
    std::string method = line.substr(0, first), url = line.substr(first + 1, last - first - 1);
    if (!IsMethod(method) || line.substr(last + 1) != "RTSP/1.0") Fail("request line", line);
    if (strncasecmp(url.c_str(), "rtsp://", 7) != 0) Fail("request URL", line);
    // The count spans every connection of the play, so a TEARDOWN on a new connection after one on
    // the old connection still fails.
    if (method == "TEARDOWN" && ++m_teardowns > 1) Fail("second TEARDOWN", head);

    bool haveCSeq = false;
    size_t contentLength = 0;
    // Because the head ends in CR LF, find always succeeds inside this loop.
    for (size_t at = lineEnd + 2; at < head.size();) {
      size_t next = head.find("\r\n", at);
      std::string header = head.substr(at, next - at);
      at = next + 2;
      size_t colon = header.find(':');
      // Lines starting with blank space are refused, as are lines without a colon.
      if (header.empty() || header[0] == ' ' || header[0] == '\t' || colon == std::string::npos)
        Fail("header line", header);
      std::string name = Lower(Trim(header.substr(0, colon))), value = Trim(header.substr(colon + 1));
      if (name == "cseq") {
        char* end = nullptr;
        unsigned long cseq = strtoul(value.c_str(), &end, 10);
        // Nothing may follow the digits once the value is trimmed; e.g. "7 " passes as 7, while
        // "7a" fails.
        if (value.empty() || *end) Fail("CSeq", header);
        haveCSeq = true;
        // A new request ends a stall, so the next answer may wait again; its CSeq joins the
        // pending queue in arrival order.
        m_stalled = false;
        m_pending.push_back(static_cast<unsigned>(cseq));
        if (cseq > m_lastCSeq) m_lastCSeq = static_cast<unsigned>(cseq);
      } else if (name == "content-length") {
        // An unreadable Content-Length reads as 0.
        contentLength = strtoul(value.c_str(), nullptr, 10);
      } else if (name == "transport") {
        size_t port = value.find("client_port=");
        // atoi stops at the "-" of a range such as 5000-5001, giving the RTP port; RTCP datagrams
        // go to the port after it.
        if (port != std::string::npos) m_clientPort = static_cast<unsigned short>(atoi(value.c_str() + port + 12));
      } else if (name == "authorization") {
        CheckAuthorization(method, url, value);
      }
    }
    if (!haveCSeq) Fail("request without CSeq", head);
    return contentLength;
  }

  void CheckAuthorization(const std::string& method, const std::string& url, const std::string& value) {
    // Credentials sent before the camera wrote any WWW-Authenticate fail, whatever the scheme.
    if (!m_challenged) Fail("credentials sent without a challenge", value);
    if (value.compare(0, 6, "Basic ") == 0) {
      // Basic must be exactly the Base64 of user:password.
      if (value != "Basic " + Base64(m_user + ":" + m_password)) Fail("Basic answer", value);
      return;
    }
    if (value.compare(0, 7, "Digest ") != 0) Fail("authorization scheme", value);
    std::map<std::string, std::string> p = DigestParameters(value);
    // An absent algorithm means MD5; algorithm names are compared without regard to case.
    std::string algorithm = p.count("algorithm") ? p["algorithm"] : "MD5";
    std::string lower = Lower(algorithm);
    if (lower != "md5" && lower != "md5-sess" && lower != "sha-256" && lower != "sha-256-sess")
      Fail("Digest algorithm", value);
    // Both SHA-256 variants hash with SHA-256, and both MD5 variants with MD5.
    std::string (*hashHex)(const std::string&) = lower.compare(0, 7, "sha-256") == 0 ? Sha256Hex : Md5Hex;
    if (p["username"] != m_user) Fail("Digest user name", value);
    // uri must equal the request line's URL byte for byte.
    if (p["uri"] != url) Fail("Digest uri differs from the request's URL", value + " / " + url);
    std::string ha1 = hashHex(m_user + ":" + p["realm"] + ":" + m_password);
    // The -sess variants hash HA1 again with the nonce and cnonce.
    if (lower.size() > 5 && lower.compare(lower.size() - 5, 5, "-sess") == 0)
      ha1 = hashHex(ha1 + ":" + p["nonce"] + ":" + p["cnonce"]);
    std::string ha2 = hashHex(method + ":" + url);
    std::string expected;
    // With qop, only auth is accepted, nc must be 8 characters and a cnonce must be given; the
    // response is then the hash of HA1:nonce:nc:cnonce:auth:HA2, otherwise of HA1:nonce:HA2.
    if (p.count("qop")) {
      if (p["qop"] != "auth" || p["nc"].size() != 8 || p["cnonce"].empty()) Fail("Digest qop", value);
      expected = hashHex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    } else {
      expected = hashHex(ha1 + ":" + p["nonce"] + ":" + ha2);
    }
    // The response is compared as exact text against the expected hex.
    if (p["response"] != expected) Fail("Digest response", value + " / expected " + expected);
  }

  const uint8_t* m_data;
  size_t m_size;
  // These references point into the ScriptedCamera, which outlives the play because its destructor
  // joins the camera thread.
  const std::string& m_user;
  const std::string& m_password;
  int m_listener, m_wake;
  unsigned short m_port;
  std::atomic<int>& m_phase;
  HANDLE m_stop;

  int m_connection = -1;
  int m_udp = -1;
  std::string m_input;
  std::deque<unsigned> m_pending;  // CSeqs of requests not answered yet
  unsigned m_lastCSeq = 0;
  // 0 until a request's Transport header names a client_port.
  unsigned short m_clientPort = 0;
  bool m_finished = false;
  bool m_stalled = false;  // an answer waited in vain for a request
  bool m_challenged = false;
  bool m_passwordEchoed = false;
  // TEARDOWNs seen across all connections of the play.
  int m_teardowns = 0;
};

ScriptedCamera::ScriptedCamera(const uint8_t* data, size_t size, std::string user, std::string password,
                               HANDLE stopEvent)
    : m_data(data), m_size(size), m_user(std::move(user)), m_password(std::move(password)), m_stop(stopEvent) {
  // Nonblocking, so Finish can drain queued connections with accept4 until it fails.
  m_listener = ListenOnLoopback(m_port, SOCK_NONBLOCK);
  // The eventfd lets SetPhase wake the camera thread out of poll.
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wake < 0) abort();
  // The thread starts last, once the listener and the eventfd exist.
  m_thread = std::thread([this] { Serve(); });
}

ScriptedCamera::~ScriptedCamera() {
  // Done wakes the camera thread and ends its Run and Finish loops; join then waits while Finish
  // reads the last requests.
  SetPhase(kReceiverDone);
  m_thread.join();
  close(m_wake);
  CloseWithReset(m_listener);
}

std::string ScriptedCamera::Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/stream"; }

void ScriptedCamera::SetPhase(CameraPhase phase) {
  // The phase is stored before the eventfd write, so the woken poll loop reads the new phase.
  m_phase = phase;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(m_wake, &one, sizeof one);
}

void ScriptedCamera::Serve() {
  // The play exists only on the camera thread; its sockets close when Run returns.
  CameraPlay play(m_data, m_size, m_user, m_password, m_listener, m_wake, m_port,
                  m_phase, m_stop);
  play.Run();
}

}  // namespace quorl_fuzz
