#include "Common/Rc4Crypto.h"

// The low-level RC4 calls are deprecated in OpenSSL 3 but, unlike EVP_rc4,
// need no legacy provider loaded into the whole process.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <vector>

#include "Common/HexData.h"
#include "CommonL/Log.h"

CString RC4Crypto(CString data, CString key) {
  if (key.IsEmpty()) {
    // The key schedule needs at least one key byte.
    LOG_ERROR("RC4Crypto: empty key");
    return CString();
  }
  std::vector<BYTE> bytes(static_cast<size_t>(data.GetLength()) + 1, 0);
  long count = Hex2Data(data, bytes.data());

  std::vector<BYTE> stream(static_cast<size_t>(count), 0);
  RC4_KEY schedule;
  RC4_set_key(&schedule, key.GetLength(), reinterpret_cast<const unsigned char*>(static_cast<LPCTSTR>(key)));
  RC4(&schedule, stream.size(), stream.data(), stream.data());  // zeros in, key stream out

  for (long i = 0; i < count; ++i) {
    if (bytes[i] != stream[i]) bytes[i] ^= stream[i];
  }
  return CString(reinterpret_cast<const char*>(bytes.data()));
}
