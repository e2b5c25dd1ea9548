// CCrypto::DecryptAndMigrateKey over a CDvrRegistry on the settings database:
// which stored forms are decrypted with which pass phrase, and which are
// written back in the current form.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/Crypto.h"
#include "Common/DvrRegistry.h"
#include "Common/MacAddress.h"
#include "Common/RegistryHex.h"
#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::SeedValue;
using quorl_test::StatementsWith;

// The adapter-address pass phrase used by older stored forms: GetMacAddress(0) as text.
CString AdapterPassPhrase() { return GetMacAddress(0); }

// The RC4 bytes of text under the pass phrase.
std::string RawCipher(const char* text, const CString& passPhrase) {
  CCrypto crypto;
  // Encrypting in hex form (third argument 0) and dropping the ENCRYPT_HEADER_LEN tag leaves the
  // cipher as hexadecimal digits.
  CString hex = crypto.Encrypt(text, passPhrase, 0).Mid(CCrypto::ENCRYPT_HEADER_LEN);
  // The buffer is zero-filled because Hex2Data adds each decoded byte into the output rather than
  // overwriting it. It gets one spare byte, and the string is then cut to the count Hex2Data
  // returns.
  std::string bytes(size_t(hex.GetLength() / 2) + 1, '\0');
  bytes.resize(size_t(crypto.Hex2Data(hex, reinterpret_cast<unsigned char*>(&bytes[0]))));
  return bytes;
}

// A stored text as the value text that keeps every byte.
std::string AsHexValue(const std::string& bytes) {
  CString text;
  // The "hex:" value form keeps bytes, such as zero, that the "string:" form would not carry.
  EncodeCommaDelimitedHexString(text, CString(bytes.data(), int(bytes.size())));
  return "hex:" + std::string(text);
}

// Re-tags a current hex cipher: for example, "DRX-HEX" plus the same digits makes the older tagged
// form.
std::string Tagged(const char* tag, const char* text, const CString& passPhrase) {
  CCrypto crypto;
  return tag + std::string(crypto.Encrypt(text, passPhrase, 0).Mid(CCrypto::ENCRYPT_HEADER_LEN));
}

struct MigrationCase {
  const char* what;
  std::function<std::string()> stored;  // the value text; "" for no value
  const char* defaultValue;
  std::string plain;
  // Whether DecryptAndMigrateKey must write exactly one current-form value back.
  bool rewritten;
};
// Lets gtest name each parameter by its what text in failure output.
void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.what; }

class CryptoMigrationTest : public testing::TestWithParam<MigrationCase> {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    // A unique node per test keeps each test's seeded value and counted statements apart from
    // those of other tests.
    path = "SOFTWARE\\DRX Tech\\" + quorl_test::UniqueToken("Mig");
    registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
  }
  // Counts the recorded set statements for the Secret value under this test's node.
  size_t Writes() { return StatementsWith("dbo.sp_set_registry_key 'Local Machine', '" + path + "\\', 'Secret'").size(); }
  std::string path;
  CDvrRegistry registry;
};

TEST_P(CryptoMigrationTest, DecryptsAndRewritesLegacyForms) {
  const MigrationCase& c = GetParam();
  std::string stored = c.stored();
  // An empty stored text means no value is seeded, which the absent case needs.
  if (!stored.empty()) SeedValue(path, "Secret", stored);
  CCrypto crypto;
  EXPECT_EQ(c.plain, std::string(crypto.DecryptAndMigrateKey(&registry, "Secret", c.defaultValue)));
  // ASSERT stops here, so the rewrite checks below run only when the number of writes is as
  // expected.
  ASSERT_EQ(c.rewritten ? 1u : 0u, Writes());
  if (!c.rewritten) return;
  EXPECT_EQ(1u, StatementsWith(path + "\\', 'Secret', 'hex:44,52,58,48,45,58,34,").size());  // "DRXHEX4"
  // A second registry reads the rewritten value back and must decrypt it to the same plain text.
  CDvrRegistry reader;
  reader.ChangeNode(path.c_str(), nullptr, 0, KEY_READ);
  EXPECT_EQ(c.plain, std::string(reader.ReadEncryptedStringValue("Secret", "")));
}

// Only older forms are rewritten. The current DRXHEX4 value, an absent or empty value, and a value
// that decrypts to control bytes all stay as stored. An empty stored string gives "" rather than
// the default.
INSTANTIATE_TEST_SUITE_P(
    Forms, CryptoMigrationTest,
    testing::Values(
        MigrationCase{"current", [] { return "string:" + Tagged("DRXHEX4", "pass1", CCrypto::ENCRYPT_HASH); }, "",
                      "pass1", false},
        MigrationCase{"v3", [] { return "string:" + Tagged("DRX-HEX", "pass2", CCrypto::ENCRYPT_HASH); }, "",
                      "pass2", true},
        MigrationCase{"v2 raw bytes",
                      [] { return AsHexValue("DRXTECH" + RawCipher("pass3", CCrypto::ENCRYPT_HASH)); }, "", "pass3",
                      true},
        MigrationCase{"adapter address, Base64",
                      [] {
                        CCrypto crypto;
                        // Encrypt's third argument 1 gives the Base64 form, here under the
                        // adapter-address pass phrase.
                        return "string:" + std::string(crypto.Encrypt("pass4", AdapterPassPhrase(), 1));
                      },
                      "", "pass4", true},
        MigrationCase{"six characters or fewer", [] { return AsHexValue(RawCipher("pass5", AdapterPassPhrase())); },
                      "", "pass5", true},
        MigrationCase{"absent", [] { return std::string(); }, "fallback", "fallback", false},
        MigrationCase{"empty", [] { return std::string("string:"); }, "fallback", "", false},
        MigrationCase{"not text once decrypted",
                      [] { return "string:" + Tagged("DRX-HEX", "\x01\x02" "abc", CCrypto::ENCRYPT_HASH); }, "",
                      "\x01\x02" "abc", false}));

TEST(CryptoMigrationNullTest, WithoutARegistryTheDefaultComesBack) {
  CCrypto crypto;
  EXPECT_STREQ("fallback", crypto.DecryptAndMigrateKey(nullptr, "Secret", "fallback"));
}

}  // namespace
