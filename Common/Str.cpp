#include "Common/Str.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace str {

template <typename CharT>
std::basic_string<CharT> Replace(const std::basic_string<CharT>& text, const std::basic_string<CharT>& from,
                                 const std::basic_string<CharT>& to) {
  std::basic_string<CharT> result = text;
  if (from.empty()) return result;  // every position would match, for ever
  for (size_t at = result.find(from); at != result.npos; at = result.find(from, at + to.size()))
    result.replace(at, from.size(), to);
  return result;
}

template std::string Replace<char>(const std::string&, const std::string&, const std::string&);

}  // namespace str

CString GetIdleMessage() { return "Idle"; }

CString GetIndexFileNameFromMJPGFileName(const CString& path) {
  int slash = path.ReverseFind('/');
  if (slash <= 0) return CString();
  CString result = path.Left(slash) + "/" + "Index" + path.Mid(slash);
  int dot = result.ReverseFind('.');
  if (dot > 0) result = result.Left(dot) + ".Idx";
  return result;
}

namespace str {

namespace {
const size_t kFormatFirstSize = 1024;
const size_t kFormatMaxSize = 2097152;
}  // namespace

template <>
std::string Format<char>(const char* format, ...) {
  if (format == nullptr) return std::string();
  char local[kFormatFirstSize];
  std::vector<char> heap;
  char* buffer = local;
  size_t size = sizeof local;
  for (;;) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < size) return std::string(buffer, static_cast<size_t>(n));
    size = n < 0 ? size * 2 : static_cast<size_t>(n) + 1;
    if (size > kFormatMaxSize) return format;
    heap.resize(size);
    buffer = heap.data();
  }
}

}  // namespace str
