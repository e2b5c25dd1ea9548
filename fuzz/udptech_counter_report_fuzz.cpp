// The UDP Technology camera's counter report: CSV text as the report request
// returns it, read into the values the counter manager would store.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommonL/CString.h"
#include "ExternalAnalytics/UDPTechCounterReport.h"
#include "support/FuzzSupport.h"

namespace {

void Check(bool holds) {
  if (!holds) abort();
}

// The report's first line, as the reader splits the text: up to its first
// NUL, CR LF read as LF, empty lines skipped.
std::string HeaderLine(const char* csv) {
  std::string text(csv);
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, "\n");
  size_t start = text.find_first_not_of('\n');
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The body as the HTTP client keeps it: NUL bytes included.
  CString csv(reinterpret_cast<const char*>(data), static_cast<int>(size));
  std::vector<CounterReportValue> values = ParseCounterReport(csv);
  if (values.empty()) return 0;
  // Each value sits in a cell of its own after the header, and carries a
  // name of the header and a time that is a date.
  const char* text = csv;
  Check(values.size() <= static_cast<size_t>(std::count(text, text + strlen(text), ',')));
  const std::string header = HeaderLine(text);
  for (const CounterReportValue& value : values) {
    Check(value.name.GetLength() <= static_cast<int>(header.size()));
    Check(header.find(static_cast<const char*>(value.name)) != std::string::npos);
    Check(value.time.m_status == COleDateTime::valid && value.time.GetYear() != -1);
  }
  return 0;
}
