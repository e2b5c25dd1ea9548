// The counter report a UDP Technology camera serves as CSV: a header line
// whose cells from the second on name the counters (the text after the
// cell's first ":"), then a line per sample: its time, then a value for each
// counter. Reading it is kept apart from storing it, so the camera's text can
// be checked without a database.
#pragma once

#include <vector>

#include "Common/DateTime.h"
#include "CommonL/CString.h"

struct CounterReportValue {
  CString name;
  int value;
  CDateTime time;
};

// The report's values in the order they stand. Lines with another number of
// cells than the header are skipped; a time that is no date skips its line
// and a value that is no whole number within int range skips its cell, each
// with a warning.
std::vector<CounterReportValue> ParseCounterReport(const CString& csv);
