#include "Common/Guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(Guid, TextFormsAndFreshness) {
  std::string guid(GenerateGUID());
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << guid;
  std::string guidEx(GenerateGUIDEx());
  EXPECT_TRUE(std::regex_match(guidEx, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{16}"))) << guidEx;
  EXPECT_STRNE(GenerateGUID(), guid.c_str());
}

}  // namespace
