#include "CommonL/ConnectionString.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

const char kMask[] = "*****";

bool IsSecretKey(const std::string& key) {
  size_t first = key.find_first_not_of(" \t");
  size_t last = key.find_last_not_of(" \t");
  if (first == std::string::npos) return false;
  std::string name = key.substr(first, last - first + 1);
  return strcasecmp(name.c_str(), "PWD") == 0 || strcasecmp(name.c_str(), "Password") == 0;
}

// The end of the value that starts at pos: past its closing brace for a
// braced value ("}}" stays inside), else at the next ";" or the end.
size_t ValueEnd(const std::string& text, size_t pos) {
  size_t valueStart = text.find_first_not_of(" \t", pos);
  if (valueStart != std::string::npos && text[valueStart] == '{') {
    for (size_t i = valueStart + 1; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
        continue;
      }
      size_t semicolon = text.find(';', i + 1);
      return semicolon == std::string::npos ? text.size() : semicolon;
    }
    return text.size();  // an unclosed brace runs to the end
  }
  size_t semicolon = text.find(';', pos);
  return semicolon == std::string::npos ? text.size() : semicolon;
}

}  // namespace

CString QuoteODBCValue(const char* value) {
  std::string quoted = "{";
  for (const char* p = value ? value : ""; *p; ++p) {
    quoted += *p;
    if (*p == '}') quoted += '}';
  }
  quoted += '}';
  return CString(quoted.c_str());
}

CString MaskConnectionStringSecrets(const char* connectionString) {
  std::string text = connectionString ? connectionString : "";
  std::string masked;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t equals = text.find('=', pos);
    size_t semicolon = text.find(';', pos);
    if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
      size_t end = semicolon == std::string::npos ? text.size() : semicolon + 1;
      masked += text.substr(pos, end - pos);
      pos = end;
      continue;
    }
    size_t end = ValueEnd(text, equals + 1);
    std::string key = text.substr(pos, equals - pos);
    masked += key + "=";
    masked += IsSecretKey(key) ? std::string(kMask) : text.substr(equals + 1, end - equals - 1);
    if (end < text.size()) masked += ';';
    pos = end + 1;
  }
  return CString(masked.c_str());
}
