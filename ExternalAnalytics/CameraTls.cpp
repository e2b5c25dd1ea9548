#include "ExternalAnalytics/CameraTls.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "CommonL/Log.h"

namespace {

const char kCipherSuites[] = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

// What the verification needs of the policy, owned by the context.
struct Pin {
  std::string host;
  std::string sha256;  // normalised: upper-case hexadecimal digits only
};

std::string NormalisedFingerprint(const char* text) {
  std::string digits;
  for (const char* p = text; *p; ++p)
    if (isxdigit(static_cast<unsigned char>(*p))) digits += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return digits;
}

void FreePin(void*, void* pin, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Pin*>(pin); }

int PinIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreePin);
  return index;
}

// The chain and name first; a pinned fingerprint stands in for them.
int VerifyCamera(X509_STORE_CTX* store, void*) {
  if (X509_verify_cert(store) == 1) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const Pin* pin = ssl ? static_cast<const Pin*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), PinIndex())) : nullptr;
  CString fingerprint = CertificateSha256(X509_STORE_CTX_get0_cert(store));
  if (pin && !pin->sha256.empty() && pin->sha256 == NormalisedFingerprint(fingerprint)) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  LOG_ERROR("Camera %s refused: its certificate cannot be verified (%s); SHA-256 fingerprint %s",
            pin ? pin->host.c_str() : "", X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)),
            static_cast<const char*>(fingerprint));
  return 0;
}

// Every regular file of the folder; files that hold no certificate add nothing.
void LoadFolder(X509_STORE* store, const CString& folder) {
  if (folder.IsEmpty()) return;
  DIR* directory = opendir(folder);
  if (!directory) return;
  while (dirent* entry = readdir(directory)) {
    std::string path = std::string(static_cast<const char*>(folder)) + "/" + entry->d_name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) X509_STORE_load_file(store, path.c_str());
  }
  closedir(directory);
  // An operator may pin a camera's own (not self-signed) certificate by
  // dropping it in the folder.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
}

bool ExpectHost(SSL_CTX* context, const CString& host) {
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (IsIpAddressText(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
  return X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
}

}  // namespace

bool IsIpAddressText(const char* text) {
  unsigned char address[16];
  return text && (inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1);
}

CString CertificateSha256(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  CString text;
  if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return text;
  for (unsigned i = 0; i < length; ++i) {
    char pair[4];
    snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
    text += pair;
  }
  return text;
}

SSL_CTX* NewCameraTlsContext(const CameraTlsPolicy& policy) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return nullptr;
  auto* pin = new Pin{std::string(policy.host), NormalisedFingerprint(policy.pinnedSha256)};
  if (PinIndex() < 0 || SSL_CTX_set_ex_data(context, PinIndex(), pin) != 1) {
    delete pin;
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_default_verify_paths(context);
  LoadFolder(SSL_CTX_get_cert_store(context), policy.certificateFolder);
  if (!ExpectHost(context, policy.host)) {
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, VerifyCamera, nullptr);
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_ciphersuites(context, kCipherSuites);
  return context;
}
