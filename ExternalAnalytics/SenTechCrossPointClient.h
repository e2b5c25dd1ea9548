// The client of a SenTech CrossPoint people counter. It holds no stream open:
// it polls the counter's XML report over plain HTTP, feeds the day's visitor
// counts per entrance to a counter manager and stores the alarms of mapped
// entrances as rows of the analytics database. It sends no alarm requests.
#pragma once

#include "CommonL/ComPtr.h"
#include "CommonL/CString.h"
#include "CommonL/Map.h"
#include "CommonL/XmlDocument.h"
#include "ExternalAnalytics/AnalyticsClient.h"

class CounterManager;

class SenTechCrossPointClient : public AnalyticsClient {
 public:
  SenTechCrossPointClient() = default;
  ~SenTechCrossPointClient() override;

  CString GetDevicePrefix() const override { return "CrossPoint"; }
  // The distinct entrance names of the report, one a line.
  int GetRules(CString& text) override;
  // The host part of DataURL; the requests go to it on HTTPPort.
  CString GetDeviceIP() const override;
  unsigned EventListenerProc() override;
  int HTTPAuthRequired() const override { return 0; }

  int GetReportData(CString& body);
  // One poll of the report.
  void ProcessData();
  void ProcessCounters(_com_ptr_t<MSXML2::IXMLDOMDocument2>& document);
  void ProcessAlarms(_com_ptr_t<MSXML2::IXMLDOMDocument2>& document);

 private:
  static const int kSchemePrefixLength = 7;

  // Where the path of DataURL starts, or -1 when it has none.
  int PathStart() const;
  // A fresh document with the report's namespace; null when body does not parse.
  static _com_ptr_t<MSXML2::IXMLDOMDocument2> ParseReport(const CString& body);
  void ForgetAlarmKeysNotSeen(const CMapStringToString& seen);

  CounterManager* m_counterManager = nullptr;  // one per listener run
  // Alarms already handled, kept while they stay in the report.
  CMapStringToString m_knownAlarmKeys{10};
};
