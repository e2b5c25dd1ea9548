/*
 * Tests the hash maps keyed by text or by integers. It covers which bucket a key lands in, the
 * order iteration follows, lookups and removal, and how entry blocks and tables are taken from and
 * given back to the heap. The typed tests run one set of checks over three text-keyed map types,
 * and each value encodes the index of its key so every value met during a walk can be traced back.
 * Expected orders come from a separate copy of the hash rule, with buckets ascending and the
 * newest key first within a bucket.
 */
#include "CommonL/Map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "LiveHeapBlocks.h"
#include "support/TestSupport.h"

namespace {

using Keys = std::vector<std::string>;

// The bucket rule worked out here on its own: h = h * 33 + c over the bytes
// taken as signed (or unsigned, to prove a key set tells the two apart).
uint32_t TextHash(const std::string& key, bool signedBytes = true) {
  uint32_t h = 0;
  // Casting through signed char makes byte 0xE9 count as -23, which widens to 0xFFFFFFE9; read
  // unsigned it counts as 233.
  for (char c : key) h = h * 33u + (signedBytes ? uint32_t(int32_t(static_cast<signed char>(c))) : uint32_t(uint8_t(c)));
  return h;
}

// Buckets ascending; inside a bucket the newest insertion first.
Keys ExpectedOrder(const Keys& inserted, uint32_t tableSize, bool signedBytes = true) {
  // For each bucket in turn the insertion list is scanned backwards; with a table size of 1 the
  // result is simply the reverse of insertion order.
  Keys order;
  for (uint32_t bucket = 0; bucket < tableSize; ++bucket)
    for (auto key = inserted.rbegin(); key != inserted.rend(); ++key)
      if (TextHash(*key, signedBytes) % tableSize == bucket) order.push_back(*key);
  return order;
}

// Keys with bytes above 0x7F, several sharing a bucket, a prefix, a case-only
// difference and the empty key.
const Keys kKeys = {"AB",        "\xE9",      "A\xE9",  "\xFF\x80z", "camera", "Camera", "cam", "counter-1",
                    "counter-2", "\xC3\xA9t\xC3\xA9", "", "R",         "c",      "t",      "\x80"};

// Pointers store i + 1, so index 0 is not the null pointer; IndexOf subtracts the 1 again.
void SetValue(void*& v, int i) { v = reinterpret_cast<void*>(intptr_t(i + 1)); }
void SetValue(CString& v, int i) { v.Format("v%d", i); }
void SetValue(int& v, int i) { v = i; }
int IndexOf(void* v) { return int(reinterpret_cast<intptr_t>(v)) - 1; }
// A text value is "v" followed by the index; anything one character or shorter, such as the empty
// value of a missing key, gives -1.
int IndexOf(const CString& v) { return v.GetLength() > 1 ? atoi(static_cast<const char*>(v) + 1) : -1; }
int IndexOf(int v) { return v; }

template <class MAP>
class TextMap : public ::testing::Test {
 protected:
  using Value = decltype(MAP::CAssoc::value);

  // Inserts keys[i] with the value of index i.
  static void Insert(MAP& map, const Keys& keys) {
    // operator[] adds the key if it is new and hands back its value slot to be filled.
    for (size_t i = 0; i < keys.size(); ++i) SetValue(map[keys[i].c_str()], int(i));
  }
  // The keys in iteration order; each value must belong to its key.
  static Keys Order(const MAP& map, const Keys& keys) {
    Keys order;
    CString key;
    Value value;
    for (POSITION pos = map.GetStartPosition(); pos;) {
      map.GetNextAssoc(pos, key, value);
      order.push_back(std::string(key));
      int index = IndexOf(value);
      // Fails when a value is out of range or belongs to another key, that is, when keys and
      // values got mixed up.
      EXPECT_TRUE(index >= 0 && size_t(index) < keys.size() && keys[index] == order.back()) << order.back();
    }
    // The walk must meet exactly GetCount entries, no more and no fewer.
    EXPECT_EQ(int(order.size()), map.GetCount());
    return order;
  }
};

using TextMapTypes = ::testing::Types<CMapStringToPtr, CMapStringToString, CMap<CString, const char*, int, int&>>;
TYPED_TEST_SUITE(TextMap, TextMapTypes);

TYPED_TEST(TextMap, IteratesBucketsAscendingNewestFirst) {
  // 17 is the size a map starts with, so that case leaves InitHashTable uncalled, and size 1 puts
  // every key in a single bucket.
  for (uint32_t size : {17u, 31u, 1u, 101u}) {
    TypeParam map(10);
    if (size != 17) map.InitHashTable(size);
    this->Insert(map, kKeys);
    EXPECT_EQ(ExpectedOrder(kKeys, size), this->Order(map, kKeys)) << "table size " << size;
  }
}

TYPED_TEST(TextMap, LooksUpEveryKeyExactly) {
  TypeParam map(10);
  typename TestFixture::Value value;
  // On a map that has never held a key, both lookup and removal report nothing found.
  EXPECT_FALSE(map.Lookup("AB", value)) << "never filled";
  EXPECT_FALSE(map.RemoveKey("AB"));
  this->Insert(map, kKeys);
  for (size_t i = 0; i < kKeys.size(); ++i) {
    ASSERT_TRUE(map.Lookup(kKeys[i].c_str(), value)) << kKeys[i];
    EXPECT_EQ(int(i), IndexOf(value));
  }
  // Keys match byte for byte: a change of case or a trailing space makes another key.
  EXPECT_FALSE(map.Lookup("CAMERA", value));
  EXPECT_FALSE(map.Lookup("camera ", value));
  SetValue(map["camera"], 99);
  // Assigning to an existing key replaces its value in place, so the count stays at the 15 keys of
  // kKeys.
  EXPECT_EQ(int(kKeys.size()), map.GetCount()) << "an existing key gets no second entry";
}

// GetNextAssoc has moved on before it hands the entry out, so removing the key
// it gave keeps the walk valid.
TYPED_TEST(TextMap, RemovingEachKeyWhileIteratingVisitsAll) {
  TypeParam map(10);
  this->Insert(map, kKeys);
  Keys visited;
  CString key;
  typename TestFixture::Value value;
  for (POSITION pos = map.GetStartPosition(); pos;) {
    map.GetNextAssoc(pos, key, value);
    visited.push_back(std::string(key));
    EXPECT_TRUE(map.RemoveKey(key));
  }
  // Removing keys during the walk leaves the order the same as a plain walk over the default 17
  // buckets.
  EXPECT_EQ(ExpectedOrder(kKeys, 17), visited);
  EXPECT_TRUE(map.IsEmpty());
  // An emptied map has no start position at all.
  EXPECT_EQ(nullptr, map.GetStartPosition());
}

TYPED_TEST(TextMap, RemovingTheLastKeyKeepsTheTableSize) {
  TypeParam map(10);
  map.InitHashTable(31);
  this->Insert(map, kKeys);
  for (const std::string& key : kKeys) EXPECT_TRUE(map.RemoveKey(key.c_str()));
  EXPECT_FALSE(map.RemoveKey("AB"));
  // After the map was emptied, new insertions still land in 31 buckets, so the size set by
  // InitHashTable outlives the last removal.
  this->Insert(map, kKeys);
  EXPECT_EQ(ExpectedOrder(kKeys, 31), this->Order(map, kKeys));
}

// A resize under existing entries would strand them in buckets of the old
// size: it is refused and logged, and the map goes on as before.
TYPED_TEST(TextMap, InitHashTableRefusesNonEmptyMapAndZeroSize) {
  TypeParam map(10);
  quorl_test::StdoutCapture out;
  // A size of 0 is refused as well, so the map keeps its default 17.
  map.InitHashTable(0);
  this->Insert(map, kKeys);
  map.InitHashTable(31);
  std::string console = out.Finish();
  EXPECT_NE(std::string::npos, console.find("QUORL Ignored Assert"));
  EXPECT_EQ(ExpectedOrder(kKeys, 17), this->Order(map, kKeys));
  typename TestFixture::Value value;
  for (const std::string& key : kKeys) EXPECT_TRUE(map.Lookup(key.c_str(), value)) << key;
}

TYPED_TEST(TextMap, DeferredTableTakesTheRecordedSize) {
  TypeParam map(10);
  // FALSE records the size 31 without building the table; a lookup finds nothing, and the first
  // insertion builds the table at that size.
  map.InitHashTable(31, FALSE);
  typename TestFixture::Value value;
  EXPECT_FALSE(map.Lookup("AB", value));
  this->Insert(map, kKeys);
  EXPECT_EQ(ExpectedOrder(kKeys, 31), this->Order(map, kKeys));
}

// Thousands of keys in 17 buckets, some removed and re-added.
TYPED_TEST(TextMap, ManyKeysStayConsistent) {
  Keys keys;
  // Every third key ends in byte 0xE9, so high bytes are spread across the table.
  for (int i = 0; i < 4000; ++i) keys.push_back("key" + std::to_string(i) + (i % 3 ? "" : "\xE9"));
  TypeParam map(10);
  this->Insert(map, keys);
  Keys kept;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Odd indices are removed, leaving the 2000 keys with even indices.
    if (i % 2)
      ASSERT_TRUE(map.RemoveKey(keys[i].c_str()));
    else
      kept.push_back(keys[i]);
  }
  ASSERT_EQ(int(kept.size()), map.GetCount());
  typename TestFixture::Value value;
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(i % 2 == 0, bool(map.Lookup(keys[i].c_str(), value))) << i;
  EXPECT_EQ(ExpectedOrder(kept, 17), this->Order(map, keys));
}

TEST(MapHash, TextAndIntegerKeys) {
  // Worked values: "AB" is 65 * 33 + 66 = 2211, "\xE9" counts as -23 and wraps to 0xFFFFFFE9,
  // "A\xE9" is 65 * 33 - 23 = 2122, and the empty key and the null key both hash to 0.
  struct {
    const char* key;
    UINT hash;
  } const texts[] = {{"", 0}, {"A", 65}, {"AB", 2211}, {"\xE9", 0xFFFFFFE9u}, {"A\xE9", 65 * 33 - 23}, {nullptr, 0}};
  for (const auto& c : texts) EXPECT_EQ(c.hash, CMapStringToPtr::HashKey(c.key)) << (c.key ? c.key : "null");
  // 2211 = 17 * 130 + 1, so "AB" lands in bucket 1 of the default table.
  EXPECT_EQ(1u, CMapStringToPtr::HashKey("AB") % 17);

  // Integer keys hash to their low 32 bits shifted right by four: 15 gives 0, 16 gives 1, -1 gives
  // 0x0FFFFFFF, and 0x100000010 drops its high bit to give 1.
  struct {
    long key;
    UINT hash;
  } const numbers[] = {{0, 0}, {15, 0}, {16, 1}, {0x12345678, 0x01234567}, {-1, 0x0FFFFFFF}, {0x100000010L, 1}};
  for (const auto& c : numbers) EXPECT_EQ(c.hash, (CMap<long, long, CString, const char*>::HashKey(c.key))) << c.key;
}

// The order tests above only mean something if the keys land in other
// buckets when bytes are read unsigned.
TEST(MapHash, KeySetTellsSignedFromUnsignedBytes) {
  for (uint32_t size : {17u, 31u, 101u}) EXPECT_NE(ExpectedOrder(kKeys, size), ExpectedOrder(kKeys, size, false));
}

TEST(IntegerKeyMap, IteratesBucketsOfKeyShiftedByFour) {
  const long keys[] = {1, 2, 16, 17 * 16, 3, -1, 0x7FFFFFFFL, 40, 0x100000000L};
  CMap<long, long, CString, const char*> map;
  for (long key : keys) map[key].Format("%ld", key);
  std::vector<long> expected;
  for (UINT bucket = 0; bucket < 17; ++bucket)
    for (int i = int(std::size(keys)) - 1; i >= 0; --i)
      if ((uint32_t(keys[i]) >> 4) % 17 == bucket) expected.push_back(keys[i]);
  std::vector<long> order;
  long key;
  CString value;
  for (POSITION pos = map.GetStartPosition(); pos;) {
    map.GetNextAssoc(pos, key, value);
    EXPECT_EQ(std::to_string(key), std::string(value));
    order.push_back(key);
  }
  EXPECT_EQ(expected, order);
}

TEST(MapIteration, StartPositions) {
  CMapStringToPtr map(10);
  EXPECT_EQ(nullptr, map.GetStartPosition());
  map["only"] = &map;
  POSITION pos = map.GetStartPosition();
  // A map with entries starts at the BEFORE_START_POSITION marker rather than at an entry.
  EXPECT_EQ(BEFORE_START_POSITION, pos);
  CString key;
  void* value = nullptr;
  map.GetNextAssoc(pos, key, value);
  // Handing out the only entry leaves the position null, which ends the walk.
  EXPECT_EQ(nullptr, pos);
  EXPECT_EQ(CString("only"), key);
  EXPECT_EQ(&map, value);
}

TEST(MapIteration, NullPositionIsLoggedAndChangesNothing) {
  CMapStringToString map(10);
  map["k"] = "v";
  POSITION pos = NULL;
  CString key("before"), value("before");
  quorl_test::StdoutCapture out;
  // A null position is logged as an ignored assertion and leaves the position and the key
  // untouched.
  map.GetNextAssoc(pos, key, value);
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
  EXPECT_EQ(nullptr, pos);
  EXPECT_EQ(CString("before"), key);
}

TEST(TextKeyedCMap, FindsKeyGivenByAnotherStringObject) {
  CMap<CString, const char*, int, int&> counters;
  CString stored("People In");
  counters[stored] = 7;
  char other[] = "People In";
  int value = 0;
  EXPECT_TRUE(counters.Lookup(other, value));
  EXPECT_EQ(7, value);
  const char* storedKey = nullptr;
  // LookupKey hands back the map's own stored key, equal in text but at a different address from
  // the argument.
  EXPECT_TRUE(counters.LookupKey(other, storedKey));
  EXPECT_STREQ("People In", storedKey);
  EXPECT_NE(static_cast<const char*>(other), storedKey) << "the map keeps a copy of its own";
}

TEST(StringToStringMap, SharesAndReleasesValueBuffers) {
  CString text("a value long enough to be counted");
  {
    CMapStringToString map(10);
    map["a"] = text;
    map["b"] = text;
    // Assignment shares the buffer rather than copying it: text and the two map values make three
    // references.
    EXPECT_EQ(3, text.GetData()->nRefs);
    CString read;
    EXPECT_TRUE(map.Lookup("a", read));
    EXPECT_EQ(text.GetData(), read.GetData()) << "lookup shares the stored buffer";
    read.Empty();
    EXPECT_TRUE(map.RemoveKey("a"));
    // Emptying the read copy and removing "a" drop two references, leaving text and the value of
    // "b".
    EXPECT_EQ(2, text.GetData()->nRefs);
    EXPECT_EQ(CString(""), map["new"]) << "a missing key starts empty";
  }
  // Destroying the map gives up the last shared reference.
  EXPECT_EQ(1, text.GetData()->nRefs);
}

class EntryBlocks : public ::testing::Test {
 protected:
  // The bucket found is not needed here; only the entry's address matters.
  CMapStringToPtr::CAssoc* Entry(const char* key) {
    UINT bucket = 0;
    return map.GetAssocAt(key, bucket);
  }
  CMapStringToPtr map{10};
};

TEST_F(EntryBlocks, FreshBlockAscendsAndFreedEntriesAreReusedLastFirst) {
  const char* keys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"};
  for (const char* key : keys) map[key] = nullptr;
  // Ten entries in a map built with 10 fill one fresh block, each entry placed right after the
  // previous one.
  for (int i = 1; i < 10; ++i)
    EXPECT_EQ(sizeof(CMapStringToPtr::CAssoc),
              size_t(reinterpret_cast<char*>(Entry(keys[i])) - reinterpret_cast<char*>(Entry(keys[i - 1]))));
  auto* first = Entry("k1");
  auto* second = Entry("k5");
  map.RemoveKey("k1");
  map.RemoveKey("k5");
  map["n1"] = nullptr;
  map["n2"] = nullptr;
  // Freed entries are reused last freed first: the slot of k5 goes to n1, then the slot of k1 to
  // n2.
  EXPECT_EQ(second, Entry("n1"));
  EXPECT_EQ(first, Entry("n2"));
}

// Blocks and the table go back to the heap when the last entry leaves; the
// next insertion takes a new table and block.
TEST(EntryBlockRelease, LastRemovalFreesTableAndBlocks) {
  CMap<long, long, int, int> map;
  // Heap blocks are counted against the baseline of the empty map.
  long empty = g_liveHeapBlocks;
  // 25 entries at 10 per block need three blocks besides the table.
  for (long key = 0; key < 25; ++key) map[key] = int(key);
  EXPECT_EQ(empty + 4, g_liveHeapBlocks) << "a table and three blocks";
  for (long key = 1; key < 25; ++key) EXPECT_TRUE(map.RemoveKey(key));
  EXPECT_EQ(empty + 4, g_liveHeapBlocks) << "freed entries stay in their blocks";
  EXPECT_TRUE(map.RemoveKey(0));
  EXPECT_EQ(empty, g_liveHeapBlocks);
  map[7] = 7;
  // The next insertion allocates a fresh table and one block.
  EXPECT_EQ(empty + 2, g_liveHeapBlocks);
}

TEST_F(EntryBlocks, BucketIsReportedWithoutTable) {
  UINT bucket = 99;
  // With no table there is no entry, yet the bucket is still worked out: "AB" gives 1 of the
  // default 17.
  EXPECT_EQ(nullptr, map.GetAssocAt("AB", bucket));
  EXPECT_EQ(1u, bucket);
}

}  // namespace
