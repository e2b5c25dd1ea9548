// String helpers of the common utility unit: free functions only.
#pragma once

#include <string>

#include "CommonL/CString.h"

namespace str {

// Every occurrence of from, left to right; the inserted text is not searched
// again. An empty from leaves the text unchanged.
template <typename CharT>
std::basic_string<CharT> Replace(const std::basic_string<CharT>& text, const std::basic_string<CharT>& from,
                                 const std::basic_string<CharT>& to);

}  // namespace str

CString GetIdleMessage();

// dir/name.ext -> dir/Index/name.Idx; "" when there is no "/" after the first character.
CString GetIndexFileNameFromMJPGFileName(const CString& path);

namespace str {

// printf into a standard string. A result that needs more than 2 MiB is not
// formatted: the format text itself comes back.
template <typename CharT>
std::basic_string<CharT> Format(const CharT* format, ...);

template <>
std::string Format<char>(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace str
