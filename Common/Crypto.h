// Encryption of settings values and request payloads. A cipher text is a
// 7-character tag that names its form, followed by the encoded bytes; every
// encrypting form is RC4 keyed with the MD5 digest of a pass phrase.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

class CDvrRegistry;

class CCrypto {
 public:
  static constexpr const char* ENCRYPT_B64_V0 = "DRXB640";  // RC4 bytes in Base64
  static constexpr const char* ENCRYPT_V4 = "DRXHEX4";      // RC4 bytes in upper-case hexadecimal
  static constexpr const char* ENCRYPT_V3 = "DRX-HEX";      // legacy, read like ENCRYPT_V4
  static constexpr const char* ENCRYPT_ST = "DRXHEXT";      // the plain text in hexadecimal
  static constexpr const char* ENCRYPT_V2 = "DRXTECH";      // legacy, raw RC4 bytes
  static constexpr int ENCRYPT_HEADER_LEN = 7;
  // The system's pass phrase. Values already stored in the registry and the
  // encrypted requests the recorder's server reads were made with it, so it
  // cannot change without breaking both.
  static constexpr const char* ENCRYPT_HASH = "NEP-WARDO";

  virtual ~CCrypto() = default;

  // "DRXB640" + Base64 when base64 is non-zero, else "DRXHEX4" + hexadecimal.
  // An empty text gives the bare tag; only an exhausted heap gives "".
  CString Encrypt(CString text, CString passPhrase, int base64);
  // Never fails: a wrong pass phrase or a damaged text decrypts to a wrong
  // (possibly shortened) text. The result ends at the first zero byte.
  CString Decrypt(CString text, CString passPhrase);

  // Bytes ADDED to a zero-filled out; see Common/HexData.h.
  long Hex2Data(const char* hex, unsigned char* out);
  // "DRXHEXT" (tagFlag non-zero) or "DRXHEX4", then two upper-case digits per byte.
  CString Data2Hex(unsigned char* data, long length, int tagFlag);

  // The plain text of an encrypted registry value in any of its forms; a
  // legacy form is rewritten as "DRXHEX4" under ENCRYPT_HASH. An absent value
  // gives the default; a decryption that is not printable text is returned
  // but never written back.
  CString DecryptAndMigrateKey(CDvrRegistry* registry, const char* valueName, const char* defaultValue);
};
