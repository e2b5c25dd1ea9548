// CRegistry against the settings database (the SQL Server stand-in through
// FreeTDS) and the namespace's memcached: the statements it sends, typed
// values, defaults and the key table.
#include "Common/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/RegistryApi.h"
#include "peers/SqlServerStandIn.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::SqlServerLogEntry;
using quorl_test::SqlServerStandIn;

// Every logged batch that contains token, in order.
std::vector<std::string> Batches(const std::string& token) {
  std::vector<std::string> found;
  for (const SqlServerLogEntry& entry : SqlServerStandIn::NamespaceLog())
    if (entry.at("event") == "batch" && entry.at("sql").find(token) != std::string::npos)
      found.push_back(entry.at("sql"));
  return found;
}

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    token = quorl_test::UniqueToken("Reg");
    path = "SOFTWARE\\DRX Tech\\" + token;
  }
  // A registry object on the test's own key (created by a first write).
  void Seed(const char* name, DWORD value) {
    CRegistry writer;
    writer.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
    ASSERT_EQ(ERROR_SUCCESS, writer.WriteValue(name, value));
  }
  std::string token;
  std::string path;
};

TEST_F(RegistryTest, WrittenNumberReadsBackAndAbsentValueGivesTheDefault) {
  Seed("VAServerPort", 40123);
  CRegistry registry;
  EXPECT_EQ(1, registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS));
  EXPECT_EQ(40123u, registry.ReadIntValue("VAServerPort", 33801));
  EXPECT_EQ(33801u, registry.ReadIntValue("NoSuchValue", 33801));
}

TEST_F(RegistryTest, ReadSendsThePathAsHeldWithTheTypedDefault) {
  CRegistry registry(2, KEY_READ, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(0, registry.ChangeNode(path.c_str(), nullptr, 0, KEY_READ));
  EXPECT_EQ(nullptr, registry.GetCurrentKey());
  EXPECT_EQ(4000000000u, registry.ReadIntValue("Port", 4000000000u));
  std::vector<std::string> sent = Batches("sp_get_registry_key 'Local Machine', '" + path);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("dbo.sp_get_registry_key 'Local Machine', '" + path + "\\', 'Port', 'dword:4000000000'", sent[0]);
}

}  // namespace
