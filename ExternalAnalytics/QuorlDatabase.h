// The connection to the recorder's analytics database. Each object connects at
// most once, on its first statement, and disconnects when it is destroyed, so
// users make one object per operation.
#pragma once

#include <memory>

#include "CommonL/CString.h"
#include "CommonL/Database.h"

class QuorlDatabase {
 public:
  static const long kQueryTimeoutSeconds = 2;

  explicit QuorlDatabase(long queryTimeoutSeconds = kQueryTimeoutSeconds);
  virtual ~QuorlDatabase();
  QuorlDatabase(const QuorlDatabase&) = delete;
  QuorlDatabase& operator=(const QuorlDatabase&) = delete;

  // Port and password come from the registry on every call.
  static CString GetQuorlDatabaseConnectionString();
  // Ends when cancelEvent (may be null) is set, or at the login time-out.
  int Connect(HANDLE cancelEvent = nullptr);
  void Disconnect();
  int IsConnected() const { return m_database.GetConnected(); }
  // Empty when no connection can be made or the statement failed. A statement
  // that the server does not answer ends after the query time-out, or soon
  // after cancelEvent is set; the connection is then lost.
  std::shared_ptr<CODBCRecordSet> Execute(const CString& sql, HANDLE cancelEvent = nullptr);
  // Whether the last statement failed for want of an answer rather than
  // being refused: it timed out, or also the connection was lost.
  bool LastStatementTimedOut() const;
  bool LastStatementUnanswered() const;
  static int IsRSOpen(const std::shared_ptr<CODBCRecordSet>& rs) { return CDatabase::IsRSOpen(rs); }

 private:
  CDatabase m_database;
};
