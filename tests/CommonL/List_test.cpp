#include "CommonL/List.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LiveHeapBlocks.h"
#include "support/TestSupport.h"

namespace {

using Values = std::vector<std::string>;

// The values head to tail; fails the test when the backward links disagree or
// the count is off.
Values Contents(const CStringList& list) {
  Values forward, backward;
  for (POSITION pos = list.GetHeadPosition(); pos;) forward.push_back(std::string(list.GetNext(pos)));
  for (POSITION pos = list.GetTailPosition(); pos;) backward.insert(backward.begin(), std::string(list.GetPrev(pos)));
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(int(forward.size()), list.GetCount());
  EXPECT_EQ(forward.empty(), bool(list.IsEmpty()));
  return forward;
}

void Fill(CStringList& list, const Values& values) {
  for (const std::string& v : values) list.AddTail(v.c_str());
}

struct ListCase {
  const char* name;
  Values initial;
  // Returns what the operation gave back, as text ("" when nothing).
  std::function<std::string(CStringList&)> op;
  std::string result;
  Values expected;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

std::string Text(POSITION pos, const CStringList& list) { return pos ? std::string(list.GetAt(pos)) : "NULL"; }

// Adds a separate list holding a, b, c at the head or the tail.
std::function<std::string(CStringList&)> AddOther(bool atHead) {
  return [atHead](CStringList& l) {
    CStringList other(10);
    Fill(other, {"a", "b", "c"});
    atHead ? l.AddHead(&other) : l.AddTail(&other);
    return std::string();
  };
}

const ListCase kListCases[] = {
    {"AddHeadOnEmpty", {}, [](CStringList& l) { return Text(l.AddHead("a"), l); }, "a", {"a"}},
    {"AddTailAppends", {"a"}, [](CStringList& l) { return Text(l.AddTail(CString("b")), l); }, "b", {"a", "b"}},
    {"AddHeadPrepends", {"a"}, [](CStringList& l) { return Text(l.AddHead(CString("b")), l); }, "b", {"b", "a"}},
    {"NullTextIsEmpty", {"a"}, [](CStringList& l) { return Text(l.AddTail((const char*)nullptr), l); }, "", {"a", ""}},
    {"InsertBeforeNullIsHead", {"a", "b"}, [](CStringList& l) { return Text(l.InsertBefore(NULL, "x"), l); }, "x",
     {"x", "a", "b"}},
    {"InsertAfterNullIsTail", {"a", "b"}, [](CStringList& l) { return Text(l.InsertAfter(NULL, "x"), l); }, "x",
     {"a", "b", "x"}},
    {"InsertBeforeTail", {"a", "b"},
     [](CStringList& l) { return Text(l.InsertBefore(l.GetTailPosition(), "x"), l); }, "x", {"a", "x", "b"}},
    {"InsertBeforeHead", {"a", "b"},
     [](CStringList& l) { return Text(l.InsertBefore(l.GetHeadPosition(), "x"), l); }, "x", {"x", "a", "b"}},
    {"InsertAfterHead", {"a", "b"}, [](CStringList& l) { return Text(l.InsertAfter(l.GetHeadPosition(), "x"), l); },
     "x", {"a", "x", "b"}},
    {"InsertAfterTail", {"a", "b"}, [](CStringList& l) { return Text(l.InsertAfter(l.GetTailPosition(), "x"), l); },
     "x", {"a", "b", "x"}},
    {"RemoveHead", {"a", "b", "c"}, [](CStringList& l) { return std::string(l.RemoveHead()); }, "a", {"b", "c"}},
    {"RemoveTail", {"a", "b", "c"}, [](CStringList& l) { return std::string(l.RemoveTail()); }, "c", {"a", "b"}},
    {"RemoveHeadOfOnly", {"a"}, [](CStringList& l) { return std::string(l.RemoveHead()); }, "a", {}},
    {"RemoveHeadOfEmpty", {}, [](CStringList& l) { return std::string(l.RemoveHead()); }, "", {}},
    {"RemoveTailOfEmpty", {}, [](CStringList& l) { return std::string(l.RemoveTail()); }, "", {}},
    {"RemoveAtMiddle", {"a", "b", "c"},
     [](CStringList& l) { l.RemoveAt(l.FindIndex(1)); return std::string(); }, "", {"a", "c"}},
    {"RemoveAtHead", {"a", "b", "c"},
     [](CStringList& l) { l.RemoveAt(l.GetHeadPosition()); return std::string(); }, "", {"b", "c"}},
    {"RemoveAtTail", {"a", "b", "c"},
     [](CStringList& l) { l.RemoveAt(l.GetTailPosition()); return std::string(); }, "", {"a", "b"}},
    {"RemoveAtNullChangesNothing", {"a"}, [](CStringList& l) { l.RemoveAt(NULL); return std::string(); }, "", {"a"}},
    {"AddHeadOfList", {"d"}, AddOther(true), "", {"a", "b", "c", "d"}},
    {"AddTailOfList", {"d"}, AddOther(false), "", {"d", "a", "b", "c"}},
    {"AddHeadOfItself", {"a", "b"}, [](CStringList& l) { l.AddHead(&l); return std::string(); }, "",
     {"a", "b", "a", "b"}},
    {"AddTailOfItself", {"a", "b"}, [](CStringList& l) { l.AddTail(&l); return std::string(); }, "",
     {"a", "b", "a", "b"}},
    {"AddTailOfNullList", {"a"}, [](CStringList& l) { l.AddTail((CStringList*)nullptr); return std::string(); }, "",
     {"a"}},
    {"RemoveAll", {"a", "b"}, [](CStringList& l) { l.RemoveAll(); return std::string(); }, "", {}},
    {"FindIndexMinusOne", {"a", "b"}, [](CStringList& l) { return Text(l.FindIndex(-1), l); }, "NULL", {"a", "b"}},
    {"FindIndexCount", {"a", "b"}, [](CStringList& l) { return Text(l.FindIndex(2), l); }, "NULL", {"a", "b"}},
    {"FindIndexLast", {"a", "b"}, [](CStringList& l) { return Text(l.FindIndex(1), l); }, "b", {"a", "b"}},
    {"FindFromHead", {"a", "b", "b"},
     [](CStringList& l) { return std::to_string(l.Find("b") == l.FindIndex(1)); }, "1", {"a", "b", "b"}},
    {"FindAfterFirstMatch", {"a", "b", "b"},
     [](CStringList& l) { return std::to_string(l.Find("b", l.FindIndex(1)) == l.FindIndex(2)); }, "1",
     {"a", "b", "b"}},
    {"FindIsCaseSensitive", {"a", "B"}, [](CStringList& l) { return Text(l.Find("b"), l); }, "NULL", {"a", "B"}},
    {"FindAfterTailIsNull", {"a"}, [](CStringList& l) { return Text(l.Find("a", l.GetTailPosition()), l); }, "NULL",
     {"a"}},
};

class ListOperations : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListOperations, GiveResultAndContents) {
  const ListCase& c = GetParam();
  CStringList list(10);
  Fill(list, c.initial);
  EXPECT_EQ(c.result, c.op(list));
  EXPECT_EQ(c.expected, Contents(list));
  // The list stays usable at both ends afterwards.
  list.AddHead("first");
  list.AddTail("last");
  Values more = c.expected;
  more.insert(more.begin(), "first");
  more.push_back("last");
  EXPECT_EQ(more, Contents(list));
}

INSTANTIATE_TEST_SUITE_P(Table, ListOperations, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// Removing from an empty list is a caller's mistake: it is logged, not fatal.
TEST(ListEnds, RemovingFromEmptyListLogsAndGivesEmptyValue) {
  CStringList strings(10);
  CPtrList pointers(10);
  quorl_test::StdoutCapture out;
  EXPECT_EQ(CString(""), strings.RemoveTail());
  EXPECT_EQ(nullptr, pointers.RemoveHead());
  EXPECT_EQ(nullptr, pointers.RemoveTail());
  std::string console = out.Finish();
  size_t asserts = 0;
  for (size_t at = console.find("QUORL Ignored Assert"); at != std::string::npos;
       at = console.find("QUORL Ignored Assert", at + 1))
    ++asserts;
  EXPECT_EQ(3u, asserts) << console;
  EXPECT_TRUE(strings.IsEmpty());
  EXPECT_TRUE(pointers.IsEmpty());
}

TEST(ListIteration, StepsReturnTheNodeLeftAndEndWithNull) {
  CStringList list(10);
  Fill(list, {"a", "b"});
  POSITION pos = list.GetHeadPosition();
  EXPECT_EQ(CString("a"), list.GetNext(pos));
  EXPECT_EQ(list.GetTailPosition(), pos);
  EXPECT_EQ(CString("b"), list.GetNext(pos));
  EXPECT_EQ(nullptr, pos);
  pos = list.GetHeadPosition();
  EXPECT_EQ(CString("a"), list.GetPrev(pos));
  EXPECT_EQ(nullptr, pos);
}

// Removing the node just stepped over keeps the walk valid.
TEST(ListIteration, RemovingTheNodeJustLeftKeepsWalking) {
  CStringList list(10);
  Fill(list, {"x", "a", "x", "x", "b", "x"});
  for (POSITION pos = list.GetHeadPosition(); pos;) {
    POSITION current = pos;
    if (list.GetNext(pos) == "x") list.RemoveAt(current);
  }
  EXPECT_EQ((Values{"a", "b"}), Contents(list));
}

TEST(PtrList, FindsByPointerEqualityAndLeavesPointeesAlone) {
  int a = 1, b = 1;
  CPtrList list(10);
  list.AddTail(&a);
  POSITION second = list.AddTail(&b);
  EXPECT_EQ(second, list.Find(&b));
  EXPECT_EQ(nullptr, list.Find(nullptr));
  EXPECT_EQ(&a, list.RemoveHead());
  EXPECT_EQ(&b, list.GetAt(list.GetHeadPosition()));
}

// Every way a value leaves the list releases its share of the string buffer.
TEST(StringList, ReleasesValueBuffers) {
  CString value("a value that owns a pooled buffer");
  auto shares = [&] { return value.GetData()->nRefs; };
  {
    CStringList list(10);
    list.AddTail(value);
    list.AddHead(value);
    list.InsertAfter(NULL, value);
    EXPECT_EQ(4, shares());
    list.RemoveAt(list.GetHeadPosition());
    EXPECT_EQ(3, shares());
    EXPECT_EQ(value, list.RemoveTail());
    EXPECT_EQ(2, shares());
    list.AddTail(value);
    list.RemoveAll();
    EXPECT_EQ(1, shares());
    list.AddTail(value);
  }
  EXPECT_EQ(1, shares());
}

class NodeBlocks : public ::testing::Test {
 protected:
  static const char* Address(POSITION pos) { return reinterpret_cast<const char*>(pos); }
  static constexpr ptrdiff_t kNode = sizeof(CPtrList::CNode);
  int item = 0;
  CPtrList list{10};
};

TEST_F(NodeBlocks, FreshBlockHandsOutAscendingAddresses) {
  std::vector<POSITION> positions;
  for (int i = 0; i < 10; ++i) positions.push_back(list.AddTail(&item));
  for (int i = 1; i < 10; ++i) EXPECT_EQ(kNode, Address(positions[i]) - Address(positions[i - 1]));
  long before = g_liveHeapBlocks;
  list.AddTail(&item);
  EXPECT_EQ(before + 1, g_liveHeapBlocks) << "the eleventh node takes a second block";
}

TEST_F(NodeBlocks, LastFreedNodeIsReusedFirst) {
  POSITION a = list.AddTail(&item);
  POSITION b = list.AddTail(&item);
  list.AddTail(&item);
  list.RemoveAt(a);
  list.RemoveAt(b);
  EXPECT_EQ(b, list.AddTail(&item));
  EXPECT_EQ(a, list.AddTail(&item));
}

TEST_F(NodeBlocks, BlocksGoBackWhenTheCountDropsToZero) {
  long empty = g_liveHeapBlocks;
  for (int i = 0; i < 25; ++i) list.AddTail(&item);
  EXPECT_EQ(empty + 3, g_liveHeapBlocks);
  while (list.GetCount() > 1) list.RemoveHead();
  EXPECT_EQ(empty + 3, g_liveHeapBlocks) << "freed nodes stay in their blocks";
  list.RemoveAt(list.GetHeadPosition());
  EXPECT_EQ(empty, g_liveHeapBlocks);
  POSITION first = list.AddTail(&item);
  EXPECT_EQ(empty + 1, g_liveHeapBlocks);
  for (int i = 1; i < 10; ++i) EXPECT_LT(Address(first), Address(list.AddTail(&item)));
}

TEST(NodeBlockSize, BelowOneIsLoggedAndUsesTen) {
  quorl_test::StdoutCapture out;
  CPtrList list(0);
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
  long before = g_liveHeapBlocks;
  int item = 0;
  for (int i = 0; i < 10; ++i) list.AddTail(&item);
  EXPECT_EQ(before + 1, g_liveHeapBlocks);
  EXPECT_EQ(10, list.GetCount());
}

}  // namespace
