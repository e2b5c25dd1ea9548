/*
 * Maps key-table rows to key paths and reads and writes typed registry values through
 * CRegistryBase. Reads pass their default already in typed text. StringValue then splits off the
 * type prefix and decodes the rest. Writes format the value with its type prefix and hand the
 * database form and the cache form to WriteValueText.
 */
#include "Common/Registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Common/PathSlashes.h"
#include "Common/RegistryHex.h"
#include "Common/RegistryValueText.h"
#include "CommonL/Log.h"

// Rows 3 to 266 are camera channels 1 to 264.
const RegistryKeyTable CRegistry::m_lpszSubKey(295, 3, {
    {0, "\\"},
    {1, "Quorl Update\\"},
    {2, "Quorl DVR\\"},
    {267, "Quorl DVR\\COMSettings\\"},
    {268, "Quorl DVR\\LiveLayouts\\"},
    {269, "Quorl DVR\\POSSettings\\"},
    {270, "Quorl DVR\\OffsiteAlarmSettings\\"},
    {271, "Quorl DVR\\Sequencer\\"},
    {272, "Quorl DVR\\IPPorts\\"},
    {273, "Quorl DVR\\Destinations\\"},
    {274, "Quorl DVR\\OSDSettings\\"},
    {275, "Quorl DVR\\CustomHelp\\"},
    {276, "Quorl DVR\\POSEmulator\\"},
    {277, "Quorl DVR\\POSCollector\\"},
    {278, "Quorl DVR\\POSEmail\\"},
    {279, "Quorl DVR\\VFSMountPoints\\"},
    {280, "Quorl DVR\\VFSMountPoints\\Subscriptions\\"},
    {281, "Quorl DVR\\MotionTriggerClients\\"},
    {282, "Quorl DVR\\MonitorOut\\"},
    {283, "Quorl POS\\"},
    {284, "Quorl Health Monitor\\"},
    {285, "Quorl Health Monitor\\DVR\\"},
    {286, "Quorl Health Monitor\\Users\\"},
    {287, "Quorl Health Monitor\\Email\\"},
    {288, "Quorl DVR\\AnalogOutMultiplexer\\"},
    {289, "Quorl DVR\\Migration\\"},
    {290, "TimeSync\\"},
    {291, "Quorl Viewer\\"},
    {292, "Quorl DVR\\Arecont\\"},
    {293, "Quorl DVR\\VATest\\"},
    {294, "Quorl DVR\\RodiZoro\\"},
});

CRegistry::CRegistry(int keyIndex, DWORD access, HKEY root) : CRegistryBase(KeyName(keyIndex), 0, root) {}

CRegistry::CRegistry(const char* keyPath, DWORD access, HKEY root) : CRegistryBase(keyPath, 0, root) {}

CString CRegistry::KeyName(int keyIndex) {
  CString row(m_lpszSubKey[keyIndex]);
  // Adds the backslash only when it is missing: row 2 gives "Quorl DVR\", and row 0 stays "\".
  AppendRegistryBackslash(row);
  return row;
}

int CRegistry::ChangeNode(int keyIndex, LPSECURITY_ATTRIBUTES securityAttributes, const char* subPath,
                          DWORD options, DWORD access) {
  // A null subPath opens the row's own key, and securityAttributes is ignored. For example, row
  // 267 with "Port1" opens "Quorl DVR\COMSettings\Port1".
  return OpenPath(KeyName(keyIndex) + (subPath ? subPath : ""), options, access);
}

int CRegistry::ChangeNode(const char* path, LPSECURITY_ATTRIBUTES securityAttributes, DWORD options, DWORD access,
                          HKEY hKey) {
  return OpenPath(path, options, access);
}

DWORD CRegistry::ReadIntValue(const char* name, DWORD defaultValue) {
  CString typedDefault;
  typedDefault.Format("%s%lu", kRegPrefixDword, static_cast<unsigned long>(defaultValue));
  // ReadValueText gets the default in stored form (the dword prefix and the number), and
  // ValueAsNumber gets the plain default again.
  return ValueAsNumber(name, ReadValueText(name, typedDefault, "ReadIntValue"), false, defaultValue);
}

CString CRegistry::StringValue(const char* name, const char* defaultValue) {
  CString text = ReadValueText(name, CString(kRegPrefixString) + defaultValue, "ReadStringValue");
  if (text.IsEmpty()) return CString(defaultValue);  // nothing read, logged already
  CString rest;
  CString value;
  // Binary and multi-string values hold comma-separated hex, which is decoded to text. String and
  // dword forms give the text after the prefix unchanged.
  switch (SplitRegistryValue(text, rest)) {
    case RegValueForm::Binary:
    case RegValueForm::MultiString:
      DecodeCommaDelimitedHexString(value, rest);
      return value;
    case RegValueForm::String:
    case RegValueForm::Dword:
      return rest;
    case RegValueForm::Unknown:
      break;
  }
  LOG_ERROR("ReadStringValue: wrong format key:%s in %s", name, static_cast<const char*>(GetKeyPath()));
  return CString(defaultValue);
}

DWORD CRegistry::ReadStringValue(const char* name, const char* defaultValue, char* buffer, DWORD size) {
  CString value = StringValue(name, defaultValue ? defaultValue : "");
  if (buffer && size > 0) {
    // Writes a NUL after at most size - 1 bytes, but the result counts the whole value: "abc" with
    // size 2 writes "a" and returns 4.
    size_t copied = std::min(size_t(value.GetLength()), size_t(size) - 1);
    memcpy(buffer, static_cast<const char*>(value), copied);
    buffer[copied] = '\0';
  }
  return DWORD(value.GetLength()) + 1;
}

CString CRegistry::ReadVStringValue(const char* name, const char* defaultValue) {
  DWORD length = ReadStringValue(name, defaultValue, nullptr, 0);
  // The first call asks only for the length. A length of 1 means an empty value, which gives the
  // default instead.
  if (length <= 1) return CString(defaultValue);
  std::vector<char> buffer(length, '\0');
  // The second read fills a buffer of exactly that length, so a value that grew in between is cut
  // to fit.
  ReadStringValue(name, defaultValue, buffer.data(), length);
  return CString(buffer.data());
}

LONG CRegistry::WriteValue(const char* name, DWORD value) {
  // The database gets the unsigned number, the cache the signed one (as the
  // recorder's other programs do); both read back as the same 32 bits.
  CString stored;
  CString cached;
  stored.Format("%s%lu", kRegPrefixDword, static_cast<unsigned long>(value));
  // For 4294967295 the database gets that number and the cache gets -1.
  cached.Format("%s%d", kRegPrefixDword, static_cast<int>(value));
  return WriteValueText(name, stored, cached);
}

LONG CRegistry::WriteValue(const char* name, const char* text) {
  // A null text is written as an empty string, with the same typed text going to the database and
  // the cache.
  CString typed = CString(kRegPrefixString) + (text ? text : "");
  return WriteValueText(name, typed, typed);
}

int CRegistry::ClearKey(int keyIndex) {
  // The open key is closed before the path changes, so the base ClearKey acts on the new row's
  // path.
  CloseKey();
  SetKeyPath(KeyName(keyIndex));
  return ClearKey();
}
