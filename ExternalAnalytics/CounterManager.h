// The people and object counters of one listener run: the last value of every
// named counter, a row of the analytics database for every step a counter goes
// up, and the counters as custom text in the recorder's live view.
#pragma once

#include <memory>

#include "Common/DateTime.h"
#include "CommonL/CString.h"
#include "CommonL/Map.h"
#include "ExternalAnalytics/CounterRowWriter.h"

class AnalyticsClient;

class CounterManager {
 public:
  // A counter that goes up by more steps than this at once gets one row with
  // its new value instead of one row per step.
  static constexpr int kMaxRowsPerUpdate = 10000;

  // Clears the recorder's custom text, so a new run starts with none shown.
  // Rows still waiting when the run ends get a last bounded slice; those
  // left are lost, and said so.
  explicit CounterManager(AnalyticsClient* owner);
  virtual ~CounterManager();
  CounterManager(const CounterManager&) = delete;
  CounterManager& operator=(const CounterManager&) = delete;

  // time: the value's time, or NULL for now.
  void UpdateCounter(const CString& name, int value, CDateTime* time);
  // 1 when the counter went up: its rows (one per unit step, or one for a
  // jump) are kept in order behind the rows still waiting and written by the
  // run's row writer, which says what holds for a row. The device's thread
  // does not wait for them.
  int InsertCounter(const CDateTime& time, const CString& name, int value);
  // Rows not yet written.
  long long PendingRows() const { return m_writer->PendingRows(); }
  // Until the rows kept so far are written, or the database failed and is
  // not yet due to be asked again; false when ms passed first.
  bool WaitUntilRowsSettled(unsigned ms) { return m_writer->WaitUntilSettled(ms); }
  // Empty when the counter has no row or the query failed.
  CDateTime GetLastCounterInsertTime(const CString& name);
  void DisplayCountersInQuorl();
  void ClearCustomTextInQuorl();

 private:
  static const int kDisplayIntervalSeconds = 15;

  void KeepRows(const CDateTime& time, const CString& name, long long first, int last);
  bool DisplayIntervalPassed() const;

  AnalyticsClient* m_owner;
  CMap<CString, const char*, int, int> m_counters{10};
  CDateTime m_lastDisplay;
  std::shared_ptr<CounterRowWriter> m_writer = CounterRowWriter::Start();
};
