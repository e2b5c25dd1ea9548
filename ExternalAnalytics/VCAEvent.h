// One device event waiting in a client's event queue, from the moment the
// document handler read it until the event-queue thread applies it.
#pragma once

#include "Common/DateTime.h"
#include "CommonL/CString.h"

struct VCAEvent {
  virtual ~VCAEvent() = default;

  CString id;        // the key of the active-event table
  CString ruleName;  // the device's rule name
  CString status;    // "1" start, "3" end, "4" start and end at once
  CDateTime time;    // UTC, when the client read it
  CString details;
};

// The Cpro record: the same fields, kept a type of its own so the two clients'
// queues cannot be mixed up.
struct VCAEventEx : VCAEvent {};
