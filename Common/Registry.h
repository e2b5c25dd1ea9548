// CRegistry: one registry key of the recorder's settings, picked from the
// built-in key table or given as a path, whose values are read and written
// as typed text in the settings database through the memcached cache.
//
//   CRegistry registry(2, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
//   registry.ChangeNode("SOFTWARE\\DRX Tech\\ExternalAnalytics", nullptr, 0, KEY_ALL_ACCESS);
//   DWORD port = registry.ReadIntValue("VAServerPort", 33801);
//
// Reads give the caller's default on any failure; writes answer 0 or 22.
#pragma once

#include "Common/RegistryBase.h"
#include "Common/RegistryKeyTable.h"

class CRegistry : public CRegistryBase {
 public:
  // The access argument is not used: keys are opened with KEY_READ.
  explicit CRegistry(int keyIndex = 2, DWORD access = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
  CRegistry(const char* keyPath, DWORD access, HKEY root);
  ~CRegistry() override = default;

  // The key-table row keyIndex followed by subPath. 1 when the key exists.
  int ChangeNode(int keyIndex, LPSECURITY_ATTRIBUTES securityAttributes, const char* subPath, DWORD options,
                 DWORD access);
  // An absolute path such as "SOFTWARE\\DRX Tech\\Quorl DVR\\Channel1"; hKey is not used.
  int ChangeNode(const char* path, LPSECURITY_ATTRIBUTES securityAttributes, DWORD options, DWORD access,
                 HKEY hKey = nullptr);

  // The table row, "" outside 0 to 294.
  static CString KeyName(int keyIndex);

  DWORD ReadIntValue(const char* name, DWORD defaultValue);
  // The value (or the default) with its NUL into buffer, cut to size bytes in
  // all; the result is the value's length + 1. A null buffer asks for the length.
  DWORD ReadStringValue(const char* name, const char* defaultValue, char* buffer, DWORD size);
  CString ReadVStringValue(const char* name, const char* defaultValue);

  using CRegistryBase::WriteValue;
  LONG WriteValue(const char* name, DWORD value);        // "dword:"
  LONG WriteValue(const char* name, const char* text);   // "string:"

  // Moves to the table row keyIndex, then clears that key.
  using CRegistryBase::ClearKey;
  int ClearKey(int keyIndex);

  void Flush() {}
  int AssignPermission(int, int) { return 1; }

  static const RegistryKeyTable m_lpszSubKey;

 private:
  CString StringValue(const char* name, const char* defaultValue);
};
