#include "CommonL/DriverLogin.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "CommonL/Clock.h"
#include "CommonL/ConnectionString.h"
#include "CommonL/DriverProtocol.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LibraryThread.h"
#include "CommonL/Log.h"
#include "CommonL/LogRateLimit.h"
#include "CommonL/NewSockets.h"
#include "CommonL/ODBCDiagnostics.h"
#include "CommonL/Wait.h"

namespace {

// The servers that did not answer a login its caller gave up on. Such a
// server most likely holds the next login as well: rather than one more
// thread and socket per try, logins to it fail at once for as long as the
// login given up on was given (the driver would have ended it by then, unless
// the server answers just often enough to keep it alive). Then one login may
// try again, and the others fail for as long as it is given; if it is given
// up on too, the refusal starts again; if it gets no event or thread, it tries
// nothing and the refusal keeps the end it had. So a server that never
// answers costs one thread and socket per time limit at most, and one that
// answers again is logged in to at the next try. The refusal ends once every
// login given up on has ended.
class AbandonedLogins {
 public:
  enum Admission { kAdmitted, kRetry, kRefused };
  // The refusal's end before a retry and the end the retry gave it.
  struct Retry {
    ULONGLONG fromMs = 0;
    ULONGLONG untilMs = 0;
  };

  // kRetry: the refusal's time is up and this login, given limitMs, tries
  // again (*retry tells how); RetryEnded follows when the driver ends it in
  // time, RetryNotTried when it tries nothing.
  Admission Admit(const std::string& server, DWORD limitMs, Retry* retry) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_servers.find(server);
    if (found == m_servers.end() || !found->second.refusing) return kAdmitted;
    ULONGLONG now = GetTickCount64();
    if (now < found->second.untilMs) {
      LOG_RATE_LIMITED(found->second.refusals, LOGLEVEL_ERROR,
                       "Database login to %s not tried: the server has not answered a login given up on earlier; "
                       "logins to it fail for a while",
                       server.c_str());
      return kRefused;
    }
    *retry = {found->second.untilMs, now + limitMs};
    found->second.untilMs = retry->untilMs;
    return kRetry;
  }
  // A retry that tried nothing gives the refusal back the end it had, unless
  // a login given up on meanwhile has set a new one.
  void RetryNotTried(const std::string& server, const Retry& retry) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_servers.find(server);
    if (found != m_servers.end() && found->second.untilMs == retry.untilMs) found->second.untilMs = retry.fromMs;
  }
  // A login its caller gave up on, which was given limitMs.
  void GivenUp(const std::string& server, DWORD limitMs) {
    std::lock_guard<std::mutex> hold(m_lock);
    Server& refused = m_servers[server];
    ++refused.running;
    refused.refusing = true;
    refused.untilMs = GetTickCount64() + limitMs;
  }
  // The driver ended a login that tried again in time: the server answers.
  void RetryEnded(const std::string& server) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_servers.find(server);
    if (found != m_servers.end()) found->second.refusing = false;
  }
  // A login given up on has ended.
  void Ended(const std::string& server) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_servers.find(server);
    if (found != m_servers.end() && --found->second.running == 0) m_servers.erase(found);
  }

 private:
  struct Server {
    int running = 0;  // logins given up on still running
    bool refusing = false;
    ULONGLONG untilMs = 0;  // when the next login may try
    LogRateLimit refusals{60 * 1000};
  };
  std::mutex m_lock;
  std::map<std::string, Server> m_servers;
};

// Never destroyed: at the exit a login given up on may end after the
// library's static objects have gone. Nothing is kept in it while no such
// login runs, as at every unload (each holds the library), so it holds no
// memory then.
AbandonedLogins& Abandoned() {
  alignas(AbandonedLogins) static unsigned char storage[sizeof(AbandonedLogins)];
  static AbandonedLogins* logins = new (storage) AbandonedLogins;
  return *logins;
}

// What tells one server from another: its address as the string gives it,
// else the whole string (a data source name, say).
std::string ServerOf(const char* connectionString) {
  std::string server = ConnectionStringServer(connectionString);
  return server.empty() ? std::string(MaskConnectionStringSecrets(connectionString)) : server;
}

struct Login {
  // waited: a caller waits for the login on another thread, which done tells.
  Login(SQLHENV env, SQLHDBC dbc, const char* connectionString, std::string server, int port, bool waited)
      : env(env), dbc(dbc), connectionString(connectionString ? connectionString : ""), server(std::move(server)),
        port(port),
        done(waited ? CreateEvent(nullptr, TRUE, FALSE, nullptr) : nullptr) {}
  ~Login() {
    if (done) CloseHandle(done);
  }
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  SQLHENV env;
  SQLHDBC dbc;
  std::string connectionString;
  std::string server;
  int port;
  HANDLE done;
  std::mutex lock;
  bool finished = false;
  bool abandoned = false;
  SQLRETURN result = SQL_ERROR;
};

void Run(const std::shared_ptr<Login>& login) {
  SQLRETURN rc = SQL_ERROR;
  {
    // The connection lives as long as its user, often the whole run: programs
    // started meanwhile must not inherit it.
    LoginSockets sockets(ConnectionStringServerHost(login->connectionString.c_str()), login->port);
    SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(login->connectionString.c_str()));
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    rc = SQLDriverConnect(login->dbc, nullptr, text, SQL_NTS, out, sizeof(out), &outLength, SQL_DRIVER_NOPROMPT);
  }
  std::unique_lock<std::mutex> hold(login->lock);
  login->result = rc;
  login->finished = true;
  if (!login->abandoned) {
    if (login->done) SetEvent(login->done);
    return;
  }
  hold.unlock();
  if (ODBCSucceeded(rc)) SQLDisconnect(login->dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, login->dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, login->env);
  Abandoned().Ended(login->server);
}

LoginOutcome Outcome(const Login& login) {
  return login.finished && ODBCSucceeded(login.result) ? LoginOutcome::kConnected : LoginOutcome::kFailed;
}

// The login itself, once admitted.
LoginOutcome Attempt(const std::shared_ptr<Login>& login, HANDLE stopEvent, DWORD limitMs) {
  // Nothing but the driver's login time-out can end a login without a stop:
  // it runs on the caller's thread.
  if (!stopEvent) {
    Run(login);
    return Outcome(*login);
  }
  if (!login->done) {
    static LogRateLimit noEvent(60 * 1000);
    LOG_RATE_LIMITED(noEvent, LOGLEVEL_ERROR, "Database login to %s not tried: no event for it (out of descriptors?)",
                     login->server.c_str());
    return LoginOutcome::kNotTried;
  }
  if (!StartLibraryThread([login] { Run(login); })) {
    static LogRateLimit noThread(60 * 1000);
    LOG_RATE_LIMITED(noThread, LOGLEVEL_ERROR, "Database login to %s not tried: no thread for it",
                     login->server.c_str());
    return LoginOutcome::kNotTried;
  }
  HANDLE handles[2] = {login->done, stopEvent};
  WaitForMultipleObjects(2, handles, FALSE, limitMs);
  std::lock_guard<std::mutex> hold(login->lock);
  if (!login->finished) {
    login->abandoned = true;
    Abandoned().GivenUp(login->server, limitMs);
    return LoginOutcome::kAbandoned;
  }
  return Outcome(*login);
}

}  // namespace

LoginOutcome DriverLogin(SQLHENV env, SQLHDBC dbc, const char* connectionString, int port, HANDLE stopEvent,
                         DWORD limitMs) {
  std::string server = ServerOf(connectionString);
  AbandonedLogins::Retry retry;
  AbandonedLogins::Admission admission = Abandoned().Admit(server, limitMs, &retry);
  if (admission == AbandonedLogins::kRefused) return LoginOutcome::kNotTried;
  auto login = std::make_shared<Login>(env, dbc, DriverConnectionString(env, connectionString).c_str(), server, port,
                                       stopEvent != nullptr);
  LoginOutcome outcome = Attempt(login, stopEvent, limitMs);
  if (admission != AbandonedLogins::kRetry || outcome == LoginOutcome::kAbandoned) return outcome;
  if (outcome == LoginOutcome::kNotTried)
    Abandoned().RetryNotTried(server, retry);
  else
    Abandoned().RetryEnded(server);
  return outcome;
}
