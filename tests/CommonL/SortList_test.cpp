#include "CommonL/SortList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommonL/List.h"
#include "support/TestSupport.h"

namespace {

using Values = std::vector<std::string>;

struct SortCase {
  Values input;
  Values sorted;
};

class SortListCases : public ::testing::TestWithParam<SortCase> {};

// Nodes stay where they are: the positions taken before the sort hold the
// sorted values afterwards, in the same order.
TEST_P(SortListCases, SortsValuesInPlace) {
  CStringList list(10);
  std::vector<POSITION> nodes;
  for (const std::string& v : GetParam().input) nodes.push_back(list.AddTail(v.c_str()));
  SortList(&list);
  Values after;
  for (POSITION pos : nodes) after.push_back(std::string(list.GetAt(pos)));
  EXPECT_EQ(GetParam().sorted, after);
  EXPECT_EQ(list.GetHeadPosition(), nodes.empty() ? nullptr : nodes.front());
  EXPECT_EQ(int(nodes.size()), list.GetCount());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SortListCases,
    ::testing::Values(SortCase{{"b", "a", "c"}, {"a", "b", "c"}}, SortCase{{}, {}}, SortCase{{"only"}, {"only"}},
                      SortCase{{"c", "b", "a", "a"}, {"a", "a", "b", "c"}},
                      // strcmp order: upper case before lower, bytes above 0x7F last, prefixes first.
                      SortCase{{"b", "\xE9", "B", "ab", "a", ""}, {"", "B", "a", "ab", "b", "\xE9"}}));

TEST(SortList, NullListIsLoggedAndIgnored) {
  quorl_test::StdoutCapture out;
  SortList(nullptr);
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
}

}  // namespace
