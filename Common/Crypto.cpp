#include "Common/Crypto.h"

// RC4 exists in OpenSSL 3 only as the deprecated low-level calls (EVP_rc4
// needs the legacy provider, which would have to be loaded process-wide).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "Common/Base64.h"
#include "Common/CheckedMemory.h"
#include "Common/HexData.h"
#include "CommonL/Log.h"

namespace {

// A zero-filled block of the checked heap, freed with its owner.
class CheckedBytes {
 public:
  explicit CheckedBytes(long size) : m_p(static_cast<BYTE*>(Malloc(static_cast<unsigned long>(size), 1))) {}
  ~CheckedBytes() {
    if (m_p) Free(m_p);
  }
  CheckedBytes(const CheckedBytes&) = delete;
  CheckedBytes& operator=(const CheckedBytes&) = delete;
  BYTE* get() const { return m_p; }

 private:
  BYTE* m_p;
};

// RC4 keyed with the 16-byte MD5 digest of the pass phrase, started afresh
// for every call, so the same call encrypts and decrypts.
void RC4WithPassPhrase(const CString& passPhrase, const BYTE* in, BYTE* out, long n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!EVP_Digest(static_cast<LPCTSTR>(passPhrase), passPhrase.GetLength(), digest, &digestLength, EVP_md5(),
                  nullptr) ||
      digestLength != 16) {
    // Without a key nothing may pass through: the output stays zero-filled.
    LOG_ERROR("MD5 digest is not available");
    memset(out, 0, n);
    return;
  }
  RC4_KEY key;
  RC4_set_key(&key, 16, digest);
  RC4(&key, n, in, out);
  OPENSSL_cleanse(&key, sizeof key);
  OPENSSL_cleanse(digest, sizeof digest);
}

bool HasTag(const CString& tag, const char* expected) { return strcmp(tag, expected) == 0; }

}  // namespace

CString CCrypto::Encrypt(CString text, CString passPhrase, int base64) {
  const long length = text.GetLength();
  CheckedBytes cipher(length + 1);
  if (!cipher.get()) return CString();
  RC4WithPassPhrase(passPhrase, reinterpret_cast<const BYTE*>(static_cast<LPCTSTR>(text)), cipher.get(), length);
  if (!base64) return Data2Hex(cipher.get(), length, 0);
  CString result(ENCRYPT_B64_V0);
  if (length > 0) {
    CBase64 encoder;
    encoder.Encode(cipher.get(), static_cast<DWORD>(length), 0);
    result += reinterpret_cast<const char*>(encoder.EncodedMessage());
  }
  return result;
}

CString CCrypto::Decrypt(CString text, CString passPhrase) {
  const long length = text.GetLength();
  CheckedBytes input(length + 1);
  CheckedBytes output(length + 1);
  if (!input.get() || !output.get()) return CString();

  // A text too short for a tag is raw cipher bytes as a whole; a longer one
  // loses its first 7 characters whatever they are.
  const char* rest = text;
  long restLength = length;
  long n = 0;
  if (length >= ENCRYPT_HEADER_LEN) {
    const CString tag = text.Left(ENCRYPT_HEADER_LEN);
    rest += ENCRYPT_HEADER_LEN;
    restLength -= ENCRYPT_HEADER_LEN;
    if (HasTag(tag, ENCRYPT_B64_V0)) {
      CBase64 decoder;
      decoder.Decode(reinterpret_cast<const BYTE*>(rest), static_cast<DWORD>(restLength));
      n = std::min<long>(decoder.GetDecodedLength(), length);
      if (n > 0) memcpy(input.get(), decoder.DecodedMessage(), n);
    } else if (HasTag(tag, ENCRYPT_V4) || HasTag(tag, ENCRYPT_V3)) {
      n = Hex2Data(rest, input.get());
    } else if (HasTag(tag, ENCRYPT_ST)) {
      Hex2Data(rest, input.get());
      CString plain(reinterpret_cast<const char*>(input.get()));
      if (!plain.IsEmpty()) return plain;
    }
  }
  if (n <= 0) {
    memcpy(input.get(), rest, restLength);
    n = restLength;
  }
  RC4WithPassPhrase(passPhrase, input.get(), output.get(), n);
  return CString(reinterpret_cast<const char*>(output.get()));
}

long CCrypto::Hex2Data(const char* hex, unsigned char* out) {
  if (!out) {
    QUORL_IGNORED_ASSERT();
    return 0;
  }
  return ::Hex2Data(hex, out);
}

CString CCrypto::Data2Hex(unsigned char* data, long length, int tagFlag) {
  static const char kDigits[] = "0123456789ABCDEF";
  CString result(tagFlag ? ENCRYPT_ST : ENCRYPT_V4);
  if (length <= 0) return result;
  if (!data || length > (INT_MAX - ENCRYPT_HEADER_LEN) / 2) {
    QUORL_IGNORED_ASSERT();
    return result;
  }
  char* out = result.GetBufferSetLength(ENCRYPT_HEADER_LEN + 2 * static_cast<int>(length)) + ENCRYPT_HEADER_LEN;
  for (long i = 0; i < length; ++i) {
    *out++ = kDigits[data[i] >> 4];
    *out++ = kDigits[data[i] & 0x0F];
  }
  return result;
}
