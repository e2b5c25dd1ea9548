// Event reports: messages written to the journal under a numbered category,
// with optional suppression of repeats for a number of seconds.
#pragma once

#include <map>
#include <string>

#include "CommonL/Exception.h"
#include "CommonL/Locks.h"
#include "CommonL/WinTypes.h"

class CString;

class CEventReport {
 public:
  enum { CATEGORY_COUNT = 44 };
  // Category names by number; entry 0 also stands for any unknown number.
  static const char* const categories[CATEGORY_COUNT];
  static const unsigned int EVENT_ID_OFFSET = 5000;

  // The application argument is ignored (callers pass 0).
  explicit CEventReport(int eApplication);
  virtual ~CEventReport();
  // Every reporter counts in c_nRefCount; a copy would not.
  CEventReport(const CEventReport&) = delete;
  CEventReport& operator=(const CEventReport&) = delete;

  // Writes message under the category with priority type. FALSE when the
  // message is empty, repeats a report made within lingerSeconds (when > 0),
  // or level is above this reporter's level.
  BOOL ReportEvent(const char* file, int line, const char* function, const char* message, unsigned short category,
                   unsigned int eventId, unsigned short type, int lingerSeconds, unsigned short level);
  // As above with a printf-style message and eventId + EVENT_ID_OFFSET.
  BOOL ReportEvent(const char* file, int line, const char* function, unsigned short category, unsigned int eventId,
                   unsigned short type, int lingerSeconds, unsigned short level, const char* fmt, ...)
      __attribute__((format(printf, 10, 11)));

  // TRUE when key was reported within its window; otherwise opens a window of
  // lingerSeconds for it and returns FALSE.
  BOOL IsEventLingering(const std::string& key, int lingerSeconds);
  void PruneExpiredEvents();

  // Windows event-log plumbing that has no counterpart here.
  BOOL GetAppPath(int, char*, unsigned);
  BOOL AddEventSource();

  static long c_nRefCount;
  static CClassLocker c_oClassLocker;
  // Key -> expiry in 64-bit monotonic milliseconds; lives while any reporter does.
  static std::map<std::string, ULONGLONG>* c_pEventHash;

 private:
  unsigned short m_wReportLevel;
};

// Writes message under the category with priority type; no repeat or level test.
BOOL ReportEvent(const char* file, int line, const char* function, const char* message, unsigned short category,
                 unsigned int eventId, unsigned short type);

// Reports a caught exception (and deletes it) with the caller's extra text.
void LogException(CException* e, unsigned short category, int lingerSeconds = 0, CString* extra = nullptr);
void LogException(_com_error* e, unsigned short category, int lingerSeconds = 0, CString* extra = nullptr);
// Reports a failure known only by its error code; code 0 reports nothing.
void LogException(unsigned code, unsigned short category, int lingerSeconds = 0, CString* extra = nullptr);
