#include "ExternalAnalytics/CounterManager.h"

#include "Common/DatabaseUtil.h"
#include "Common/FastRequest.h"
#include "Common/StringUtil.h"
#include "CommonL/Log.h"
#include "ExternalAnalytics/AnalyticsClient.h"
#include "ExternalAnalytics/QuorlDatabase.h"

namespace {
const long kRecorderRequestCommand = 133;
const int kCounterRuleType = 12;
const int kDatabaseNameLength = 100;

// The name rows are stored under: cut before quoting, so that a doubled quote
// is never split in two.
CString CounterDatabaseName(const CString& name) {
  CString text;
  text.Format("%s [COUNT]", static_cast<const char*>(name));
  return EncodeSQLString(text.Left(kDatabaseNameLength));
}

CDateTime LocalNow() {
  CDateTime now;
  now.GetCurrentTime();
  return now;
}

void StartCustomTextRequest(CFastRequest& request) {
  request.ServerCommand(kRecorderRequestCommand);
  request.AddParam("Operation", "CustomText");
}
}  // namespace

CounterManager::CounterManager(AnalyticsClient* owner) : m_owner(owner), m_lastDisplay(LocalNow()) {
  ClearCustomTextInQuorl();
}

CounterManager::~CounterManager() {
  ClearCustomTextInQuorl();
  m_counters.RemoveAll();
}

void CounterManager::UpdateCounter(const CString& name, int value, CDateTime* time) {
  CDateTime rowTime = time ? *time : LocalNow();
  if (InsertCounter(rowTime, name, value) || DisplayIntervalPassed()) DisplayCountersInQuorl();
}

bool CounterManager::DisplayIntervalPassed() const {
  return LocalNow().DifferenceInMillis(m_lastDisplay, 0) / 1000 >= kDisplayIntervalSeconds;
}

int CounterManager::InsertCounter(const CDateTime& time, const CString& name, int value) {
  int stored = 0;
  bool known = m_counters.Lookup(name, stored);
  m_counters[name] = value;
  // 64 bits: a stored INT_MAX must not wrap round to a huge run of rows.
  long long first = static_cast<long long>(stored) + 1;
  if (!known || value < first) return 0;
  if (value - first >= kMaxRowsPerUpdate) {
    // A device that jumps its counter (a reset to a huge value, garbage)
    // must not hold its thread for billions of rows.
    LOG_WARNING("Counter %s jumped from %d to %d; one row stores the new value", static_cast<const char*>(name),
                stored, value);
    first = value;
  }
  WriteCounterRows(time, name, first, value);
  return 1;
}

void CounterManager::WriteCounterRows(const CDateTime& time, const CString& name, long long first, int last) {
  QuorlDatabase database;
  CString rowTime = time.FormatGeneric();
  CString databaseName = CounterDatabaseName(name);
  long camera = m_owner ? m_owner->QuorlCameraNumber() - 1 : -1;
  int privateFlag = m_owner && m_owner->CollectedDataIsPrivate() ? 1 : 0;
  for (long long v = first; v <= last; ++v) {
    // A device that jumps its counter far ahead must not hold up a stop.
    if (m_owner && m_owner->IsEventListenerStopping()) break;
    CString sql;
    sql.Format("exec sp_insert_va_counter %ld, 0, %d, '%s', '%s', %d, '%s', %d", camera, kCounterRuleType,
               static_cast<const char*>(rowTime), static_cast<const char*>(rowTime), static_cast<int>(v),
               static_cast<const char*>(databaseName), privateFlag);
    database.Execute(sql);
  }
  database.Disconnect();
}

CDateTime CounterManager::GetLastCounterInsertTime(const CString& name) {
  QuorlDatabase database;
  CString sql;
  sql.Format("select top 1 insert_time from vacounter where rule_type = %d and rule_name = '%s' order by idx desc",
             kCounterRuleType, static_cast<const char*>(CounterDatabaseName(name)));
  auto rs = database.Execute(sql);
  if (!QuorlDatabase::IsRSOpen(rs)) return CDateTime();
  return GetFieldDateTime("insert_time", rs);
}

void CounterManager::DisplayCountersInQuorl() {
  m_lastDisplay = LocalNow();
  if (m_counters.IsEmpty() || !m_owner || !m_owner->DisplayCountersInQuorl()) return;
  CFastRequest request;
  StartCustomTextRequest(request);
  request.AddParam("RuleID", m_owner->GetPrimaryQuorlRuleID());
  POSITION pos = m_counters.GetStartPosition();
  while (pos) {
    CString name;
    int value = 0;
    m_counters.GetNextAssoc(pos, name, value);
    CString text;
    text.Format("%s (%d)", static_cast<const char*>(name), value);
    request.AddParam("Key", name);
    request.AddParam("Value", text);
  }
  m_owner->SendRequestToQuorl(request);
}

void CounterManager::ClearCustomTextInQuorl() {
  if (!m_owner) return;
  CFastRequest request;
  StartCustomTextRequest(request);
  request.AddParam("ClearAll", "1");
  request.AddParam("RuleID", m_owner->GetPrimaryQuorlRuleID());
  m_owner->SendRequestToQuorl(request);
}
