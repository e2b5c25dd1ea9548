/*
 * Reads typed registry text: the prefix picks the value's form and is split off, and the number
 * after "dword:" is read as signed decimal and kept to 32 bits.
 */
#include "Common/RegistryValueText.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool StartsWith(const CString& text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

RegValueForm SplitRegistryValue(const CString& text, CString& rest) {
  static const struct {
    const char* prefix;
    RegValueForm form;
  } kForms[] = {{kRegPrefixHex, RegValueForm::Binary},
                {kRegPrefixString, RegValueForm::String},
                {kRegPrefixMultiString, RegValueForm::MultiString},
                {kRegPrefixDword, RegValueForm::Dword}};
  for (const auto& form : kForms) {
    // The first prefix the text starts with wins; with none, rest is emptied and the form is
    // Unknown.
    if (StartsWith(text, form.prefix)) {
      rest = text.Mid(int(strlen(form.prefix)));
      return form.form;
    }
  }
  rest.Empty();
  return RegValueForm::Unknown;
}

bool ParseRegistryNumber(const char* digits, DWORD& value) {
  const char* first = digits[0] == '-' ? digits + 1 : digits;
  // Empty text and a lone "-" both fail here, since the first character checked is then the
  // terminating NUL.
  if (!isdigit(static_cast<unsigned char>(*first))) return false;
  // The negative reading wraps, so "-1" gives 4294967295.
  value = static_cast<DWORD>(strtol(digits, nullptr, 10));
  return true;
}
