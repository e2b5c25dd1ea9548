/*
 * Tests the reference-counted string class: which buffer each string gets, how copies share it and
 * split when one changes, how locking stops sharing, and how searching, cutting, editing and
 * formatting treat ordinary and out-of-range arguments. The helpers Text, Refs and Capacity read
 * the string's buffer header directly, so tests can check sharing and pool choice as well as text.
 * Table-driven suites run Find, extraction and in-place edit cases, and each edit case also runs
 * on a string that shares its buffer. Out-of-range tests also check that the shared static empty
 * buffer is never written.
 */
#include "CommonL/CString.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CommonL/FixedAlloc.h"
#include "CommonL/LibraryStatic.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// Builds the std::string from GetLength rather than from the NUL terminator, so embedded NULs stay
// in the compared text.
std::string Text(const CString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }
// Reads the reference count from the header; these tests expect 1 for a private buffer, more for a
// shared one, and -1 for a locked buffer or the static empty one.
int Refs(const CString& s) { return s.GetData()->nRefs; }
// Reads the header's allocated length, which shows which pool served the buffer (64, 128, 256,
// 512) or, above 512, the exact heap size.
int Capacity(const CString& s) { return s.GetData()->nAllocLength; }

// ---- buffers, pools and sharing ----------------------------------------

TEST(CStringBuffer, EmptyStringIsTheSharedStaticOne) {
  // Five different ways to ask for an empty string: default, empty text, null pointer, zero
  // repeats and zero length; each must end up on the one static buffer and allocate nothing.
  CString a, b(""), c(static_cast<const char*>(nullptr)), d('x', 0), e("abc", 0);
  for (const CString* s : {&a, &b, &c, &d, &e}) {
    EXPECT_EQ(_afxDataNil, s->GetData());
    EXPECT_EQ(_afxPchNil, static_cast<const char*>(*s));
  }
  EXPECT_EQ(_afxDataNil, AfxGetEmptyString().GetData());
  // The static empty buffer carries the same -1 count a locked buffer shows, so copies and
  // releases leave it alone.
  EXPECT_EQ(-1, _afxDataNil->nRefs);
  EXPECT_EQ(0, _afxDataNil->nDataLength);
  EXPECT_EQ(0, _afxDataNil->nAllocLength);
  EXPECT_EQ('\0', *_afxPchNil);
  // The characters are expected to start 12 bytes past the header, right after its three int
  // fields.
  EXPECT_EQ(reinterpret_cast<const char*>(_afxDataNil) + 12, _afxPchNil);
}

// One row per requested length: the capacity expected for it and the pool expected to serve it, or
// null when the heap serves it.
struct SizeCase {
  int n;
  int capacity;
  CFixedAlloc* pool;
};

class CStringPoolSize : public ::testing::TestWithParam<SizeCase> {};

// The element freed last is the next one handed out, so a string built right
// after returning an element of the expected pool must sit in that element.
TEST_P(CStringPoolSize, BufferComesFromThePoolOfItsSize) {
  const SizeCase& c = GetParam();
  // Taking one element and handing it straight back makes it the next one the pool gives out, so
  // the string built after it can be matched by address.
  void* element = c.pool ? c.pool->Alloc() : nullptr;
  if (c.pool) c.pool->Free(element);
  CString s('q', c.n);
  EXPECT_EQ(c.n, s.GetLength());
  EXPECT_EQ(c.capacity, Capacity(s));
  EXPECT_EQ(1, Refs(s));
  // Even at full capacity, for example 64 characters in a 64 buffer, the terminator is expected at
  // index n, so the block holds one byte beyond its capacity.
  EXPECT_EQ('\0', static_cast<const char*>(s)[c.n]);
  if (c.pool) {
    EXPECT_EQ(element, static_cast<void*>(s.GetData()));
  }
}

// Each pool boundary is tested from both sides: 64 stays in the 64 pool and 65 moves to 128. From
// 513 up the capacity equals the length and no pool is checked.
INSTANTIATE_TEST_SUITE_P(Table, CStringPoolSize,
                         ::testing::Values(SizeCase{1, 64, &_afxAlloc64.Get()}, SizeCase{64, 64, &_afxAlloc64.Get()},
                                           SizeCase{65, 128, &_afxAlloc128.Get()}, SizeCase{128, 128, &_afxAlloc128.Get()},
                                           SizeCase{129, 256, &_afxAlloc256.Get()}, SizeCase{256, 256, &_afxAlloc256.Get()},
                                           SizeCase{257, 512, &_afxAlloc512.Get()}, SizeCase{512, 512, &_afxAlloc512.Get()},
                                           SizeCase{513, 513, nullptr}, SizeCase{5000, 5000, nullptr}));

TEST(CStringBuffer, CopiesShareOneBufferUntilOneChanges) {
  CString a("shared");
  {
    // b is copy-constructed and c is assigned, so both sharing paths raise a's count, from 1 to 3.
    CString b(a), c;
    c = b;
    EXPECT_EQ(a.GetData(), b.GetData());
    EXPECT_EQ(a.GetData(), c.GetData());
    EXPECT_EQ(3, Refs(a));
    // A write to a shared buffer gives c its own copy first; a drops to 2 and keeps its text.
    // Leaving the block releases b, so a is back to 1.
    c.SetAt(0, 'S');
    EXPECT_NE(a.GetData(), c.GetData());
    EXPECT_EQ(2, Refs(a));
    EXPECT_EQ(1, Refs(c));
    EXPECT_EQ("shared", Text(a));
    EXPECT_EQ("Shared", Text(c));
  }
  EXPECT_EQ(1, Refs(a));
}

TEST(CStringBuffer, AssigningToItselfOrASharerChangesNothing) {
  CString a("abc"), b(a);
  CStringData* data = a.GetData();
  // Assigning to itself and then from a string that already shares the buffer must not change the
  // count: it stays at 2, not 3 or 4.
  a = a;
  a = b;
  EXPECT_EQ(data, a.GetData());
  EXPECT_EQ(2, Refs(a));
}

TEST(CStringBuffer, LockedBufferIsCopiedAndSharedAgainAfterUnlock) {
  CString a("locked");
  a.LockBuffer();
  // Locking marks the buffer with -1, so copies and assignments below give the new strings their
  // own buffers instead of sharing.
  EXPECT_EQ(-1, Refs(a));
  CString copy(a), assigned;
  assigned = a;
  EXPECT_NE(a.GetData(), copy.GetData());
  EXPECT_NE(a.GetData(), assigned.GetData());
  EXPECT_EQ("locked", Text(copy));
  CString into("other");
  a = into;  // a locked target copies the characters and stays locked
  EXPECT_EQ("other", Text(a));
  EXPECT_EQ(-1, Refs(a));
  // Unlocking sets the count back to 1, and the next copy shares again.
  a.UnlockBuffer();
  EXPECT_EQ(1, Refs(a));
  CString shared(a);
  EXPECT_EQ(a.GetData(), shared.GetData());
}

TEST(CStringBuffer, EmptyKeepsALockedBuffer) {
  CString a("abc");
  a.LockBuffer();
  CStringData* data = a.GetData();
  // Emptying a locked string keeps its buffer and sets the length to 0; the unlocked b below is
  // moved to the static empty buffer instead.
  a.Empty();
  EXPECT_EQ(data, a.GetData());
  EXPECT_EQ(0, a.GetLength());
  a.UnlockBuffer();
  CString b("abc");
  b.Empty();
  EXPECT_EQ(_afxDataNil, b.GetData());
}

TEST(CStringBuffer, AssignmentKeepsAPrivateBufferThatIsLargeEnough) {
  // 100 characters give a private 128 buffer. "short" fits in it, so assignment copies in place;
  // once sharer holds the buffer, assignment allocates a new one.
  CString a('a', 100);
  CStringData* data = a.GetData();
  a = "short";
  EXPECT_EQ(data, a.GetData());
  EXPECT_EQ("short", Text(a));
  CString sharer(a);
  a = "x";  // shared now: a new buffer, the sharer keeps its text
  EXPECT_NE(data, a.GetData());
  EXPECT_EQ("short", Text(sharer));
}

TEST(CStringBuffer, GetBufferAndReleaseBuffer) {
  CString a("abc"), sharer(a);
  // GetBuffer on a shared string splits it first. Asking for 100 gives the 128 pool, and the
  // length stays 3 until ReleaseBuffer.
  char* p = a.GetBuffer(100);
  EXPECT_NE(sharer.GetData(), a.GetData());
  EXPECT_EQ(128, Capacity(a));
  EXPECT_EQ(3, a.GetLength());
  strcpy(p, "hello world");
  // With no argument ReleaseBuffer measures up to the NUL the caller wrote; with 5 it cuts the
  // text at five characters.
  a.ReleaseBuffer();
  EXPECT_EQ("hello world", Text(a));
  a.ReleaseBuffer(5);
  EXPECT_EQ("hello", Text(a));
  EXPECT_EQ("abc", Text(sharer));

  char* q = a.GetBufferSetLength(3);
  EXPECT_EQ(q, static_cast<const char*>(a));
  EXPECT_EQ("hel", Text(a));
  // After the cut to 3 characters, FreeExtra moves the text from the 128 buffer into the 64 pool.
  a.FreeExtra();
  EXPECT_EQ(64, Capacity(a));
}

TEST(CStringBuffer, FreeExtraMovesAHeapBufferToItsLength) {
  CString a('z', 1000);
  // Deleting keeps the 1000-character heap buffer; only FreeExtra shrinks it, here to exactly 600
  // because 600 is above the largest pool.
  a.Delete(600, 400);
  EXPECT_EQ(1000, Capacity(a));
  a.FreeExtra();
  EXPECT_EQ(600, Capacity(a));
  EXPECT_EQ(std::string(600, 'z'), Text(a));
}

TEST(CStringBuffer, AllocSysStringIsAHeapCopy) {
  CString a("copy me");
  // The copy is a separate heap block that the caller frees with free.
  char* p = a.AllocSysString();
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("copy me", p);
  EXPECT_NE(static_cast<const char*>(a), p);
  free(p);
}

// Copies made and dropped on many threads must leave the count exact: one
// lost update would free the buffer early (ASan) or leak it.
TEST(CStringBuffer, CopiesOnEightThreadsKeepTheCountConsistent) {
  // 200 characters put the shared buffer in the 256 pool; every thread adds and drops references
  // to that one buffer.
  CString original('m', 200);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 20000; ++i) {
        CString copy(original);
        CString other;
        other = copy;
        // A wrong length aborts the whole process at once, because a failed expectation inside a
        // worker thread would not stop the loop.
        if (other.GetLength() != 200) std::abort();
      }
    });
  }
  for (auto& t : threads) t.join();
  // After every thread has joined, only original still holds the buffer, so its count must be back
  // to exactly 1.
  EXPECT_EQ(1, Refs(original));
}

// ---- construction and concatenation -------------------------------------

TEST(CStringBuild, ConstructorsKeepTheirLength) {
  const char bytes[] = {'a', '\0', 'b'};
  // An explicit length keeps the NUL at index 1 and the 'b' after it.
  CString withNul(bytes, 3);
  EXPECT_EQ(3, withNul.GetLength());
  EXPECT_EQ(std::string(bytes, 3), Text(withNul));
  EXPECT_EQ("xxx", Text(CString('x', 3)));
  CString single;
  single = 'c';
  EXPECT_EQ("c", Text(single));
}

TEST(CStringBuild, CopyOfALockedStringEndsAtItsFirstNul) {
  const char bytes[] = {'a', '\0', 'b'};
  CString a(bytes, 3);
  a.LockBuffer();
  // When copying from a locked buffer, the copy takes the text only up to its first NUL, so "a\0b"
  // becomes "a".
  CString copy(a);
  EXPECT_EQ("a", Text(copy));
  a.UnlockBuffer();
}

TEST(CStringBuild, Concatenation) {
  CString ab("ab");
  const char* none = nullptr;
  EXPECT_EQ("abcd", Text(ab + CString("cd")));
  EXPECT_EQ("abcd", Text(ab + "cd"));
  EXPECT_EQ("cdab", Text("cd" + ab));
  EXPECT_EQ("abx", Text(ab + 'x'));
  EXPECT_EQ("xab", Text('x' + ab));
  // A null pointer adds nothing. An empty string plus "" stays on the static empty buffer instead
  // of allocating.
  EXPECT_EQ("ab", Text(ab + none));
  EXPECT_EQ(_afxDataNil, (CString() + "").GetData());
}

TEST(CStringBuild, AppendInPlaceOnlyWhenPrivateAndRoomy) {
  CString a("ab");
  CStringData* data = a.GetData();
  // "ab" sits in a private 64 buffer, so each append below fits and writes into the same buffer;
  // the null pointer adds nothing.
  a += "cd";
  a += 'e';
  a += CString("f");
  a += static_cast<const char*>(nullptr);
  EXPECT_EQ(data, a.GetData());
  EXPECT_EQ("abcdef", Text(a));

  CString sharer(a);
  // Once sharer holds the buffer, the append must go to a new buffer, leaving sharer's text as it
  // was.
  a += "g";
  EXPECT_NE(sharer.GetData(), a.GetData());
  EXPECT_EQ("abcdef", Text(sharer));

  a += CString('h', 60);  // 67 characters: outgrows the 64 pool
  EXPECT_EQ(128, Capacity(a));
  EXPECT_EQ("abcdefg" + std::string(60, 'h'), Text(a));
  // Appending a string to itself must read the 67 characters before the buffer grows, giving 134.
  a += a;
  EXPECT_EQ(134, a.GetLength());
}

// ---- reading and comparison ---------------------------------------------

TEST(CStringRead, ComparisonIsByteWise) {
  CString abc("abc"), abd("abd");
  EXPECT_TRUE(abc == "abc");
  EXPECT_TRUE("abc" == abc);
  EXPECT_TRUE(abc != abd);
  EXPECT_TRUE(abc < abd);
  EXPECT_TRUE(abd > "abc");
  EXPECT_TRUE(abc <= "abc");
  EXPECT_TRUE("abd" >= abc);
  EXPECT_FALSE(abc == "ABC");
  // CompareNoCase ignores case where == does not; Compare against a null pointer is expected to
  // rank any non-empty string above it.
  EXPECT_EQ(0, abc.CompareNoCase("ABC"));
  EXPECT_LT(abc.Compare("abd"), 0);
  EXPECT_GT(abc.Compare(nullptr), 0);
  EXPECT_EQ('b', abc[1]);
  EXPECT_EQ('c', abc.GetAt(2));
}

// ---- search -------------------------------------------------------------

struct FindCase {
  const char* text;
  std::function<int(const CString&)> find;
  int expected;
};

class CStringFind : public ::testing::TestWithParam<FindCase> {};

// Each row's lambda runs its search on a fresh string built from the row's text.
TEST_P(CStringFind, GivesIndexOrMinusOne) { EXPECT_EQ(GetParam().expected, GetParam().find(CString(GetParam().text))); }

// A start index at the length still finds an empty pattern (3 in "abc"), one past it gives -1, and
// a negative start counts from 0, so 'c' is found at 2.
INSTANTIATE_TEST_SUITE_P(
    Table, CStringFind,
    ::testing::Values(FindCase{"abc", [](const CString& s) { return s.Find(""); }, 0},
                      FindCase{"abc", [](const CString& s) { return s.Find('x', 3); }, -1},
                      FindCase{"abc", [](const CString& s) { return s.Find("c", 3); }, -1},
                      FindCase{"abc", [](const CString& s) { return s.Find("", 3); }, 3},
                      FindCase{"abc", [](const CString& s) { return s.Find("", 4); }, -1},
                      FindCase{"abcabc", [](const CString& s) { return s.Find('b', 2); }, 4},
                      FindCase{"abcabc", [](const CString& s) { return s.Find("bc", 2); }, 4},
                      FindCase{"abcabc", [](const CString& s) { return s.Find('c', -5); }, 2},
                      FindCase{"", [](const CString& s) { return s.Find('a'); }, -1},
                      FindCase{"abcabc", [](const CString& s) { return s.ReverseFind('a'); }, 3},
                      FindCase{"abcabc", [](const CString& s) { return s.ReverseFind('z'); }, -1},
                      FindCase{"abcabc", [](const CString& s) { return s.FindOneOf("xc"); }, 2},
                      FindCase{"abcabc", [](const CString& s) { return s.FindOneOf("xyz"); }, -1}));

// ---- extraction ---------------------------------------------------------

struct ExtractCase {
  const char* text;
  std::function<CString(const CString&)> extract;
  const char* expected;
  // True when the result is expected to share the source's buffer, which these rows expect only
  // when the part is the whole string.
  bool sharesSource;
};

class CStringExtract : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(CStringExtract, GivesTheExpectedPart) {
  const ExtractCase& c = GetParam();
  CString source(c.text);
  CString part = c.extract(source);
  EXPECT_EQ(c.expected, Text(part));
  EXPECT_EQ(c.sharesSource, part.GetData() == source.GetData());
}

// Negative starts clamp to 0, so Mid(-3, 2) gives "ab". Counts near the int maximum, where start
// plus count would overflow, still give only the tail, or nothing when the start is past the end.
INSTANTIATE_TEST_SUITE_P(
    Table, CStringExtract,
    ::testing::Values(ExtractCase{"abcdef", [](const CString& s) { return s.Mid(2, 100); }, "cdef", false},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Mid(-3, 2); }, "ab", false},
                      ExtractCase{"abc", [](const CString& s) { return s.Mid(10); }, "", false},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Mid(2, 0x7fffffff); }, "cdef", false},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Mid(0x7fffffff, 5); }, "", false},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Mid(0x7fffffff); }, "", false},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Mid(-2); }, "abcdef", true},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Mid(0, 6); }, "abcdef", true},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Mid(3); }, "def", false},
                      ExtractCase{"abc", [](const CString& s) { return s.Left(-1); }, "", false},
                      ExtractCase{"abc", [](const CString& s) { return s.Right(0); }, "", false},
                      ExtractCase{"abc", [](const CString& s) { return s.Left(99); }, "abc", true},
                      ExtractCase{"abc", [](const CString& s) { return s.Right(99); }, "abc", true},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Left(2); }, "ab", false},
                      ExtractCase{"abcdef", [](const CString& s) { return s.Right(2); }, "ef", false},
                      ExtractCase{"aabxa", [](const CString& s) { return s.SpanIncluding("ab"); }, "aab", false},
                      ExtractCase{"aabxa", [](const CString& s) { return s.SpanExcluding("x"); }, "aab", false}));

// ---- changes in place ---------------------------------------------------

struct ChangeCase {
  const char* name;
  const char* text;
  std::function<int(CString&)> change;  // returns what the call returned, or 0
  const char* expected;
  int result;
};

class CStringChange : public ::testing::TestWithParam<ChangeCase> {};

// Every change runs on a string that shares its buffer, so the sharer must
// come out untouched as well.
TEST_P(CStringChange, ChangesOnlyItsOwnCopy) {
  const ChangeCase& c = GetParam();
  // sharer holds the same buffer, so every edit must copy before it writes.
  CString s(c.text), sharer(s);
  EXPECT_EQ(c.result, c.change(s));
  EXPECT_EQ(c.expected, Text(s));
  EXPECT_EQ(c.text, Text(sharer));
}

// Uses each row's name as the test suffix, so a failing case shows its name instead of an index.
std::string ChangeName(const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, CStringChange,
    ::testing::Values(
        ChangeCase{"Delete", "abcdef", [](CString& s) { return s.Delete(1, 2); }, "adef", 6},
        ChangeCase{"DeletePastEnd", "abcdef", [](CString& s) { return s.Delete(4, 100); }, "abcd", 6},
        ChangeCase{"DeleteHugeCount", "abcdef", [](CString& s) { return s.Delete(1, 0x7fffffff); }, "a", 6},
        ChangeCase{"DeleteNegativeIndex", "abcdef", [](CString& s) { return s.Delete(-3, 2); }, "cdef", 6},
        ChangeCase{"DeleteBeyond", "abc", [](CString& s) { return s.Delete(3, 1); }, "abc", 3},
        ChangeCase{"InsertCharPastEnd", "ab", [](CString& s) { return s.Insert(100, 'x'); }, "abx", 3},
        ChangeCase{"InsertTextNegative", "ab", [](CString& s) { return s.Insert(-5, "zz"); }, "zzab", 4},
        ChangeCase{"InsertTextMiddle", "ab", [](CString& s) { return s.Insert(1, "--"); }, "a--b", 4},
        ChangeCase{"InsertNull", "ab", [](CString& s) { return s.Insert(1, static_cast<const char*>(nullptr)); },
                   "ab", 2},
        ChangeCase{"ReplaceShrinks", "aaaa", [](CString& s) { return s.Replace("aa", "a"); }, "aa", 2},
        ChangeCase{"ReplaceGrows", "aa", [](CString& s) { return s.Replace("a", "aa"); }, "aaaa", 2},
        ChangeCase{"ReplaceByNull", "a-b-c", [](CString& s) { return s.Replace("-", nullptr); }, "abc", 2},
        ChangeCase{"ReplaceEmptyOld", "abc", [](CString& s) { return s.Replace("", "x"); }, "abc", 0},
        ChangeCase{"ReplaceAbsent", "abc", [](CString& s) { return s.Replace("zz", "x"); }, "abc", 0},
        ChangeCase{"ReplaceChar", "banana", [](CString& s) { return s.Replace('a', 'o'); }, "bonono", 3},
        ChangeCase{"ReplaceSameChar", "banana", [](CString& s) { return s.Replace('a', 'a'); }, "banana", 0},
        ChangeCase{"Remove", "hello", [](CString& s) { return s.Remove('l'); }, "heo", 2},
        ChangeCase{"TrimRight", "ab \t\n", [](CString& s) { s.TrimRight(); return 0; }, "ab", 0},
        ChangeCase{"TrimLeft", " \t ab ", [](CString& s) { s.TrimLeft(); return 0; }, "ab ", 0},
        ChangeCase{"TrimLeftSet", "xyxab", [](CString& s) { s.TrimLeft("xy"); return 0; }, "ab", 0},
        ChangeCase{"TrimLeftNullSet", "xyxab", [](CString& s) { s.TrimLeft(static_cast<const char*>(nullptr)); return 0; },
                   "xyxab", 0},
        ChangeCase{"TrimRightSet", "abyxy", [](CString& s) { s.TrimRight("xy"); return 0; }, "ab", 0},
        ChangeCase{"TrimLeftChar", "--a-", [](CString& s) { s.TrimLeft('-'); return 0; }, "a-", 0},
        ChangeCase{"TrimRightChar", "-a--", [](CString& s) { s.TrimRight('-'); return 0; }, "-a", 0},
        ChangeCase{"TrimAll", "   ", [](CString& s) { s.TrimRight(); return 0; }, "", 0},
        ChangeCase{"MakeUpper", "aBc1", [](CString& s) { s.MakeUpper(); return 0; }, "ABC1", 0},
        ChangeCase{"MakeLower", "aBc1", [](CString& s) { s.MakeLower(); return 0; }, "abc1", 0},
        ChangeCase{"MakeReverse", "abc", [](CString& s) { s.MakeReverse(); return 0; }, "cba", 0},
        ChangeCase{"SetAt", "abc", [](CString& s) { s.SetAt(1, 'X'); return 0; }, "aXc", 0}),
    ChangeName);

TEST(CStringChangeLarge, ReplaceGrowsIntoALargerBuffer) {
  CString s('a', 60);
  // 60 replacements double the length to 120, which moves the text from the 64 pool to the 128
  // pool.
  EXPECT_EQ(60, s.Replace("a", "bc"));
  EXPECT_EQ(std::string(60, 'b').size() * 2, static_cast<size_t>(s.GetLength()));
  EXPECT_EQ(128, Capacity(s));
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "bc";
  EXPECT_EQ(expected, Text(s));
}

TEST(CStringChangeLarge, ReplaceSearchesPastEmbeddedNuls) {
  const char bytes[] = {'a', 'b', '\0', 'a', 'b'};
  CString s(bytes, 5);
  // Replace uses the stored length, not the first NUL, so both "ab" around the NUL change and the
  // result is 7 bytes.
  EXPECT_EQ(2, s.Replace("ab", "xyz"));
  EXPECT_EQ(std::string("xyz\0xyz", 7), Text(s));
}

TEST(CStringChangeLarge, InsertOutgrowsThePool) {
  CString s('a', 64);
  // Inserting one character into a full 64 buffer moves the text to 128; the return is the new
  // length, 65.
  EXPECT_EQ(65, s.Insert(0, 'b'));
  EXPECT_EQ(128, Capacity(s));
  EXPECT_EQ("b" + std::string(64, 'a'), Text(s));
}

// ---- formatting ---------------------------------------------------------

TEST(CStringFormat, FormatsLikePrintf) {
  CString s("old");
  s.Format("%d", 5);
  EXPECT_EQ("5", Text(s));
  s.Format("%s-%03d", "x", 7);
  EXPECT_EQ("x-007", Text(s));
}

TEST(CStringFormat, ResultEndsAtAProducedNul) {
  CString s;
  // A %c with 0 writes a NUL into the output, and the string's length stops there: "ab", not five
  // characters.
  s.Format("ab%cde", 0);
  EXPECT_EQ("ab", Text(s));
}

TEST(CStringFormat, LongResultIsComplete) {
  // A 3 MiB argument checks that Format sizes its output to the whole result, 3145730 characters,
  // without cutting it.
  std::string big(3 * 1024 * 1024, 'k');
  CString s;
  s.Format("<%s>", big.c_str());
  EXPECT_EQ(static_cast<int>(big.size()) + 2, s.GetLength());
  EXPECT_EQ("<" + big + ">", Text(s));
}

// ---- indexes and lengths outside the string -----------------------------

class CStringOutOfRange : public ::testing::Test {
 protected:
  // Each test starts from a private "abc" buffer in the 64 pool.
  CString s{"abc"};
};

TEST_F(CStringOutOfRange, SetAtOutsideTheStringChangesNothingAndLogs) {
  REQUIRE_TEST_NAMESPACE();
  for (int i : {-1, 3, 1000}) {
    s.SetAt(i, 'X');
    EXPECT_EQ("abc", Text(s));
    EXPECT_EQ(3, s.GetLength());
  }
  // The ignored write must also be logged: the test waits for a journal entry with the
  // ignored-assert message and SetAt as its function.
  auto entry = WaitForJournalEntry([](const JournalEntry& e) {
    auto message = e.find("MESSAGE"), func = e.find("CODE_FUNC");
    return message != e.end() && message->second == "QUORL Ignored Assert" && func != e.end() &&
           func->second == "SetAt";
  });
  EXPECT_TRUE(entry);
}

TEST_F(CStringOutOfRange, SetAtOnTheEmptyStringLeavesTheStaticAlone) {
  CString empty;
  // Writing into an empty string must not touch the static buffer that every empty string shares.
  empty.SetAt(0, 'X');
  EXPECT_EQ('\0', *_afxPchNil);
  EXPECT_EQ(0, _afxDataNil->nDataLength);
}

TEST_F(CStringOutOfRange, GetAtOutsideGivesNul) {
  // Reads before the start, at the length, and far past it all return NUL.
  EXPECT_EQ('\0', s.GetAt(-1));
  EXPECT_EQ('\0', s.GetAt(3));
  EXPECT_EQ('\0', s[100]);
}

TEST_F(CStringOutOfRange, ReleaseBufferNeverPassesTheAllocatedLength) {
  char* p = s.GetBuffer(10);
  // GetBuffer(10) keeps the existing 64 buffer, so 64 bytes can be written; none of them is a NUL.
  memset(p, 'y', 64);  // fill the whole 64-character buffer, no NUL
  // A length of 1000 is cut to the 64 allocated. With -1 the search for a NUL also stops at 64,
  // and a terminator is written there.
  s.ReleaseBuffer(1000);
  EXPECT_EQ(64, s.GetLength());
  s.GetBuffer(0);
  s.ReleaseBuffer(-1);
  EXPECT_EQ(64, s.GetLength());
  EXPECT_EQ('\0', static_cast<const char*>(s)[64]);
}

TEST_F(CStringOutOfRange, ReleaseBufferOnTheEmptyStringLeavesTheStaticAlone) {
  CString empty;
  empty.GetBuffer(0);
  // GetBuffer, ReleaseBuffer, LockBuffer and UnlockBuffer on an empty string must leave the static
  // empty buffer's length at 0 and its count at -1.
  empty.ReleaseBuffer(5);
  empty.LockBuffer();
  empty.UnlockBuffer();
  EXPECT_EQ(0, _afxDataNil->nDataLength);
  EXPECT_EQ(-1, _afxDataNil->nRefs);
}

TEST_F(CStringOutOfRange, NegativeLengthsGiveEmptyOrUnchanged) {
  // Negative lengths and counts build an empty string on the static buffer, not an allocation.
  EXPECT_EQ(_afxDataNil, CString("abc", -4).GetData());
  EXPECT_EQ(_afxDataNil, CString('x', -4).GetData());
  // A negative request returns the current buffer with its text unchanged; GetBufferSetLength with
  // a negative length empties the string.
  char* p = s.GetBuffer(-10);
  EXPECT_EQ(p, static_cast<const char*>(s));
  EXPECT_EQ("abc", Text(s));
  s.GetBufferSetLength(-2);
  EXPECT_EQ("", Text(s));
}

}  // namespace
