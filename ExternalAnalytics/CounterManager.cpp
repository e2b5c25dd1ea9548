#include "ExternalAnalytics/CounterManager.h"

#include "Common/DatabaseUtil.h"
#include "Common/FastRequest.h"
#include "Common/StringUtil.h"
#include "CommonL/Log.h"
#include "ExternalAnalytics/AnalyticsClient.h"
#include "ExternalAnalytics/QuorlDatabase.h"

namespace {
const long kRecorderRequestCommand = 133;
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
  m_writer->Finish();
  ClearCustomTextInQuorl();
  m_counters.RemoveAll();
}

void CounterManager::UpdateCounter(const CString& name, int value, CDateTime* time) {
  CDateTime rowTime = time ? *time : LocalNow();
  int steppedUp = InsertCounter(rowTime, name, value);
  // Rows kept through an outage go out with any later update once the
  // database is due to be asked again.
  if (!steppedUp) m_writer->Wake();
  if (steppedUp || DisplayIntervalPassed()) DisplayCountersInQuorl();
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
  KeepRows(time, name, first, value);
  return 1;
}

void CounterManager::KeepRows(const CDateTime& time, const CString& name, long long first, int last) {
  long camera = m_owner ? m_owner->QuorlCameraNumber() - 1 : -1;
  int privateFlag = m_owner && m_owner->CollectedDataIsPrivate() ? 1 : 0;
  m_writer->Keep({camera, privateFlag, time.FormatGeneric(), CounterDatabaseName(name), first, last});
}

CDateTime CounterManager::GetLastCounterInsertTime(const CString& name) {
  CString sql;
  sql.Format("select top 1 insert_time from vacounter where rule_type = %d and rule_name = '%s' order by idx desc",
             CounterRowWriter::kCounterRuleType, static_cast<const char*>(CounterDatabaseName(name)));
  // The recovery asks this before the run's rows go out; the row writer's
  // connection is its own.
  QuorlDatabase database;
  auto rs = database.Execute(sql, m_owner ? m_owner->GetEventListenerStopEvent() : nullptr);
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
