/*
 * Reads and writes fixed-point decimals with std::from_chars and std::to_chars, which ignore the
 * locale, so "1.5" means the same everywhere. Formatting trims trailing zeros and a negative zero.
 */
#include "rtsp/NumberText.h"

#include <charconv>
#include <cmath>

size_t ParseDecimalPrefix(const char* text, size_t length, double& value) {
  if (!text) return 0;
  const char* begin = text;
  const char* end = text + length;
  // from_chars takes no leading '+'; RTSP texts may carry one ("Scale: +1.0").
  if (begin != end && *begin == '+') ++begin;
  if (begin != end && (*begin == '+' || *begin == '-') && begin != text) return 0;
  double parsed = 0;
  // Fixed format takes no exponent: "1e3" parses as 1 using one character.
  auto [ptr, ec] = std::from_chars(begin, end, parsed, std::chars_format::fixed);
  // Out-of-range numbers and infinities are rejected.
  if (ec != std::errc() || !std::isfinite(parsed)) return 0;
  value = parsed;
  // The count includes a leading '+': "+1.5x" returns 4.
  return static_cast<size_t>(ptr - text);
}

bool ParseDecimal(const char* text, size_t length, double& value) {
  double parsed = 0;
  if (length == 0 || ParseDecimalPrefix(text, length, parsed) != length) return false;
  value = parsed;
  return true;
}

std::string FormatDecimal(double value, int decimals) {
  char text[64];
  // E.g. 12.5 with 3 decimals writes "12.500" before trimming.
  auto [ptr, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  std::string result(text, ptr);
  if (result.find('.') != std::string::npos) {
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
  }
  // Small negatives round to "-0.000" and end here as "-0", printed as "0".
  if (result == "-0") result = "0";
  return result;
}
