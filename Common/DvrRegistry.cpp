/*
 * Reads and writes the values of keys picked by row of m_lpszSubKey, in CRegistryBase's text form,
 * where each value carries a type prefix. Reads fetch that text with ReadValueText, sort it by
 * prefix with SplitRegistryValue, and turn it into a CString. Writes build the prefixed text and
 * hand it to WriteValueText. On channel keys (rows 1 to 256), the IPCameraPassword value is
 * scrambled with ROT14Encode on write and unscrambled on read. Encrypted values go through CCrypto
 * as hex bytes, and CheckKey asks the database through a stored procedure.
 */
#include "Common/DvrRegistry.h"

#include <cstring>

#include "Common/Base64.h"
#include "Common/Crypto.h"
#include "Common/RegistryHex.h"
#include "Common/RegistrySQL.h"
#include "Common/RegistryValueText.h"
#include "Common/Rot14.h"
#include "CommonL/Log.h"

namespace {

const char kCameraPassword[] = "IPCameraPassword";
const char kScrambledPrefix[] = "[V2]";
// Rows 1 to this number set m_bChannelKey, which turns on password scrambling for the key.
const int kLastChannelKeyRow = 256;

// Encodes all GetLength() bytes, so embedded NULs are kept, and returns the Base64 text.
CString Base64Text(const CString& bytes) {
  CBase64 base64;
  base64.Encode(reinterpret_cast<const BYTE*>(static_cast<const char*>(bytes)), DWORD(bytes.GetLength()), 0);
  return CString(reinterpret_cast<const char*>(base64.EncodedMessage()));
}

// Compares lengths first, then the bytes, so a value that has the default as its prefix does not
// count as equal.
bool SameBytes(const CString& a, const char* b) {
  CString other(b);
  return a.GetLength() == other.GetLength() && memcmp(a, other, size_t(a.GetLength())) == 0;
}

}  // namespace

// Row n is camera channel n for n from 1 to 264.
const RegistryKeyTable CDvrRegistry::m_lpszSubKey(314, 1, {
    {0, "Quorl DVR\\"},
    {265, "Quorl DVR\\COMSettings\\"},
    {266, "Quorl DVR\\LiveLayouts\\"},
    {267, "Quorl DVR\\POSSettings\\"},
    {268, "Quorl DVR\\OffsiteAlarmSettings\\"},
    {269, "Quorl DVR\\Sequencer\\"},
    {270, "Quorl DVR\\IPPorts\\"},
    {271, "Quorl DVR\\Destinations\\"},
    {272, "Quorl DVR\\OSDSettings\\"},
    {273, "Quorl DVR\\CustomHelp\\"},
    {274, "Quorl DVR\\POSEmulator\\"},
    {275, "Quorl DVR\\POSCollector\\"},
    {276, "Quorl DVR\\POSEmail\\"},
    {277, "Quorl DVR\\VFSMountPoints\\"},
    {278, "Quorl DVR\\VFSMountPoints\\Subscriptions\\"},
    {279, "Quorl DVR\\MotionAlarmClients\\"},
    {280, "Quorl DVR\\MonitorOut\\"},
    {281, "Quorl DVR\\Migration\\"},
    {282, "Quorl DVR\\ZoomFactors\\"},
    {283, "Quorl DVR\\Sequencer\\Monitor0\\"},
    {284, "Quorl DVR\\Sequencer\\Monitor1\\"},
    {285, "Quorl POS\\"},
    {286, "Quorl Health Monitor\\"},
    {287, "Quorl Health Monitor\\DVR\\"},
    {288, "Quorl Health Monitor\\Users\\"},
    {289, "Quorl Health Monitor\\Email\\"},
    {290, "Quorl DVR\\AnalogOutMultiplexer\\"},
    {291, "TimeSync\\"},
    {292, "Quorl Viewer\\"},
    {293, "Quorl Viewer\\Streams\\"},
    {294, "Quorl Viewer\\Monitors\\"},
    {295, "Quorl DVR\\Arecont\\"},
    {296, "Quorl DVR\\InputDevice\\"},
    {297, "Quorl NVR\\"},
    {298, "Quorl NVR\\Client\\"},
    {299, "Quorl Client\\"},
    {300, "Quorl DVR\\AllAlarmClients\\"},
    {301, "Quorl DVR\\ONVIFTempSettings\\"},
    {302, "Quorl DVR\\KRVTempSettings\\"},
    {303, "Quorl DVR\\DIO\\"},
    {304, "ExternalAnalytics\\"},
    {305, "Quorl DVR\\ActiveDirectory\\"},
    {306, "Quorl DVR\\RodiZoro\\"},
    {307, "Quorl DVR\\DBConnection\\"},
    {308, "Quorl DVR\\SUP\\"},
    {309, "Quorl DVR\\ArchiveSchedule\\"},
    {310, "Quorl DVR\\ArchiveTempDir\\"},
    {311, "Languages\\"},
    {312, "Quorl DVR\\UserPWsUpdate\\"},
    {313, "Quorl Update\\"},
});

// m_bChannelKey is 1 only for rows 1 to 256: row 3 gives 1, rows 0 and 265 give 0.
CDvrRegistry::CDvrRegistry(int keyIndex, DWORD options, HKEY root)
    : CRegistryBase(KeyName(keyIndex), options, root),
      m_bChannelKey(keyIndex >= 1 && keyIndex <= kLastChannelKeyRow ? 1 : 0) {}

CString CDvrRegistry::KeyName(int keyIndex) { return CString(m_lpszSubKey[keyIndex]); }

// Opens the row's key name with subPath appended; securityAttributes is not used, and options and
// access go to OpenPath.
int CDvrRegistry::ChangeNode(int keyIndex, LPSECURITY_ATTRIBUTES securityAttributes, CString subPath,
                             DWORD options, DWORD access) {
  return OpenPath(KeyName(keyIndex) + subPath, options, access);
}

// securityAttributes and hKey are not used; the path opens as given.
int CDvrRegistry::ChangeNode(const char* path, LPSECURITY_ATTRIBUTES securityAttributes, DWORD options,
                             DWORD access, HKEY hKey) {
  return OpenPath(path, options, access);
}

int CDvrRegistry::ChangeNode2(const char* path, LPSECURITY_ATTRIBUTES securityAttributes, DWORD options,
                              DWORD access, HKEY hKey) {
  return OpenPath(path, options, access);
}

int CDvrRegistry::OpenNode(const char* path, DWORD options, DWORD access) { return OpenPath(path, options, access); }

// An exact, case-sensitive match, true only on a channel key; a null name gives false.
bool CDvrRegistry::IsCameraPassword(const char* name) const {
  return m_bChannelKey && name && strcmp(name, kCameraPassword) == 0;
}

// The default is passed as typed text, so a missing value reads like a stored one; -1 becomes the
// text "-1" and comes back as 0xFFFFFFFF.
DWORD CDvrRegistry::ReadIntValue(const char* name, int defaultValue) {
  CString typedDefault;
  typedDefault.Format("%s%d", kRegPrefixDword, defaultValue);
  return ValueAsNumber(name, ReadValueText(name, typedDefault, "ReadIntValue"), true, DWORD(defaultValue));
}

CString CDvrRegistry::ReadStringValue(const char* name, const char* defaultValue) {
  // A null default is treated as "" both in the typed default and in every fallback.
  const char* fallback = defaultValue ? defaultValue : "";
  CString text = ReadValueText(name, CString(kRegPrefixString) + fallback, "ReadStringValue");
  if (text.IsEmpty()) return CString(fallback);  // nothing read, logged already
  CString rest;
  CString value;
  // SplitRegistryValue names the form from the prefix and leaves the text after the prefix in
  // rest.
  switch (SplitRegistryValue(text, rest)) {
    // Comma-delimited hex is decoded to raw bytes and returned as they are.
    case RegValueForm::Binary:
      DecodeCommaDelimitedHexString(value, rest);
      return value;
    // The decoded bytes are returned as Base64, so their NULs survive as text.
    case RegValueForm::MultiString:
      DecodeCommaDelimitedHexString(value, rest);
      return Base64Text(value);
    case RegValueForm::Dword:
      return rest;
    case RegValueForm::String:
      // Only a camera password that starts with kScrambledPrefix is decoded; any other string
      // comes back unchanged.
      if (IsCameraPassword(name) && rest.Find(kScrambledPrefix) == 0) return ROT14Decode(rest);
      return rest;
    case RegValueForm::Unknown:
      break;
  }
  // An unrecognised prefix is logged and the default is returned.
  LOG_ERROR("ReadStringValue: key %s in %s wrong format", name, static_cast<const char*>(GetKeyPath()));
  return CString(fallback);
}

// A result equal to the default byte for byte is returned undecrypted; anything else is decrypted
// with ENCRYPT_HASH.
CString CDvrRegistry::ReadEncryptedStringValue(const char* name, const char* defaultValue) {
  CString value = ReadStringValue(name, defaultValue);
  if (SameBytes(value, defaultValue)) return value;
  CCrypto crypto;
  return crypto.Decrypt(value, CCrypto::ENCRYPT_HASH);
}

// Formatted as a signed int, so 0xFFFFFFFF is stored as -1, the same form ReadIntValue writes for
// its default.
LONG CDvrRegistry::WriteValue(const char* name, DWORD value) {
  CString typed;
  typed.Format("%s%d", kRegPrefixDword, static_cast<int>(value));
  return WriteValueText(name, typed, typed);
}

LONG CDvrRegistry::WriteValue(const char* name, CString text, int asHex) {
  // The scrambled text is what gets typed, and hex-encoded as well when asHex is set.
  if (IsCameraPassword(name)) {
    CString scrambled = ROT14Encode(text);
    // A password the scrambler cannot carry would be stored as "": keep the old one.
    if (scrambled.IsEmpty() && !text.IsEmpty()) return ERROR_BAD_COMMAND;
    text = scrambled;
  }
  CString typed(asHex ? kRegPrefixHex : kRegPrefixString);
  if (asHex) {
    CString bytes;
    EncodeCommaDelimitedHexString(bytes, text);
    typed += bytes;
  } else {
    typed += text;
  }
  return WriteValueText(name, typed, typed);
}

// The ciphertext is stored as hex bytes, so ReadStringValue gets it back through its Binary case
// before ReadEncryptedStringValue decrypts it.
LONG CDvrRegistry::WriteEncryptedStringValue(const char* name, const char* text) {
  CCrypto crypto;
  return WriteValue(name, crypto.Encrypt(text, CCrypto::ENCRYPT_HASH, 0), 1);
}

// Returns 1 only when the statement runs and its answer is exactly "1"; a failed statement also
// gives 0.
int CDvrRegistry::CheckKey(const char* name) {
  CString answer;
  if (!RunStatement("CheckKey", RegistryProcedureCall("sp_check_registry_key", {GetHiveName(), GetKeyPath(), name}),
                    &answer))
    return 0;
  return answer == "1" ? 1 : 0;
}
