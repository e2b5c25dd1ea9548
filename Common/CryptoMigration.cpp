// Encrypted registry values written by older recorders: older scheme tags,
// or the machine's adapter address as pass phrase.
#include <cstring>

#include "Common/Crypto.h"
#include "Common/DvrRegistry.h"
#include "Common/MacAddress.h"

namespace {

bool HasTag(const CString& text, const char* tag) { return strncmp(text, tag, CCrypto::ENCRYPT_HEADER_LEN) == 0; }

// A wrong pass phrase yields random bytes; writing those back would destroy
// the stored value for good.
bool IsPrintableText(const CString& text) {
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.GetLength(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x20 || ch > 0x7E) return false;
  }
  return true;
}

}  // namespace

CString CCrypto::DecryptAndMigrateKey(CDvrRegistry* registry, const char* valueName, const char* defaultValue) {
  if (!registry || !registry->CheckKey(valueName)) return CString(defaultValue);
  CString stored = registry->ReadStringValue(valueName, defaultValue);
  if (stored.IsEmpty()) return stored;
  bool tagged = stored.GetLength() >= ENCRYPT_HEADER_LEN;
  bool current = tagged && HasTag(stored, ENCRYPT_V4);
  bool legacyTag = tagged && (HasTag(stored, ENCRYPT_V3) || HasTag(stored, ENCRYPT_V2));
  CString passPhrase = current || legacyTag ? CString(ENCRYPT_HASH) : GetMacAddress(0);
  CString plain = Decrypt(stored, passPhrase);
  if (!current && IsPrintableText(plain)) registry->WriteValue(valueName, Encrypt(plain, ENCRYPT_HASH, 0), 1);
  return plain;
}
