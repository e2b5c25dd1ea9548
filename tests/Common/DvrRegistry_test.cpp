// CDvrRegistry against the settings database and the namespace's memcached:
// what differs from CRegistry (its key table, "string:" numbers, Base64
// multi-strings, scrambled camera passwords, encrypted values, CheckKey).
#include "Common/DvrRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "Common/Crypto.h"
#include "Common/Rot14.h"
#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::CachedEntry;
using quorl_test::KeyNameCase;
using quorl_test::SeedValue;
using quorl_test::StatementsWith;

// A channel key whose row sets the channel-key flag, and one that does not.
const int kChannelRow = 251;
// Path of the kChannelRow key; a registry opened on this path rather than by row index reads the
// password exactly as stored.
const char kChannelPath[] = "SOFTWARE\\DRX Tech\\Quorl DVR\\Channel251";
// Row whose table entry leaves the flag clear, so a password written through it is stored and read
// back unchanged.
const int kUnflaggedChannelRow = 260;

// Each test works under a fresh unique key, so values from earlier runs or other tests never meet;
// held is that path with a trailing backslash, which is the form the stored-procedure calls and
// cache keys below contain.
class DvrRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    token = quorl_test::UniqueToken("Dvr");
    path = "SOFTWARE\\DRX Tech\\" + token;
    held = path + "\\";
    // Makes path the current key, with full access, for every later read and write through
    // registry.
    registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
  }
  std::string token, path, held;
  CDvrRegistry registry;
};

// Integers are read from both "dword:" and "string:" text; a "string:" value that is not a number
// gives the default and logs a journal line.
TEST_F(DvrRegistryTest, IntegerReadsTakeDwordAndStringNumbers) {
  SeedValue(path, "Dword", "dword:7");
  SeedValue(path, "Text", "string:12");
  SeedValue(path, "Junk", "string:twelve");
  EXPECT_EQ(7u, registry.ReadIntValue("Dword", -1));
  EXPECT_EQ(12u, registry.ReadIntValue("Text", -1));
  // ReadIntValue returns a DWORD, so the default -1 comes back as 0xFFFFFFFF.
  EXPECT_EQ(DWORD(-1), registry.ReadIntValue("Junk", -1));
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("ReadIntValue: wrong format Junk in " + held));
  // The default goes to the stored procedure as signed "dword:" text, so -1 appears as 'dword:-1',
  // and exactly one such call is made.
  EXPECT_EQ(1u, StatementsWith("dbo.sp_get_registry_key 'Local Machine', '" + held + "', 'Junk', 'dword:-1'").size());
}

TEST_F(DvrRegistryTest, NumbersAreStoredAndCachedSigned) {
  ASSERT_EQ(ERROR_SUCCESS, registry.WriteValue("Big", DWORD(3000000000u)));
  // 3000000000 is above INT_MAX, so it is sent as its signed 32-bit value: 3000000000 - 4294967296
  // = -1294967296.
  EXPECT_EQ(1u, StatementsWith("'" + held + "', 'Big', 'dword:-1294967296'").size());
  // Dropping the cached entry forces the next read to come from the database, which turns the
  // signed text back into 3000000000.
  registry.CacheDelete("Big", 0);
  EXPECT_EQ(3000000000u, registry.ReadIntValue("Big", 0));
}

TEST_F(DvrRegistryTest, StringFormsAsText) {
  unsigned char multi[] = {'a', 'b', 0};
  ASSERT_EQ(ERROR_SUCCESS, registry.WriteValue("Multi", multi, 3));
  // A last argument of 1 stores the text as "hex:" bytes, while 0 stores it as "string:"; the
  // quote in it's is doubled in the SQL text.
  ASSERT_EQ(ERROR_SUCCESS, registry.WriteValue("Hex", CString("AB"), 1));
  ASSERT_EQ(ERROR_SUCCESS, registry.WriteValue("Plain", CString("it's"), 0));
  EXPECT_EQ(1u, StatementsWith("'Hex', 'hex:41,42'").size());
  EXPECT_EQ(1u, StatementsWith("'Plain', 'string:it''s'").size());
  // Every value is dropped from the cache so that the reads below come from the database and test
  // the stored forms.
  for (const char* name : {"Multi", "Hex", "Plain"}) registry.CacheDelete(name, 0);
  EXPECT_STREQ("YWIA", registry.ReadStringValue("Multi", "d"));  // Base64 of the bytes
  EXPECT_STREQ("AB", registry.ReadStringValue("Hex", "d"));
  EXPECT_STREQ("it's", registry.ReadStringValue("Plain", "d"));
  EXPECT_STREQ("d", registry.ReadStringValue("Absent", "d"));
}

TEST_F(DvrRegistryTest, CameraPasswordIsScrambledOnlyOnChannelRows) {
  CDvrRegistry channel(kChannelRow);
  ASSERT_EQ(ERROR_SUCCESS, channel.WriteValue("IPCameraPassword", CString("s3cret"), 0));
  // The expected SQL is built from the scrambled text, so the assertion fails if the plain
  // password reaches the database.
  CString scrambled = ROT14Encode("s3cret");
  EXPECT_EQ(1u, StatementsWith("'IPCameraPassword', 'string:" + std::string(scrambled) + "'").size());
  EXPECT_STREQ("s3cret", channel.ReadStringValue("IPCameraPassword", ""));

  // Index 0 with the channel path still reads the scrambled text, so the scrambling follows the
  // row index and not the key path.
  CDvrRegistry byPath(0);
  byPath.ChangeNode(kChannelPath, nullptr, 0, KEY_READ);
  EXPECT_STREQ(scrambled, byPath.ReadStringValue("IPCameraPassword", ""));
  CDvrRegistry unflagged(kUnflaggedChannelRow);
  ASSERT_EQ(ERROR_SUCCESS, unflagged.WriteValue("IPCameraPassword", CString("plain"), 0));
  EXPECT_STREQ("plain", unflagged.ReadStringValue("IPCameraPassword", ""));
  // Channel rows are shared keys outside the per-test token, so their values are removed here.
  channel.DeleteValue("IPCameraPassword");
  unflagged.DeleteValue("IPCameraPassword");
}

TEST_F(DvrRegistryTest, PasswordTheScramblerCannotCarryIsNotWritten) {
  CDvrRegistry channel(kChannelRow);
  ASSERT_EQ(ERROR_SUCCESS, channel.WriteValue("IPCameraPassword", CString("kept"), 0));
  // The tab makes the write fail with ERROR_BAD_COMMAND, and the earlier "kept" value stays in
  // place.
  EXPECT_EQ(ERROR_BAD_COMMAND, channel.WriteValue("IPCameraPassword", CString("tab\there"), 0));
  EXPECT_STREQ("kept", channel.ReadStringValue("IPCameraPassword", ""));
  channel.DeleteValue("IPCameraPassword");
}

TEST_F(DvrRegistryTest, EncryptedValuesRoundTripAndAbsentOnesGiveTheDefaultUndecrypted) {
  ASSERT_EQ(ERROR_SUCCESS, registry.WriteEncryptedStringValue("DBPasswordVA", "pa55word"));
  // The cache key joins the quoted hive, the held path and the value name; value_or("") lets a
  // missing entry fail the find below rather than throw.
  std::string stored = CachedEntry("'Local Machine','" + held + "','DBPasswordVA'").value_or("");
  EXPECT_EQ(0u, stored.find("hex:44,52,58,48,45,58,34,"));  // "DRXHEX4" as bytes
  EXPECT_TRUE(StatementsWith("pa55word").empty());  // only the cipher text is sent
  registry.CacheDelete("DBPasswordVA", 0);
  EXPECT_STREQ("pa55word", registry.ReadEncryptedStringValue("DBPasswordVA", "default"));
  // An absent value returns the default as given, without putting it through decryption.
  EXPECT_STREQ("plain default", registry.ReadEncryptedStringValue("Absent", "plain default"));
}

TEST_F(DvrRegistryTest, CheckKeyTellsWhetherTheValueExists) {
  SeedValue(path, "There", "dword:0");
  EXPECT_EQ(1, registry.CheckKey("There"));
  EXPECT_EQ(0, registry.CheckKey("Gone"));
  EXPECT_EQ(1u, StatementsWith("dbo.sp_check_registry_key 'Local Machine', '" + held + "', 'There'").size());
}

TEST_F(DvrRegistryTest, ClearKeyWithAnIndexClearsTheCurrentKey) {
  SeedValue(path, "A", "dword:1");
  ASSERT_EQ(1u, registry.ReadIntValue("A", 0));
  EXPECT_EQ(1, registry.Flush());
  // Although an index is given, the clear goes to the current key (held), and the cached value A
  // goes with it.
  ASSERT_EQ(1, registry.ClearKey(kChannelRow));
  EXPECT_EQ(1u, StatementsWith("dbo.sp_clear_registry_key 'Local Machine', '" + held + "'").size());
  EXPECT_FALSE(CachedEntry("'Local Machine','" + held + "','A'"));
  EXPECT_EQ(0u, registry.ReadIntValue("A", 0));
}

TEST_F(DvrRegistryTest, DeleteKeyRemovesEverythingBelowTheGivenPath) {
  SeedValue(path + "\\Sub", "A", "dword:1");
  ASSERT_EQ(1, registry.DeleteKey(path.c_str()));
  EXPECT_EQ(1u, StatementsWith("dbo.sp_delete_registry_key 'Local Machine', '" + path + "'").size());
  // ChangeNode returns 0 because the subkey below the deleted path no longer exists.
  EXPECT_EQ(0, registry.ChangeNode((path + "\\Sub").c_str(), nullptr, 0, KEY_READ));
}

class DvrKeyNameTest : public testing::TestWithParam<KeyNameCase> {};

// KeyName maps a row index to its subkey path with a trailing backslash; index 314 gives an empty
// name.
TEST_P(DvrKeyNameTest, TableRow) { EXPECT_STREQ(GetParam().name, CDvrRegistry::KeyName(GetParam().index)); }

INSTANTIATE_TEST_SUITE_P(Rows, DvrKeyNameTest,
                         testing::Values(KeyNameCase{0, "Quorl DVR\\"}, KeyNameCase{1, "Quorl DVR\\Channel1\\"},
                                         KeyNameCase{264, "Quorl DVR\\Channel264\\"},
                                         KeyNameCase{265, "Quorl DVR\\COMSettings\\"},
                                         KeyNameCase{304, "ExternalAnalytics\\"},
                                         KeyNameCase{312, "Quorl DVR\\UserPWsUpdate\\"}, KeyNameCase{314, ""}));

}  // namespace
