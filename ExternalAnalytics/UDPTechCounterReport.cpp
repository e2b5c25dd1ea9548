#include "ExternalAnalytics/UDPTechCounterReport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Common/StringTokenizer.h"
#include "CommonL/List.h"
#include "CommonL/Log.h"

namespace {

// A report cell as a counter value: a whole decimal number within int range,
// blanks around it allowed.
bool ParseCounterValue(const char* text, int& value) {
  errno = 0;
  char* end = nullptr;
  long parsed = strtol(text, &end, 10);
  if (end == text || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  if (*end != '\0') return false;
  value = static_cast<int>(parsed);
  return true;
}

// A row's time: a date of the valid range. The date layer accepts years
// before 100, which no stored row could carry.
bool ParseRowTime(const char* text, CDateTime& time) {
  if (!time.ParseDateTime(text)) return false;
  time.CheckRange();
  return time.m_status == COleDateTime::valid;
}

// The counter names of the header line; the first cell names the time column.
std::vector<CString> CounterNames(const CString& header) {
  CStringList cells(10);
  CStringTokenizer::Explode(cells, header, ",", 0, 0);
  std::vector<CString> names;
  for (POSITION pos = cells.GetHeadPosition(); pos;) {
    const CString& cell = cells.GetNext(pos);
    names.push_back(cell.Mid(cell.Find(':') + 1));
  }
  return names;
}

void TakeSample(const CString& line, const std::vector<CString>& names, std::vector<CounterReportValue>& values) {
  CStringList cells(10);
  CStringTokenizer::Explode(cells, line, ",", 0, 0);
  if (cells.GetCount() != static_cast<int>(names.size())) return;
  POSITION cell = cells.GetHeadPosition();
  CDateTime time;
  const CString& timeText = cells.GetNext(cell);
  if (!ParseRowTime(timeText, time)) {
    LOG_WARNING("QUORL UDP counter report row skipped: time \"%s\" is not a date", static_cast<const char*>(timeText));
    return;
  }
  for (size_t column = 1; cell; ++column) {
    const CString& valueText = cells.GetNext(cell);
    int value = 0;
    if (!ParseCounterValue(valueText, value)) {
      LOG_WARNING("QUORL UDP counter report value \"%s\" of %s skipped", static_cast<const char*>(valueText),
                  static_cast<const char*>(names[column]));
      continue;
    }
    values.push_back(CounterReportValue{names[column], value, time});
  }
}

}  // namespace

std::vector<CounterReportValue> ParseCounterReport(const CString& csv) {
  std::vector<CounterReportValue> values;
  // Reports served with CR LF line ends name their counters like the stream does.
  CString text = csv;
  text.Replace("\r\n", "\n");
  CStringList lines(10);
  CStringTokenizer::Explode(lines, text, "\n", 0, 0);
  if (lines.GetCount() < 2) return values;
  POSITION pos = lines.GetHeadPosition();
  std::vector<CString> names = CounterNames(lines.GetNext(pos));
  while (pos) TakeSample(lines.GetNext(pos), names, values);
  return values;
}
