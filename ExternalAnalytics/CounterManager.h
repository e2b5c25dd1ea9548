// The people and object counters of one listener run: the last value of every
// named counter, a row of the analytics database for every step a counter goes
// up, and the counters as custom text in the recorder's live view.
#pragma once

#include "Common/DateTime.h"
#include "CommonL/CString.h"
#include "CommonL/Map.h"

class AnalyticsClient;

class CounterManager {
 public:
  // A counter that goes up by more steps than this at once gets one row with
  // its new value instead of one row per step.
  static constexpr int kMaxRowsPerUpdate = 10000;

  // Clears the recorder's custom text, so a new run starts with none shown.
  explicit CounterManager(AnalyticsClient* owner);
  virtual ~CounterManager();
  CounterManager(const CounterManager&) = delete;
  CounterManager& operator=(const CounterManager&) = delete;

  // time: the value's time, or NULL for now.
  void UpdateCounter(const CString& name, int value, CDateTime* time);
  // 1 when rows were written: one per unit step up, or one for a jump.
  int InsertCounter(const CDateTime& time, const CString& name, int value);
  // Empty when the counter has no row or the query failed.
  CDateTime GetLastCounterInsertTime(const CString& name);
  void DisplayCountersInQuorl();
  void ClearCustomTextInQuorl();

 private:
  static const int kDisplayIntervalSeconds = 15;

  void WriteCounterRows(const CDateTime& time, const CString& name, long long first, int last);
  bool DisplayIntervalPassed() const;

  AnalyticsClient* m_owner;
  CMap<CString, const char*, int, int> m_counters{10};
  CDateTime m_lastDisplay;
};
