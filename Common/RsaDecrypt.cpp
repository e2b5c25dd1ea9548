#include "Common/RsaDecrypt.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <memory>
#include <mutex>

#include "CommonL/Log.h"

namespace {

// A library context of our own: the host process's default context, and the
// providers loaded into it, stay as the host set them up.
OSSL_LIB_CTX* LibraryContext() {
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
    if (created && !OSSL_PROVIDER_load(created, "default")) {
      OSSL_LIB_CTX_free(created);
      created = nullptr;
    }
    return created;
  }();
  return context;
}

// Failures leave OpenSSL's per-thread error queue as it was found: empty for
// whatever else in the process uses OpenSSL on this thread.
struct ClearErrorsOnExit {
  ~ClearErrorsOnExit() { ERR_clear_error(); }
};

// The key has no pass phrase: never ask for one.
int NoPassPhrase(char*, int, int, void*) { return 0; }

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> ReadRsaPrivateKey(const std::vector<unsigned char>& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio || !LibraryContext()) return nullptr;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, NoPassPhrase, nullptr, LibraryContext(), nullptr));
  if (key && !EVP_PKEY_is_a(key.get(), "RSA")) key.reset();
  return key;
}

}  // namespace

std::vector<unsigned char> openssl_evp_decode(const std::string& text) {
  ClearErrorsOnExit clearErrors;
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  if (bytes.empty()) return bytes;
  int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) {
    LOG_ERROR("openssl_evp_decode: the text of %zu characters is not Base64", text.size());
    return {};
  }
  bytes.resize(static_cast<size_t>(length));
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = 1; i <= 2 && i <= text.size() && text[text.size() - i] == '=' && !bytes.empty(); ++i)
    bytes.pop_back();
  return bytes;
}

bool Decrypt(const std::vector<unsigned char>& privateKey, const std::vector<unsigned char>& ciphertext,
             std::string& text) {
  ClearErrorsOnExit clearErrors;
  std::unique_ptr<EVP_PKEY, PkeyFree> key = ReadRsaPrivateKey(privateKey);
  if (!key) return false;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_from_pkey(LibraryContext(), key.get(), nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0)
    return false;
  // Where OpenSSL answers bad padding with random text instead of an error,
  // ask for the error: a wrong key or ciphertext must read as a failure.
  EVP_PKEY_CTX_ctrl_str(context.get(), "rsa_pkcs1_implicit_rejection", "0");
  size_t length = 0;
  if (EVP_PKEY_decrypt(context.get(), nullptr, &length, ciphertext.data(), ciphertext.size()) <= 0) return false;
  std::vector<unsigned char> plain(length);
  if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, ciphertext.data(), ciphertext.size()) <= 0)
    return false;
  text.assign(reinterpret_cast<const char*>(plain.data()), length);
  return true;
}
