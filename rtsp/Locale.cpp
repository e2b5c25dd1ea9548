/*
 * Each constructor and destructor only briefly holds c_lkLocale; nothing else changes.
 */
#include "rtsp/Locale.h"

CClassLocker Locale::c_lkLocale;

Locale::Locale(char const*, LocaleCategory) {
  CAutoLock lock(c_lkLocale, 1);
}

Locale::~Locale() {
  CAutoLock lock(c_lkLocale, 1);
}
