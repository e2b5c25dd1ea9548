// The AES block objects of relayed connections. Each whole 16-byte block goes
// through AES on its own (no chaining, no padding), so a payload keeps its
// length; the 0 to 15 tail bytes go through a byte substitution table that
// the other end of the relay undoes with the inverse table.
#pragma once

#include <cryptopp/aes.h>

#include <array>

#include "CommonL/WinTypes.h"

template <class CIPHER>
class QuorlBlockCipher {
 public:
  // A key AES refuses (null, or not 16, 24 or 32 bytes) is logged and leaves
  // the object unkeyed: it then turns every byte it processes into 0 rather
  // than let the bytes pass unencrypted.
  QuorlBlockCipher(const unsigned char* key, unsigned long keyLength, const BYTE* tailTable);

  BOOL IsKeyed() const { return m_bKeyed; }
  void ProcessString(unsigned char* data, unsigned long length) { ProcessString(data, data, length); }
  void ProcessString(unsigned char* output, const unsigned char* input, unsigned long length);

 private:
  CIPHER m_cipher;
  const BYTE* m_pTailTable;
  BOOL m_bKeyed = FALSE;
};

class QuorlEncryption : public QuorlBlockCipher<CryptoPP::AES::Encryption> {
 public:
  QuorlEncryption(const unsigned char* key, unsigned long keyLength)
      : QuorlBlockCipher(key, keyLength, _encrypt_dictionary.data()) {}
  // Part of the relay protocol: both ends of a connection use this pair.
  static const std::array<BYTE, 256> _encrypt_dictionary;
};

class QuorlDecryption : public QuorlBlockCipher<CryptoPP::AES::Decryption> {
 public:
  QuorlDecryption(const unsigned char* key, unsigned long keyLength)
      : QuorlBlockCipher(key, keyLength, _decrypt_dictionary.data()) {}
  // The inverse of QuorlEncryption::_encrypt_dictionary.
  static const std::array<BYTE, 256> _decrypt_dictionary;
};
