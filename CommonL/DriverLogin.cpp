#include "CommonL/DriverLogin.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "CommonL/ConnectionString.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LibraryThread.h"
#include "CommonL/Log.h"
#include "CommonL/NewSockets.h"
#include "CommonL/ODBCDiagnostics.h"
#include "CommonL/Wait.h"

namespace {

// The servers with a login still running that its caller gave up on. Such a
// server most likely holds the next login as well: rather than one more
// thread and socket per try, logins to it fail at once until that one ends.
class AbandonedLogins {
 public:
  // false while a login to the server that its caller gave up on runs; the
  // first refusal of each such login is said.
  bool Admit(const std::string& server) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_servers.find(server);
    if (found == m_servers.end()) return true;
    if (!found->second.refusalSaid)
      LOG_ERROR("Database login to %s not tried: the server has not answered a login given up on earlier; "
                "logins to it fail until that one ends",
                server.c_str());
    found->second.refusalSaid = true;
    return false;
  }
  void Add(const std::string& server) {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_servers[server].running;
  }
  void Ended(const std::string& server) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_servers.find(server);
    if (found != m_servers.end() && --found->second.running == 0) m_servers.erase(found);
  }

 private:
  struct Server {
    int running = 0;  // more than one only when logins given up on together
    bool refusalSaid = false;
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

}  // namespace

LoginOutcome DriverLogin(SQLHENV env, SQLHDBC dbc, const char* connectionString, int port, HANDLE stopEvent,
                         DWORD limitMs) {
  std::string server = ServerOf(connectionString);
  if (!Abandoned().Admit(server)) return LoginOutcome::kFailed;
  auto login = std::make_shared<Login>(env, dbc, connectionString, server, port, stopEvent != nullptr);
  // Nothing but the driver's login time-out can end a login without a stop:
  // it runs on the caller's thread.
  if (!stopEvent) {
    Run(login);
    return Outcome(*login);
  }
  if (!login->done) {
    LOG_ERROR("Database login to %s not tried: no event for it (out of descriptors?)", login->server.c_str());
    return LoginOutcome::kFailed;
  }
  if (!StartLibraryThread([login] { Run(login); })) {
    LOG_ERROR("Database login to %s not tried: no thread for it", login->server.c_str());
    return LoginOutcome::kFailed;
  }
  HANDLE handles[2] = {login->done, stopEvent};
  WaitForMultipleObjects(2, handles, FALSE, limitMs);
  std::lock_guard<std::mutex> hold(login->lock);
  if (!login->finished) {
    login->abandoned = true;
    Abandoned().Add(login->server);
    return LoginOutcome::kAbandoned;
  }
  return Outcome(*login);
}
