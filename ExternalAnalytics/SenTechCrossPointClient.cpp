#include "ExternalAnalytics/SenTechCrossPointClient.h"

#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Common/DateTime.h"
#include "Common/StringUtil.h"
#include "CommonL/List.h"
#include "CommonL/Log.h"
#include "CommonL/Wait.h"
#include "ExternalAnalytics/CounterManager.h"
#include "ExternalAnalytics/QuorlDatabase.h"

namespace {
const unsigned kPollIntervalMs = 10000;
const int kReportTimeoutSeconds = 5;
const int kAlarmRuleType = 12;
const char kSelectionNamespaces[] = "xmlns:cp='urn:CrossPointDataFile-schema'";

CString Attribute(const _com_ptr_t<MSXML2::IXMLDOMElement>& element, const char* name) {
  return element ? CString(element->getAttributeBSTR(name)) : CString();
}

int DecimalAttribute(const _com_ptr_t<MSXML2::IXMLDOMElement>& element, const char* name) {
  return static_cast<int>(strtol(Attribute(element, name), nullptr, 10));
}

// Every element the query selects, in document order.
template <class Parent, class Visit>
void ForEachSelected(const Parent& parent, const char* xpath, Visit visit) {
  _com_ptr_t<MSXML2::IXMLDOMNodeList> nodes = parent->selectNodes(xpath);
  if (!nodes) return;
  for (_com_ptr_t<MSXML2::IXMLDOMElement> node = nodes->nextNode(); node; node = nodes->nextNode()) visit(node);
}

// One alarm of a mapped entrance, as the analytics database stores it.
struct AlarmRow {
  const Rule& rule;
  CString start;    // date and time of day, as the report gives them
  CString details;  // device prefix and entrance name
};
}  // namespace

SenTechCrossPointClient::~SenTechCrossPointClient() {
  // The run deletes its counter manager on the way out.
  StopAndJoinEventListener();
}

int SenTechCrossPointClient::PathStart() const {
  CString url = DataURL();
  if (url.GetLength() <= kSchemePrefixLength) return -1;
  return url.Find('/', kSchemePrefixLength);
}

CString SenTechCrossPointClient::GetDeviceIP() const {
  int path = PathStart();
  // Without a path the host cannot be told from the rest: no device address.
  if (path < 0) return CString();
  return DataURL().Mid(kSchemePrefixLength, path - kSchemePrefixLength);
}

int SenTechCrossPointClient::GetReportData(CString& body) {
  int path = PathStart();
  if (path < 0 || GetDeviceIP().IsEmpty()) return 0;
  return GetDataHTTP(DataURL().Mid(path), body, kReportTimeoutSeconds);
}

_com_ptr_t<MSXML2::IXMLDOMDocument2> SenTechCrossPointClient::ParseReport(const CString& body) {
  auto document = std::make_shared<MSXML2::IXMLDOMDocument2>();
  document->Putasync(0);
  document->setProperty("SelectionNamespaces", kSelectionNamespaces);
  if (!document->loadXML(body)) return nullptr;
  return document;
}

unsigned SenTechCrossPointClient::EventListenerProc() {
  m_counterManager = new CounterManager(this);
  do {
    ProcessData();
  } while (WaitForSingleObject(GetEventListenerStopEvent(), kPollIntervalMs) == WAIT_TIMEOUT);
  delete m_counterManager;
  m_counterManager = nullptr;
  return 0;
}

void SenTechCrossPointClient::ProcessData() {
  CString body;
  if (!GetReportData(body)) {
    SetIsReceivingEvents(0);
    return;
  }
  SetIsReceivingEvents(1);
  _com_ptr_t<MSXML2::IXMLDOMDocument2> document = ParseReport(body);
  if (document) {
    ProcessCounters(document);
    ProcessAlarms(document);
  }
  if (DiagnosticMode() && !IsEventListenerStopping()) {
    SetNotificationData(body);
    FireEvent(WM_EA_NOTIFICATION_DATAIN);
  }
}

void SenTechCrossPointClient::ProcessCounters(_com_ptr_t<MSXML2::IXMLDOMDocument2>& document) {
  // Outside a listener run there is no counter manager to feed.
  if (!m_counterManager || !document) return;
  if (!CollectCounters() || DiagnosticMode() || IsEventListenerStopping()) return;
  CDateTime now;
  now.GetCurrentTime();
  CString xpath;
  xpath.Format("/cp:CrossPointDataFile/cp:Visitors/cp:Day[@date='%s']/cp:Entrance",
               static_cast<const char*>(now.Format("%Y-%m-%d")));
  ForEachSelected(document, xpath, [this](const _com_ptr_t<MSXML2::IXMLDOMElement>& entrance) {
    CString name = Attribute(entrance, "name");
    m_counterManager->UpdateCounter(name + " - In", DecimalAttribute(entrance, "in"), nullptr);
    m_counterManager->UpdateCounter(name + " - Out", DecimalAttribute(entrance, "out"), nullptr);
  });
}

namespace {
enum class StoredState { Stored, New, Unknown };

// The analytics database's questions about the alarms of one report. Each
// question of a database that does not answer costs a login or statement
// time-out: none is asked after the first such one, nor once the listener
// stops, and the alarms they were about stay pending for a later report.
class AlarmQuestions {
 public:
  explicit AlarmQuestions(AnalyticsClient& client) : m_client(client), m_stop(client.GetEventListenerStopEvent()) {}

  bool MayAsk() {
    m_asking = m_asking && !m_client.IsEventListenerStopping();
    return m_asking;
  }
  // Empty when it failed; a stop ends it.
  std::shared_ptr<CODBCRecordSet> Ask(const CString& sql) {
    std::shared_ptr<CODBCRecordSet> result = m_database.Execute(sql, m_stop);
    // A login that failed counts as unanswered too.
    m_asking = m_asking && !m_database.LastStatementUnanswered();
    return result;
  }
  void LeavePending() { ++m_pending; }
  int Pending() const { return m_pending; }

 private:
  AnalyticsClient& m_client;
  HANDLE m_stop;
  QuorlDatabase m_database;
  bool m_asking = true;
  int m_pending = 0;
};

// Whether the database holds the alarm already; for a new one, its insert.
// Unknown when the database could not be asked.
StoredState LookUpAlarm(AlarmQuestions& questions, const AlarmRow& alarm, long camera, int privateFlag,
                        CString& insert) {
  CString details = EncodeSQLString(alarm.details);
  CString start = EncodeSQLString(alarm.start);
  CString select;
  select.Format("select * from va_alarms where rule_id = %ld and start_time = '%s' and rule_name = '%s'",
                alarm.rule.QuorlRuleID(), static_cast<const char*>(start), static_cast<const char*>(details));
  std::shared_ptr<CODBCRecordSet> found = questions.Ask(select);
  if (!found) return StoredState::Unknown;
  if (QuorlDatabase::IsRSOpen(found)) return StoredState::Stored;
  CString description;
  description.Format("[%s - Alarmed]", static_cast<const char*>(alarm.details));
  insert.Format("exec sp_insert_va_alarms %ld, %ld, %d, '%s','%s', 0, 0, '%s', '%s', %d", camera,
                alarm.rule.QuorlRuleID(), kAlarmRuleType, static_cast<const char*>(start),
                static_cast<const char*>(start), static_cast<const char*>(details),
                static_cast<const char*>(EncodeSQLString(description)), privateFlag);
  return StoredState::New;
}

// Reads count decimal digits at text[at...]; -1 when they are not there.
int Digits(const char* text, int at, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[at + i]))) return -1;
    value = value * 10 + (text[at + i] - '0');
  }
  return value;
}

// "YYYY-MM-DD", a day of the calendar.
bool IsDate(const CString& date) {
  const char* text = date;
  if (date.GetLength() != 10 || text[4] != '-' || text[7] != '-') return false;
  int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff" (up to seven digits), a time of day.
bool IsTimeOfDay(const CString& time) {
  const char* text = time;
  int length = time.GetLength();
  if (length < 5 || text[2] != ':' || Digits(text, 0, 2) < 0 || Digits(text, 0, 2) > 23 || Digits(text, 3, 2) < 0 ||
      Digits(text, 3, 2) > 59)
    return false;
  if (length == 5) return true;
  if (length < 8 || text[5] != ':' || Digits(text, 6, 2) < 0 || Digits(text, 6, 2) > 59) return false;
  if (length == 8) return true;
  return text[8] == '.' && length <= 16 && length > 9 && Digits(text, 9, length - 9) >= 0;
}
}  // namespace

void SenTechCrossPointClient::ProcessAlarms(_com_ptr_t<MSXML2::IXMLDOMDocument2>& document) {
  if (!document || DiagnosticMode() || IsEventListenerStopping()) return;
  CMapStringToString seen(10);
  std::vector<std::pair<CString, CString>> inserts;  // alarm key and insert, in report order
  AlarmQuestions questions(*this);
  long camera = QuorlCameraNumber() - 1;
  int privateFlag = CollectedDataIsPrivate() ? 1 : 0;
  ForEachSelected(document, "/cp:CrossPointDataFile/cp:Alarms/cp:Day", [&](const auto& day) {
    CString date = Attribute(day, "date");
    ForEachSelected(day, "cp:Entrance", [&](const auto& entrance) {
      CString name = Attribute(entrance, "name");
      const Rule* rule = GetRule(name);
      if (!rule) return;
      ForEachSelected(entrance, "cp:Alarm", [&](const auto& alarm) {
        CString time = Attribute(alarm, "time");
        CString key;
        key.Format("%s-%s-%s", static_cast<const char*>(name), static_cast<const char*>(time),
                   static_cast<const char*>(Attribute(alarm, "detectedObject")));
        seen[key] = key;
        CString known;
        if (m_knownAlarmKeys.Lookup(key, known)) return;
        if (!IsDate(date) || !IsTimeOfDay(time)) {
          // Never storable: said once while it stays in the report.
          LOG_WARNING("CrossPoint alarm of %s at \"%s\" \"%s\" is not a date and time of day; not stored",
                      static_cast<const char*>(name), static_cast<const char*>(date), static_cast<const char*>(time));
          m_knownAlarmKeys[key] = key;
          return;
        }
        AlarmRow row{*rule, CString(), CString()};
        row.start.Format("%s %s", static_cast<const char*>(date), static_cast<const char*>(time));
        row.details.Format("%s: %s", static_cast<const char*>(GetDevicePrefix()), static_cast<const char*>(name));
        CString insert;
        StoredState state =
            questions.MayAsk() ? LookUpAlarm(questions, row, camera, privateFlag, insert) : StoredState::Unknown;
        if (state == StoredState::Stored) m_knownAlarmKeys[key] = key;
        if (state == StoredState::New) inserts.emplace_back(key, insert);
        if (state == StoredState::Unknown) questions.LeavePending();
      });
    });
  });
  // The newest first; a failed or skipped insert leaves its alarm pending.
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) {
    if (questions.MayAsk() && questions.Ask(it->second))
      m_knownAlarmKeys[it->first] = it->first;
    else
      questions.LeavePending();
  }
  if (questions.Pending() > 0 && IsEventListenerStopping())
    LOG_WARNING("CrossPoint client stopped with %d alarms not stored yet: a later report stores them",
                questions.Pending());
  ForgetAlarmKeysNotSeen(seen);
}

void SenTechCrossPointClient::ForgetAlarmKeysNotSeen(const CMapStringToString& seen) {
  POSITION pos = m_knownAlarmKeys.GetStartPosition();
  while (pos) {
    CString key, value;
    m_knownAlarmKeys.GetNextAssoc(pos, key, value);
    if (!seen.Lookup(key, value)) m_knownAlarmKeys.RemoveKey(key);
  }
}

int SenTechCrossPointClient::GetRules(CString& text) {
  CString body;
  if (!GetReportData(body)) return 0;
  _com_ptr_t<MSXML2::IXMLDOMDocument2> document = ParseReport(body);
  if (!document) return 0;
  CMapStringToString names(10);
  ForEachSelected(document, "//cp:Entrance", [&names](const _com_ptr_t<MSXML2::IXMLDOMElement>& entrance) {
    CString name = Attribute(entrance, "name");
    names[name] = name;
  });
  POSITION pos = names.GetStartPosition();
  while (pos) {
    CString name, value;
    names.GetNextAssoc(pos, name, value);
    text += name + "\r\n";
  }
  text.TrimRight();
  return 1;
}
