// Static helpers of the common library. This header holds the names of the
// recorder's configuration file.
#pragma once

#include <string>

class Tool {
 public:
  static const char* const INIFILE;     // "config.ini"
  static const char* const INIFILEBAK;  // "config.bak"

  // The recorder's configuration directory, with its trailing "/"; the
  // backup lives in the same directory.
  static std::string GetConfigPath();
  static std::string GetConfigBakPath();
  static std::string GetConfigFullName();
  static std::string GetConfigbakFullName();
};
