// CDvrRegistry: the recorder's second registry class, a twin of CRegistry
// with a key table of its own. It returns CString values, accepts "string:"
// numbers, gives "hex(7):" values as Base64 text, keeps camera passwords of
// channel keys scrambled in the database, and stores values encrypted with
// CCrypto.
#pragma once

#include "Common/RegistryBase.h"
#include "Common/RegistryKeyTable.h"

// Registry permissions are not kept on this platform: nothing is granted.
class CPermGranter {
 public:
  int GrantKey(HKEY) { return 1; }
  int InitializeSuccess() const { return m_pSecurityAttributes != nullptr; }
  LPSECURITY_ATTRIBUTES SecureAttrs() const { return m_pSecurityAttributes; }

 private:
  LPSECURITY_ATTRIBUTES m_pSecurityAttributes = nullptr;
};

class CDvrRegistry : public CRegistryBase {
 public:
  // Rows 1 to 256 are channel keys (camera passwords there are scrambled).
  explicit CDvrRegistry(int keyIndex = 0, DWORD options = 0, HKEY root = HKEY_LOCAL_MACHINE);
  ~CDvrRegistry() override = default;

  int ChangeNode(int keyIndex, LPSECURITY_ATTRIBUTES securityAttributes, CString subPath, DWORD options,
                 DWORD access);
  int ChangeNode(const char* path, LPSECURITY_ATTRIBUTES securityAttributes, DWORD options, DWORD access,
                 HKEY hKey = nullptr);
  int ChangeNode2(const char* path, LPSECURITY_ATTRIBUTES securityAttributes, DWORD options, DWORD access,
                  HKEY hKey = nullptr);
  int OpenNode(const char* path, DWORD options, DWORD access);

  // The table row, "" outside 0 to 313.
  static CString KeyName(int keyIndex);

  DWORD ReadIntValue(const char* name, int defaultValue);
  CString ReadStringValue(const char* name, const char* defaultValue);
  // The stored text decrypted; the default, undecrypted, when nothing is stored.
  CString ReadEncryptedStringValue(const char* name, const char* defaultValue);

  using CRegistryBase::WriteValue;
  LONG WriteValue(const char* name, DWORD value);  // "dword:"
  // "string:", or with asHex the text's bytes as "hex:".
  LONG WriteValue(const char* name, CString text, int asHex);
  LONG WriteEncryptedStringValue(const char* name, const char* text);

  // 1 when the key holds a value of that name.
  int CheckKey(const char* name);

  // The index is not used: the current key is cleared.
  using CRegistryBase::ClearKey;
  int ClearKey(int keyIndex) { return ClearKey(); }

  int Flush() { return 1; }
  int AssignPermission() { return 1; }
  void AssignPermissionRecursive() {}
  int SetSecurity(const char* path, HKEY key) { return 1; }

  static const RegistryKeyTable m_lpszSubKey;

 private:
  bool IsCameraPassword(const char* name) const;

  CPermGranter m_oPermGranter;
  int m_bChannelKey = 0;
};
