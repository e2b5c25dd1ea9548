#include "CommonL/DriverLogin.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "CommonL/ConnectionString.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/NewSockets.h"
#include "CommonL/ODBCDiagnostics.h"
#include "CommonL/Wait.h"

namespace {

// Longer than the longest login time-out a connection sets.
const std::chrono::seconds kUnloadWait(65);

// The login threads. One that has ended is joined by the next login, and the
// rest when the library is unloaded: a joined thread has left the library's
// code for good, which no signal it sends itself could promise.
class LoginThreads {
 public:
  ~LoginThreads() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, kUnloadWait, [this] { return m_running == 0; });
    for (Entry& entry : m_threads) {
      if (entry.done)
        entry.thread.join();
      else
        entry.thread.detach();
    }
  }
  // Throws std::system_error when no thread can be started.
  void Start(const std::function<void()>& body) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_threads.remove_if([](Entry& entry) {
      if (entry.done) entry.thread.join();
      return entry.done;
    });
    m_threads.emplace_back();
    auto entry = std::prev(m_threads.end());
    try {
      entry->thread = std::thread([this, entry, body] {
        body();
        std::lock_guard<std::mutex> ending(m_lock);
        entry->done = true;
        --m_running;
        m_changed.notify_all();
      });
    } catch (...) {
      m_threads.erase(entry);
      throw;
    }
    ++m_running;
  }

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::list<Entry> m_threads;
  int m_running = 0;
};

LoginThreads& Threads() {
  static LoginThreads threads;
  return threads;
}

struct Login {
  // waited: a caller waits for the login on another thread, which done tells.
  Login(SQLHENV env, SQLHDBC dbc, const char* connectionString, int port, bool waited)
      : env(env), dbc(dbc), connectionString(connectionString ? connectionString : ""), port(port),
        done(waited ? CreateEvent(nullptr, TRUE, FALSE, nullptr) : nullptr) {}
  ~Login() {
    if (done) CloseHandle(done);
  }
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  SQLHENV env;
  SQLHDBC dbc;
  std::string connectionString;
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
}

LoginOutcome Outcome(const Login& login) {
  return login.finished && ODBCSucceeded(login.result) ? LoginOutcome::kConnected : LoginOutcome::kFailed;
}

}  // namespace

LoginOutcome DriverLogin(SQLHENV env, SQLHDBC dbc, const char* connectionString, int port, HANDLE stopEvent,
                         DWORD limitMs) {
  auto login = std::make_shared<Login>(env, dbc, connectionString, port, stopEvent != nullptr);
  // Nothing but the driver's login time-out can end a login without a stop:
  // it runs on the caller's thread.
  if (!stopEvent) Run(login);
  if (!login->done) return Outcome(*login);
  try {
    Threads().Start([login] { Run(login); });
  } catch (const std::system_error&) {
    return LoginOutcome::kFailed;
  }
  HANDLE handles[2] = {login->done, stopEvent};
  WaitForMultipleObjects(stopEvent ? 2 : 1, handles, FALSE, limitMs);
  std::lock_guard<std::mutex> hold(login->lock);
  if (!login->finished) {
    login->abandoned = true;
    return LoginOutcome::kAbandoned;
  }
  return Outcome(*login);
}
