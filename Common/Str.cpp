#include "Common/Str.h"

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
