// The texts a test peer needs to check HTTP credentials on its own, without
// the library's encoders: Base64 for Basic, lower-case MD5 or SHA-256 hex for
// Digest.
#pragma once

#include <string>

namespace quorl_test {

std::string Base64(const std::string& text);
std::string Md5Hex(const std::string& text);
std::string Sha256Hex(const std::string& text);

}  // namespace quorl_test
