// One ODBC 3 connection (unixODBC) to one of the recorder's databases, with
// nested transactions. Every successful statement comes back as a shared
// CODBCRecordSet; every failure as an empty pointer. With auto-reconnect on
// (the default) the first statement connects, so users connect lazily.
#pragma once

#include "CommonL/ODBC.h"

#include <memory>

#include "CommonL/Locks.h"
#include "CommonL/ODBCRecordSet.h"
#include "CommonL/WinTypes.h"

class CDatabase {
 public:
  enum { MAX_STRING_LENGTH = 1024 };
  // Execute flag: cancel the statement when the cancel event is set; it runs
  // asynchronously where the driver can, otherwise a watch cancels it.
  enum { EXECUTE_ASYNC = 0x10 };

  // useLock: Execute holds this connection's lock while it runs a statement.
  // longTimeouts: 60 s login and 300 s connection time-outs instead of 5 s and 10 s.
  CDatabase(const char* connectionString, int useLock, int longTimeouts);
  CDatabase(int useLock, int longTimeouts);
  virtual ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // Take or release the lock when use-lock is set (the lock call's result); 0 otherwise.
  virtual int Lock();
  virtual int Unlock();

  // Non-empty arguments replace the stored ones first. 1 when connected.
  int Connect(const char* connectionString = nullptr, const char* userId = nullptr, const char* password = nullptr,
              long extra = 0);
  // Connect with the stored values; returns 0 at once when cancelEvent (may be
  // null) is or becomes set, and at the latest soon after the login time-out
  // when the server holds the login. Logins never wait for one another.
  int ConnectCancellable(HANDLE cancelEvent);
  void Instantiate();
  int Reconnect();
  void Disconnect();
  void FreeODBCHandle();
  void SetConnected(int connected);

  int GetConnected() const { return m_bConnected; }
  int GetAutoReconnect() const { return m_bAutoReconnect; }
  void SetAutoReconnect(int autoReconnect) { m_bAutoReconnect = autoReconnect; }
  const char* GetConnectionString() const { return m_pszConnectionString; }
  void SetConnectionString(const char* text);
  const char* GetUserID() const { return m_pszUserId; }
  void SetUserID(const char* text);
  const char* GetPassword() const { return m_pszPassword; }
  void SetPassword(const char* text);

  // Login and connection time-outs in seconds; nothing happens, and 0 is read,
  // without a connection handle.
  void SetConnectionTimeout(long seconds);
  void SetCommandTimeout(long seconds);
  long GetConnectionTimeout();
  long GetCommandTimeout();
  // The query time-out of every later statement, in seconds; 0 (the default)
  // for none. A server that stops answering otherwise holds a statement,
  // and its thread, for good.
  void SetQueryTimeout(long seconds) { m_lQueryTimeout = seconds; }
  long GetQueryTimeout() const { return m_lQueryTimeout; }

  std::shared_ptr<CODBCRecordSet> Execute(const char* sql, int flags, HANDLE cancelEvent);
  // The statement formatted printf-style, whatever its length.
  std::shared_ptr<CODBCRecordSet> Execute(int flags, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  int BeginTrans();
  int CommitTrans();
  int RollbackTrans();

  // The SQLSTATE of the last failed statement, read from every record the
  // driver gave, so that callers can tell a refusal from no answer: "HYT00" a
  // time-out, "08S01" the connection lost (the connection is then closed and
  // the next statement logs in again), "08001" no connection could be made,
  // "HY008" cancelled, otherwise the driver's first record's; null after one
  // that succeeded.
  const char* GetLastErrorNum() const { return m_pszLastErrorNum; }
  const char* GetLastErrorDesc() const { return m_pszLastErrorDesc; }
  void StoreADOError() {}

  static int GetRSField(const CODBCRecordSet::Ptr& rs, const char* name, char*& text);
  static int GetRSField(const CODBCRecordSet::Ptr& rs, const char* name, long& value);
  static int GetRSField(const CODBCRecordSet::Ptr& rs, const char* name, double& value);
  static int IsRSOpen(const CODBCRecordSet::Ptr& rs);

  static int CheckODBCError(const char* file, int line, SQLRETURN result, const char* call, SQLHANDLE handle,
                            SQLSMALLINT handleType);

 private:
  void Initialize(const char* connectionString, int useLock, int longTimeouts);
  // Closed: handles freed, transaction state reset.
  void MarkClosed();
  // Connects with the stored values when auto-reconnect allows; 1 when connected.
  int EnsureConnected(HANDLE cancelEvent);
  // linkLost: the driver reported the connection gone.
  std::shared_ptr<CODBCRecordSet> RunStatement(const char* sql, int flags, HANDLE cancelEvent, bool& linkLost);
  SQLRETURN ExecuteAsync(SQLHSTMT statement, const char* sql, HANDLE cancelEvent);
  SQLRETURN ExecuteWatched(SQLHSTMT statement, const char* sql, HANDLE cancelEvent);
  bool DriverRunsAsync();
  // The driver knows the connection lost.
  bool ConnectionDead();
  void ApplyQueryTimeout(SQLHSTMT statement);
  int SetAutoCommit(bool on);
  int EndTransaction(SQLSMALLINT completion);
  void SetTimeoutAttribute(SQLINTEGER attribute, long seconds, const char* call);
  long GetTimeoutAttribute(SQLINTEGER attribute, const char* call);
  static void StringAssign(char*& target, const char* source);

  SQLHENV m_hEnv = SQL_NULL_HENV;
  SQLHDBC m_hDbc = SQL_NULL_HDBC;
  CMutex* m_pLock = nullptr;
  int m_bConnected = 0;
  int m_bAutoReconnect = 1;
  char* m_pszConnectionString = nullptr;
  char* m_pszServerName = nullptr;
  char* m_pszUserId = nullptr;
  char* m_pszPassword = nullptr;
  long m_lExtra = 0;
  int m_bUseLock = 0;
  char* m_pszLastErrorNum = nullptr;
  char* m_pszLastErrorDesc = nullptr;
  long m_lTransactionDepth = 0;
  int m_bRollbackPending = 0;
  int m_bLongTimeouts = 0;
  long m_lQueryTimeout = 0;
};
