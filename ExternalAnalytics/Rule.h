// One rule mapping: a device rule name mapped to a recorder rule id, with the
// number of the device's events of that rule that are active right now.
#pragma once

#include "CommonL/CString.h"

class Rule {
 public:
  Rule(long recorderRuleId, const CString& deviceRuleName, int silent);

  CString RuleName() const { return m_deviceRuleName; }
  long QuorlRuleID() const { return m_recorderRuleId; }
  int Silent() const { return m_silent; }

  void IncrementTriggerCount() { ++m_triggerCount; }
  // Never goes below 0.
  void DecrementTriggerCount();
  long GetTriggerCount() const { return m_triggerCount; }
  void ResetTriggerCount() { m_triggerCount = 0; }

 private:
  long m_recorderRuleId;
  CString m_deviceRuleName;
  long m_triggerCount;
  int m_silent;
};
