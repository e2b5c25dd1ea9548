#include "Common/ConfigFile.h"

#include <boost/program_options.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace po = boost::program_options;

namespace {

// program_options cuts every line at its first "#", which would truncate
// passwords. Comments are removed here instead, and the "#" left in values
// travel through the parser escaped.
const char kEscape = '\x01';
const char kEscapedHash = 'h';
const char kEscapedEscape = 'e';

std::string Escape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '#' || ch == kEscape) {
      out += kEscape;
      out += ch == '#' ? kEscapedHash : kEscapedEscape;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kEscape && i + 1 < text.size()) {
      out += text[++i] == kEscapedHash ? '#' : kEscape;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

std::string StripComment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

// The reason goes with the text: "can not read" alone reads as a missing file
// or a permission fault, also when the process has run out of descriptors.
[[noreturn]] void ThrowUnreadable(const std::string& path, int error) {
  throw ConfigFileUnreadable(std::string(po::reading_file(path.c_str()).what()) + ": " + strerror(error), error);
}

// Close-on-exec ("e"): no child the library starts meanwhile inherits it.
std::string ReadWhole(const std::string& path) {
  FILE* file = fopen(path.c_str(), "re");
  if (!file) ThrowUnreadable(path, errno);
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  int error = ferror(file) ? (errno ? errno : EIO) : 0;
  fclose(file);
  if (error) ThrowUnreadable(path, error);
  return text;
}

std::string ReadEscaped(const std::string& path) {
  std::istringstream file(ReadWhole(path));
  std::string text, line;
  while (std::getline(file, line)) text += Escape(StripComment(line)) + '\n';
  return text;
}

}  // namespace

std::vector<std::string> ReadFromConfigFile(const std::string& path,
                                            const std::vector<std::pair<std::string, std::string>>& keys) {
  po::options_description options;
  for (const auto& key : keys) {
    options.add_options()(Escape(key.first).c_str(), po::value<std::string>()->default_value(key.second));
  }
  std::istringstream text(ReadEscaped(path));
  po::variables_map values;
  po::store(po::parse_config_file(text, options, true), values);
  po::notify(values);

  std::vector<std::string> result;
  for (const auto& key : keys) {
    const po::variable_value& value = values[Escape(key.first)];
    result.push_back(value.defaulted() ? key.second : Unescape(value.as<std::string>()));
  }
  return result;
}
