// The configuration files live at fixed paths: every test here writes them in
// private /opt and /var/opt directories of its own process.
#include "Common/SQLUtil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "CommonL/FakeClockSeam.h"
#include "support/PrivateMounts.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::kConfigIniPath;
using quorl_test::kMssqlConfPath;
const char kChmodHint[] = "Please use 'sudo chmod -R a+rx /var/opt/mssql' to correct the permission";

// Writes a file at path; nullptr writes nothing.
void Lay(const char* path, const char* content) {
  if (content) quorl_test::LayFile(path, content);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SQLUtilTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(quorl_test::UsePrivateOptDirectories());
  }
};

struct PortCase {
  const char* mssqlConf;
  const char* configIni;
  const char* port;
  size_t chmodHints;
};

class SQLPortTest : public SQLUtilTest, public testing::WithParamInterface<PortCase> {};

TEST_P(SQLPortTest, ComesFromMssqlConfThenConfigIniThenDefault) {
  Lay(kMssqlConfPath, GetParam().mssqlConf);
  Lay(kConfigIniPath, GetParam().configIni);
  quorl_test::StdoutCapture out;
  EXPECT_EQ(GetParam().port, SQLUtil::GetSQLPort());
  EXPECT_EQ(GetParam().chmodHints, Count(out.Finish(), kChmodHint));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SQLPortTest,
    testing::Values(PortCase{nullptr, nullptr, "1433", 1}, PortCase{nullptr, "[sql]\nPort = 1600\n", "1600", 1},
                    PortCase{"[network]\ntcpport = 1500\n", "[sql]\nPort = 1600\n", "1500", 0},
                    // Read without the key: config.ini is not asked.
                    PortCase{"[network]\n", "[sql]\nPort = 1600\n", "1433", 0},
                    PortCase{"a line that is no setting\n", "[sql]\nPort = 1600\n", "1600", 1},
                    // Only digits of a TCP port go into a connection string.
                    PortCase{"[network]\ntcpport = 1500;DATABASE=master\n", nullptr, "1433", 0},
                    PortCase{"[network]\ntcpport = 70000\n", nullptr, "1433", 0},
                    PortCase{"[network]\ntcpport = 0x5dc\n", nullptr, "1433", 0},
                    PortCase{nullptr, "[sql]\nPort = -1\n", "1433", 1}));

TEST_F(SQLUtilTest, InvalidPortIsLogged) {
  Lay(kMssqlConfPath, "[network]\ntcpport = 15x0\n");
  quorl_test::StdoutCapture out;
  EXPECT_EQ("1433", SQLUtil::GetSQLPort());
  EXPECT_NE(std::string::npos, out.Finish().find("Invalid SQL Server port \"15x0\""));
}

// The cause the system gave is logged; chmod is advised for a permission,
// and not for a process out of descriptors (below).
TEST_F(SQLUtilTest, ARefusedMssqlConfIsLoggedWithTheChmodAdvice) {
  Lay(kMssqlConfPath, "[network]\ntcpport = 1500\n");
  ASSERT_EQ(0, chmod(kMssqlConfPath, 0));
  quorl_test::StdoutCapture out;
  std::string port;
  std::thread([&] {
    quorl_test::WithoutPermissionOverride();
    port = SQLUtil::GetSQLPort();
  }).join();
  std::string log = out.Finish();
  EXPECT_EQ("1433", port);
  EXPECT_NE(std::string::npos, log.find("mssql.conf': Permission denied")) << log;
  EXPECT_EQ(1u, Count(log, kChmodHint)) << log;
}

struct PasswordCase {
  const char* database;
  const char* key;
  const char* defaultPassword;
};

class SQLPasswordTest : public SQLUtilTest, public testing::WithParamInterface<PasswordCase> {};

TEST_P(SQLPasswordTest, ConfigIniValueElseBuiltInDefault) {
  const PasswordCase& c = GetParam();
  std::string password;
  ASSERT_TRUE(SQLUtil::GetSQLDBCredentials(c.database, password));  // no config.ini at all
  EXPECT_EQ(c.defaultPassword, password);

  Lay(kConfigIniPath, "[sql]\nPort = 1600\n");
  ASSERT_TRUE(SQLUtil::GetSQLDBCredentials(c.database, password));
  EXPECT_EQ(c.defaultPassword, password);

  std::string key = std::string(c.key).substr(4);  // after "sql."
  Lay(kConfigIniPath, ("[sql]\n" + key + " = pw;with}#marks\n").c_str());
  ASSERT_TRUE(SQLUtil::GetSQLDBCredentials(c.database, password));
  EXPECT_EQ("pw;with}#marks", password);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, SQLPasswordTest,
    testing::Values(PasswordCase{"QUORL-DVR", "sql.quorl_dvr_creds", "h72w4#qd@n"},
                    PasswordCase{"QUORL-POS", "sql.quorl_pos_creds", "48k#ub913!"},
                    PasswordCase{"QUORL-AUDIT", "sql.quorl_audit_creds", "r7@5kcwhz!"},
                    PasswordCase{"QUORL-VA", "sql.quorl_va_creds", "7%hwr83pjx"},
                    PasswordCase{"QUORL-SETTINGS", "sql.quorl_settings_creds", "19m#ta524%"}));

TEST_F(SQLUtilTest, UnreadableConfigIniIsLoggedOnce) {
  std::string password;
  quorl_test::StdoutCapture out;
  ASSERT_TRUE(SQLUtil::GetSQLDBCredentials("QUORL-SETTINGS", password));
  std::string log = out.Finish();
  EXPECT_EQ(1u, Count(log, "ERR:")) << log;
  EXPECT_NE(std::string::npos, log.find("config.ini")) << log;
}

// Every client's connection attempt reads the files: out of descriptors, each
// failed read would be a line, which told of a file that could not be read.
// Each is written once a minute saying why, the next one counting those held
// back.
TEST_F(SQLUtilTest, ReadsFailingForWantOfDescriptorsAreWrittenOnceAMinuteWithTheirCause) {
  SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  Lay(kMssqlConfPath, "[network]\ntcpport = 1500\n");
  Lay(kConfigIniPath, "[sql]\nPort = 1600\nquorl_settings_creds = pw\n");
  const long long kMinuteMs = 60 * 1000;
  quorl_test::FakeClock clock;
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // A minute past anything another test of this process wrote.
  quorl_test::FakeClock::SetMonotonicMs(now.tv_sec * 1000ll + now.tv_nsec / 1000000 + kMinuteMs);
  const int kAttempts = 50;
  auto attempt = [] {
    std::string password;
    EXPECT_EQ("1433", SQLUtil::GetSQLPort());
    EXPECT_TRUE(SQLUtil::GetSQLDBCredentials("QUORL-SETTINGS", password));
    EXPECT_EQ("19m#ta524%", password);
  };
  quorl_test::StdoutCapture out;
  {
    quorl_test::DescriptorsExhausted exhausted;
    for (int i = 0; i < kAttempts; ++i) attempt();
    quorl_test::FakeClock::AdvanceMonotonicMs(kMinuteMs);
    attempt();
  }
  std::string log = out.Finish();
  const std::string cause = "': Too many open files";
  const std::string held = cause + " (" + std::to_string(kAttempts - 1) + " more not logged)";
  // mssql.conf, then config.ini for the port and for the password.
  EXPECT_EQ(6u, Count(log, "can not read options configuration file")) << log;
  EXPECT_EQ(6u, Count(log, cause)) << log;
  EXPECT_EQ(3u, Count(log, held)) << log;
  // chmod mends no want of descriptors.
  EXPECT_EQ(0u, Count(log, kChmodHint)) << log;
}

TEST_F(SQLUtilTest, UnknownDatabaseNameLeavesThePassword) {
  std::string password = "kept";
  EXPECT_FALSE(SQLUtil::GetSQLDBCredentials("quorl-settings", password));
  EXPECT_FALSE(SQLUtil::GetSQLDBCredentials("master", password));
  EXPECT_EQ("kept", password);
}

std::string Base64(const std::vector<unsigned char>& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(length);
  return text;
}

// config.ini with a fresh RSA key and plain encrypted under it.
void LayCredentials(const std::string& plain) {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* pem = nullptr;
  long pemLength = BIO_get_mem_data(bio, &pem);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_encrypt_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  std::vector<unsigned char> ciphertext(EVP_PKEY_get_size(key));
  size_t length = ciphertext.size();
  EVP_PKEY_encrypt(context, ciphertext.data(), &length, reinterpret_cast<const unsigned char*>(plain.data()),
                   plain.size());
  ciphertext.resize(length);
  std::string ini = "[sql]\nPrivateKey = " + Base64(std::vector<unsigned char>(pem, pem + pemLength)) +
                    "\nCredentials = " + Base64(ciphertext) + "\n";
  Lay(kConfigIniPath, ini.c_str());
  EVP_PKEY_CTX_free(context);
  BIO_free(bio);
  EVP_PKEY_free(key);
}

TEST_F(SQLUtilTest, CredentialsDecryptWithTheKeyOfConfigIni) {
  LayCredentials(std::string("sa:P@ss word \n\0\0", 17));
  std::string credentials;
  ASSERT_TRUE(SQLUtil::GetSQLCredentials(credentials));
  EXPECT_EQ("sa:P@ss word", credentials);
}

TEST_F(SQLUtilTest, NoCredentialsWithoutAPrivateKey) {
  std::string credentials = "kept";
  EXPECT_FALSE(SQLUtil::GetSQLCredentials(credentials));  // no config.ini
  Lay(kConfigIniPath, "[sql]\nCredentials = QUJD\n");
  EXPECT_FALSE(SQLUtil::GetSQLCredentials(credentials));
  EXPECT_EQ("kept", credentials);
}

TEST_F(SQLUtilTest, KeyThatIsNoRsaKeyGivesNoCredentials) {
  Lay(kConfigIniPath, "[sql]\nPrivateKey = bm90IGEga2V5\nCredentials = QUJD\n");
  std::string credentials = "kept";
  EXPECT_FALSE(SQLUtil::GetSQLCredentials(credentials));
  EXPECT_EQ("kept", credentials);
}

}  // namespace
