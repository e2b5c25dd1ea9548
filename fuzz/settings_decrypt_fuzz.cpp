// Encrypted settings values in every tagged form ("DRXB640", "DRXHEX4",
// "DRX-HEX", "DRXHEXT", "DRXTECH") as the registry, files and requests hold
// them; the first byte picks the tag so every form is reached at once. The
// rest, encrypted in both forms the library writes, must decrypt to itself.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Crypto.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kTags[] = {"DRXB640", "DRXHEX4", "DRX-HEX", "DRXHEXT", "DRXTECH", ""};
  if (size < 1) return 0;
  std::string body = quorl_fuzz::Text(data + 1, size - 1);
  body.resize(strlen(body.c_str()));
  CString text(kTags[data[0] % (sizeof kTags / sizeof kTags[0])]);
  text += body.c_str();
  CCrypto crypto;
  crypto.Decrypt(text, CCrypto::ENCRYPT_HASH);
  // Hex2Data writes one byte per two digits (and one for an odd last digit).
  std::vector<unsigned char> bytes(body.size() / 2 + 2, 0);
  crypto.Hex2Data(body.c_str(), bytes.data());
  for (int base64 : {0, 1}) {
    CString cipher = crypto.Encrypt(body.c_str(), "pass phrase", base64);
    if (std::string(crypto.Decrypt(cipher, "pass phrase")) != body) abort();
  }
  return 0;
}
