// Base64 decoding and RSA private-key decryption of the SQL Server
// credentials text kept in the recorder's configuration file.
#pragma once

#include <string>
#include <vector>

// The bytes of a Base64 text (padding removed); empty for a text that is not
// Base64, which is logged.
std::vector<unsigned char> openssl_evp_decode(const std::string& text);

// Decrypts ciphertext (RSA, PKCS #1 v1.5 padding) with the PEM-encoded RSA
// private key without pass phrase in privateKey. False, with text untouched,
// when the key cannot be read or the decryption fails.
bool Decrypt(const std::vector<unsigned char>& privateKey, const std::vector<unsigned char>& ciphertext,
             std::string& text);
