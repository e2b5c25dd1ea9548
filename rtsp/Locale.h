// Kept for callers that bracket number formatting with a Locale: it switches
// nothing. Numbers of RTSP and SDP text go through NumberText.h, which does not
// depend on the process's locale at all.
#pragma once

#include "CommonL/Locks.h"

enum LocaleCategory { All, Numeric };

class Locale {
 public:
  explicit Locale(char const* newLocale, LocaleCategory category = All);
  virtual ~Locale();

  static CClassLocker c_lkLocale;
};
