/*
 * Tests CFastParser, which turns record text into a table: byte 0x04 separates fields, 0x05 ends a
 * record, and the first record holds the column names. Text is loaded with SetData, AppendData or
 * ReadFromFile and parsed by EndData; getters then read the current record by column index or by
 * name, while MoveFirst, MoveNext, MoveLast and SetCurrentRecord move it. SetField and Excise
 * change the held text in place, and the edit tests check that the parse still matches a fresh
 * parse of the new text. The helpers Text, Dump and DataOf let each case be written with readable
 * delimiters and compared as a whole table or a whole text.
 */
#include "Common/FastParser.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/CheckedMemory.h"
#include "support/TestSupport.h"

namespace {

// Row 0 holds the column names, and each later row holds one record's fields.
typedef std::vector<std::vector<std::string>> Table;

// Record text with readable delimiters: '|' for 0x04, '#' for 0x05.
std::string Text(std::string readable) {
  // Maps '|' to 0x04 and '#' to 0x05 and leaves every other character as it is.
  for (char& c : readable) c = c == '|' ? '\x04' : c == '#' ? '\x05' : c;
  return readable;
}

// Row 0 (the names) and every record, as the parser's getters give them.
Table Dump(CFastParser& parser) {
  // Starts with one empty row so the names row exists even when the text has no names: the
  // empty-text case expects {{}}.
  Table table(1);
  CString text;
  // GetFieldName fails past the last column, which ends the loop.
  for (long column = 0; parser.GetFieldName(column, text); ++column) table[0].push_back(std::string(text));
  for (parser.MoveFirst(); !parser.IsEOF(); parser.MoveNext()) {
    table.emplace_back();
    // A record shorter than the names still reads every column, with "" for each missing field:
    // "A|B|C#x" gives x, "", "".
    for (long column = 0; parser.GetField(column, text); ++column) table.back().push_back(std::string(text));
  }
  // Leaves the cursor at the first record, so any getter called after Dump reads record 0.
  parser.MoveFirst();
  return table;
}

void Parse(CFastParser& parser, const std::string& text) {
  // Clear lets one parser be parsed more than once, as the navigation test does.
  parser.Clear();
  parser.SetData(text.c_str());
  ASSERT_TRUE(parser.EndData()) << text;
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::string DataOf(CFastParser& parser) {
  // GetData returns a heap copy, which is freed here; null is shown as "<null>".
  char* data = parser.GetData();
  std::string text = data ? data : "<null>";
  free(data);
  return text;
}

// True when the call prints an ignored-assert line to stdout.
bool LogsIgnoredAssert(const std::function<void()>& call) {
  quorl_test::StdoutCapture out;
  call();
  return out.Finish().find("QUORL Ignored Assert") != std::string::npos;
}

struct ParseCase {
  const char* text;
  long records;
  Table table;
};

TEST(FastParserTest, ParsesRecordText) {
  // The record count leaves out the names row, and a trailing 0x05 is optional. "a|#" keeps one
  // name, because a trailing empty field after the names adds no column. A record wider than the
  // names widens row 0 with "" ("A#x|y#"). Empty text gives -1 records, while "###" gives 2 empty
  // records.
  const ParseCase cases[] = {
      {"A|B#x|y#", 1, {{"A", "B"}, {"x", "y"}}},
      {"A|B#x|y", 1, {{"A", "B"}, {"x", "y"}}},
      {"A|B|C#x#", 1, {{"A", "B", "C"}, {"x", "", ""}}},
      {"A|B|C#x", 1, {{"A", "B", "C"}, {"x", "", ""}}},
      {"A|B|C#x||z#", 1, {{"A", "B", "C"}, {"x", "", "z"}}},
      {"A|B#x|#", 1, {{"A", "B"}, {"x", ""}}},
      {"a|#", 0, {{"a"}}},
      {"A#x|y#", 1, {{"A", ""}, {"x", "y"}}},
      {"A##x#", 2, {{"A"}, {""}, {"x"}}},
      {"A|B#", 0, {{"A", "B"}}},
      {"", -1, {{}}},
      {"###", 2, {{}, {}, {}}},
  };
  for (const ParseCase& c : cases) {
    CFastParser parser;
    Parse(parser, Text(c.text));
    EXPECT_EQ(c.table, Dump(parser)) << c.text;
    EXPECT_EQ(c.records, parser.GetRecordCount()) << c.text;
  }
}

TEST(FastParserTest, FindsColumnsByNameWithoutCase) {
  CFastParser parser;
  Parse(parser, Text("Command|RuleID|ruleid#ExternalAlarm|7|8#"));
  // Names match without regard to case, and among the duplicates RuleID and ruleid the first one
  // wins, giving 7.
  EXPECT_EQ(7, parser.GetLongField("RULEID", -1));
  EXPECT_EQ(7, parser.GetLongField("ruleid", -1));
  EXPECT_STREQ("ExternalAlarm", parser.GetFieldPointer("command"));
  EXPECT_EQ(-1, parser.GetLongField("Rule", -1));
  EXPECT_EQ(nullptr, parser.GetFieldPointer("Rule"));
}

TEST(FastParserTest, GetFieldAlwaysTerminatesTheCallersBuffer) {
  CFastParser parser;
  Parse(parser, Text("Name#abcdef#"));
  char buffer[8];
  memset(buffer, 'X', sizeof buffer);
  // The return value is the field length plus one (6 + 1 = 7) even when the copy is cut: a size of
  // 4 copies "abc", adds a terminator, and leaves buffer[4] untouched.
  EXPECT_EQ(7, parser.GetField("Name", buffer, 4));
  EXPECT_STREQ("abc", buffer);
  EXPECT_EQ('X', buffer[4]);

  memset(buffer, 'X', sizeof buffer);
  // A size of 0 writes nothing, yet still returns the full 7.
  EXPECT_EQ(7, parser.GetField("Name", buffer, 0));
  EXPECT_EQ('X', buffer[0]);

  memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(0, parser.GetField("Unknown", buffer, sizeof buffer));
  // For an unknown name the whole given size of 8 bytes is zeroed.
  EXPECT_EQ(std::string(8, '\0'), std::string(buffer, 8));

  // This overload returns a heap copy that the caller frees, or null for an unknown name.
  char* copy = parser.GetField("Name");
  EXPECT_STREQ("abcdef", copy);
  free(copy);
  EXPECT_EQ(nullptr, parser.GetField("Unknown"));
}

TEST(FastParserTest, FieldsAtTheEndOfDataAreAbsent) {
  CFastParser parser;
  Parse(parser, Text("A#x#"));
  parser.MoveNext();
  ASSERT_TRUE(parser.IsEOF());
  char buffer[4] = "zzz";
  // At EOF each getter reports the field as absent: it returns 0, empties the buffer or CString,
  // and GetLongField returns the given default.
  EXPECT_EQ(0, parser.GetField("A", buffer, sizeof buffer));
  EXPECT_EQ('\0', buffer[0]);
  CString out = "stale";
  EXPECT_EQ(0, parser.GetField("A", out));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(5, parser.GetLongField("A", 5));
}

struct TypedCase {
  const char* field;
  long asLong;
  long asInt64;
  int asBool;
  double asDouble;
};

// Longer fields are cut to 11, 23, 7 and 39 characters before conversion.
TEST(FastParserTest, TypedGettersConvertWhatFitsTheirBuffers) {
  // The text is "0." followed by 37 zeros, 39 characters in all, so the "5" appended below is the
  // 40th character and is cut off, and the value read is 0.0.
  const std::string zeros39 = "0." + std::string(37, '0');
  // For "000000000001234" (15 characters), the long getter keeps 11 zeros and gives 0, the 64-bit
  // getter keeps all 15 and gives 1234, and the boolean getter keeps 7 zeros and gives 0. The
  // 27-character value is 0 for both integer getters and 42 only as a double. "0000000001" is
  // short enough to give 1 for both integer getters.
  const TypedCase cases[] = {
      {"42", 42, 42, 1, 42.0},
      {"-7", -7, -7, 1, -7.0},
      {"TRUE", 0, 0, 1, 0.0},
      {"0", 0, 0, 0, 0.0},
      {"99999999999", 99999999999L, 99999999999L, 1, 99999999999.0},
      {"000000000001234", 0, 1234, 0, 1234.0},
      {"0000000001", 1, 1, 0, 1.0},
      {"000000000000000000000000042", 0, 0, 0, 42.0},
  };
  for (const TypedCase& c : cases) {
    CFastParser parser;
    Parse(parser, Text(std::string("F#") + c.field + "#"));
    EXPECT_EQ(c.asLong, parser.GetLongField("F", -1)) << c.field;
    EXPECT_EQ(c.asInt64, parser.GetInt64Field("F", -1)) << c.field;
    EXPECT_EQ(c.asBool, parser.GetBoolField("F", -1)) << c.field;
    EXPECT_DOUBLE_EQ(c.asDouble, parser.GetDoubleField("F", -1)) << c.field;
  }
  CFastParser parser;
  Parse(parser, Text("F#" + zeros39 + "5#"));
  EXPECT_DOUBLE_EQ(0.0, parser.GetDoubleField("F", -1));
}

struct EditCase {
  const char* what;
  const char* text;
  long record;
  const char* name;
  const char* value;
  const char* expected;
};

TEST(FastParserTest, SetFieldEditsTheTextInPlace) {
  // A shorter value is padded with spaces to the old width, and a longer one makes the text grow.
  // Delimiters in a value become spaces, and null empties the field. A field past the end of a
  // short row is reached by inserting the missing 0x04 separators ("x#" becomes "x||new#"). An
  // unknown name leaves the text unchanged.
  const EditCase cases[] = {
      {"shorter value is padded", "A|B#hello|x#", 0, "A", "hi", "A|B#hi   |x#"},
      {"same length", "A|B#hello|x#", 0, "b", "y", "A|B#hello|y#"},
      {"longer value keeps the later fields", "A|B#x|y#p|q#", 0, "A", "longer", "A|B#longer|y#p|q#"},
      {"longer last field", "A|B#x|y#p|q#", 1, "B", "quux", "A|B#x|y#p|quux#"},
      {"longer last field of unterminated text", "A|B#x|y", 0, "B", "yyy", "A|B#x|yyy"},
      {"empty field", "A|B|C#||z#", 0, "B", "mid", "A|B|C#|mid|z#"},
      {"null value empties", "A|B#xyz|q#", 0, "A", nullptr, "A|B#   |q#"},
      {"delimiters become spaces", "A|B#x|y#", 0, "A", "1|2#3", "A|B#1 2 3|y#"},
      {"unwritten field of a short row", "A|B|C#x#p|q|r#", 0, "C", "new", "A|B|C#x||new#p|q|r#"},
      {"unwritten field, unterminated row", "A|B|C#x", 0, "B", "new", "A|B|C#x|new"},
      {"longer field before unwritten ones", "A|B|C#x#p#", 0, "A", "wider", "A|B|C#wider#p#"},
      {"unknown name", "A#x#", 0, "Z", "new", "A#x#"},
  };
  for (const EditCase& c : cases) {
    CFastParser parser;
    Parse(parser, Text(c.text));
    parser.SetCurrentRecord(c.record);
    // The value also goes through Text, so the "delimiters become spaces" case really passes 0x04
    // and 0x05 bytes.
    parser.SetField(c.name, c.value ? Text(c.value).c_str() : nullptr);
    EXPECT_EQ(Text(c.expected), DataOf(parser)) << c.what;
    // The parse survives the edit and agrees with a fresh parse of the text.
    CFastParser fresh;
    Parse(fresh, Text(c.expected));
    Table edited = Dump(parser);
    Table reparsed = Dump(fresh);
    // Trailing spaces are trimmed in both tables, so that space padding left by a shorter value
    // does not decide the comparison.
    for (auto& row : edited)
      for (auto& field : row) field.erase(field.find_last_not_of(' ') + 1);
    for (auto& row : reparsed)
      for (auto& field : row) field.erase(field.find_last_not_of(' ') + 1);
    EXPECT_EQ(reparsed, edited) << c.what;
  }
}

TEST(FastParserTest, UnwrittenFieldsStayEmptyAfterEdits) {
  CFastParser parser;
  Parse(parser, Text("A|B|C#x#"));
  // A longer first field, then an unwritten third field, then the second field, all in one short
  // row, must together produce the same text as writing the row whole.
  parser.SetField("A", "longer");
  parser.SetField("C", "c");
  parser.SetField("B", "bb");
  EXPECT_EQ(Text("A|B|C#longer|bb|c#"), DataOf(parser));
  EXPECT_EQ((Table{{"A", "B", "C"}, {"longer", "bb", "c"}}), Dump(parser));
}

struct FindCase {
  const char* name;
  const char* pattern;
  int fromFirst;
  int substring;
  int found;
  long record;
};

TEST(FastParserTest, FindRecordSearchesFromFirstOrCurrent) {
  // Each case starts with the cursor at record 2. A hit moves the cursor to the matching record,
  // and a miss leaves it at 2. An exact "et" misses, whereas a substring "et" finds "beta" at
  // record 1. Searching from the current record for "alpha" misses because it lies before record
  // 2, while "ha" is found in "gamma-ha" at record 2. An empty substring matches record 0, and an
  // unknown column finds nothing.
  const FindCase cases[] = {
      {"Name", "beta", 1, 0, 1, 1},   {"Name", "et", 1, 1, 1, 1},    {"Name", "et", 1, 0, 0, 2},
      {"name", "alpha", 0, 0, 0, 2},  {"Name", "ha", 0, 1, 1, 2},    {"Name", "", 1, 1, 1, 0},
      {"Other", "alpha", 1, 0, 0, 2},
  };
  for (const FindCase& c : cases) {
    CFastParser parser;
    Parse(parser, Text("Name#alpha#beta#gamma-ha#"));
    parser.SetCurrentRecord(2);
    EXPECT_EQ(c.found, parser.FindRecord(c.name, c.pattern, c.fromFirst, c.substring)) << c.pattern;
    EXPECT_EQ(c.record, parser.GetCurrentRecord()) << c.pattern;
  }
}

struct ExciseCase {
  long first;
  long last;
  long length;
  const char* remaining;
};

TEST(FastParserTest, ExciseRemovesWhatGetLengthMeasures) {
  // Each record "x|y#" measures 4 bytes. A last of -1 runs to the end (1..-1 gives 8), a negative
  // first counts from 0 (-5..0 gives 4), and a last past the end stops at the end (0..9 gives 12).
  // The ranges 2..1, 3..-1 and 0..-2 measure 0 and remove nothing. The names row is never removed.
  const ExciseCase cases[] = {
      {0, 0, 4, "A|B#c|d#e|f#"},      {1, 1, 4, "A|B#a|b#e|f#"},   {1, -1, 8, "A|B#a|b#"},
      {-5, 0, 4, "A|B#c|d#e|f#"},    {0, 9, 12, "A|B#"},          {2, 1, 0, "A|B#a|b#c|d#e|f#"},
      {3, -1, 0, "A|B#a|b#c|d#e|f#"}, {0, -2, 0, "A|B#a|b#c|d#e|f#"},
  };
  for (const ExciseCase& c : cases) {
    CFastParser parser;
    Parse(parser, Text("A|B#a|b#c|d#e|f#"));
    EXPECT_EQ(c.length, parser.GetLength(c.first, c.last)) << c.first << ".." << c.last;
    parser.Excise(c.first, c.last);
    EXPECT_EQ(Text(c.remaining), DataOf(parser)) << c.first << ".." << c.last;
    CString value;
    // After the excise, column B is readable exactly when records remain, which shows the parse
    // follows the shortened text.
    EXPECT_EQ(parser.GetRecordCount() > 0, parser.GetField("B", value) == 1);
  }
}

TEST(FastParserTest, ExciseOfTheUnterminatedLastRecord) {
  CFastParser parser;
  Parse(parser, Text("A#a#b"));
  // The unterminated last record "b" measures 1 byte, and removing it leaves the text ending at
  // the 0x05 of record "a".
  EXPECT_EQ(1, parser.GetLength(1, 1));
  parser.Excise(1, 1);
  EXPECT_EQ(Text("A#a#"), DataOf(parser));
}

TEST(FastParserTest, GetRowDataGivesOneDelimitedRow) {
  CFastParser parser;
  Parse(parser, Text("A|B|C#x||z#p|q"));
  struct {
    long row;
    std::string text;
  } rows[] = {{0, Text("A|B|C#")}, {1, Text("x||z#")}, {2, Text("p|q#")}};
  for (const auto& r : rows) {
    char* data = nullptr;
    const bool logged = LogsIgnoredAssert([&] { data = parser.GetRowData(r.row); });
    ASSERT_NE(nullptr, data) << r.row;
    EXPECT_EQ(r.text, data) << r.row;
    EXPECT_EQ(r.row == 2, logged) << "only the unterminated row is reported";
    // This buffer is released with Free, not free.
    Free(data);
  }
  // Rows -1 and 3 (past the last row) give null and report an ignored assert.
  for (long row : {-1L, 3L}) EXPECT_TRUE(LogsIgnoredAssert([&] { EXPECT_EQ(nullptr, parser.GetRowData(row)); }));
  // GetRowData leaves the held text as it was, including the missing final 0x05.
  EXPECT_EQ(Text("A|B|C#x||z#p|q"), DataOf(parser));
}

TEST(FastParserTest, DelimitedTextComesBackWithoutLosingTheParse) {
  const std::string text = Text("A|B#x|y#p|#");
  CFastParser parser;
  Parse(parser, text);
  EXPECT_EQ(text, DataOf(parser));
  CString copy;
  parser.GetData(copy);
  EXPECT_EQ(text, std::string(copy));
  char small[5];
  // A 5-byte buffer takes the first 4 characters and a terminator.
  parser.GetData(small, sizeof small);
  EXPECT_EQ(text.substr(0, 4), small);
  EXPECT_EQ((Table{{"A", "B"}, {"x", "y"}, {"p", ""}}), Dump(parser));

  // ReopenData drops the parse but keeps the text, so the record count is -1 until EndData parses
  // it again.
  parser.ReopenData();
  EXPECT_EQ(-1, parser.GetRecordCount());
  ASSERT_TRUE(parser.EndData());
  EXPECT_EQ((Table{{"A", "B"}, {"x", "y"}, {"p", ""}}), Dump(parser));
}

TEST(FastParserTest, EncryptedTextIsDecryptedBeforeParsing) {
  CFastParser parser;
  Parse(parser, Text("A|B#x|y#"));
  EXPECT_EQ(0, parser.WasEncrypted());
  CString encrypted;
  parser.GetEncryptedData(encrypted);
  // Only the "DRXB640" prefix of the encrypted text is fixed; the rest is compared only through a
  // round trip.
  EXPECT_EQ(0, strncmp(encrypted, "DRXB640", 7));

  CFastParser reader;
  // Parsing the encrypted text marks the parser as having read encrypted data and gives back the
  // original table.
  Parse(reader, std::string(encrypted));
  EXPECT_EQ(1, reader.WasEncrypted());
  EXPECT_EQ((Table{{"A", "B"}, {"x", "y"}}), Dump(reader));
}

TEST(FastParserTest, NavigationStaysWithinTheRecords) {
  CFastParser parser;
  Parse(parser, Text("A#"));
  // With only a names row, MoveLast stays at 0, which is already EOF.
  parser.MoveLast();
  EXPECT_EQ(0, parser.GetCurrentRecord());
  EXPECT_TRUE(parser.IsEOF());

  Parse(parser, Text("A#1#2#3#"));
  parser.MoveLast();
  EXPECT_EQ(2, parser.GetCurrentRecord());
  // With 3 records, MoveNext from the last one reaches EOF and returns 4; a further call returns 4
  // again without moving past EOF.
  EXPECT_EQ(4, parser.MoveNext());
  EXPECT_TRUE(parser.IsEOF());
  EXPECT_EQ(4, parser.MoveNext());
  // A negative record is clamped to 0, and MovePrevious at 0 returns 1. LONG_MAX is taken as EOF.
  parser.SetCurrentRecord(-9);
  EXPECT_EQ(0, parser.GetCurrentRecord());
  EXPECT_EQ(1, parser.MovePrevious());
  parser.SetCurrentRecord(LONG_MAX);
  EXPECT_TRUE(parser.IsEOF());
}

TEST(FastParserTest, AppendedTextIsParsedWhole) {
  CFastParser parser;
  parser.SetData(Text("A|").c_str());
  // Appended text joins the held text before parsing, so "A|" and "B#x|y" form one names row.
  parser.AppendData(Text("B#x|y").c_str());
  ASSERT_TRUE(parser.EndData());
  EXPECT_EQ((Table{{"A", "B"}, {"x", "y"}}), Dump(parser));
}

TEST(FastParserTest, WithoutTextThereIsNothing) {
  CFastParser parser;
  // With no text, EndData fails, the cursor is at EOF, GetData is null and GetLength is 0.
  EXPECT_FALSE(parser.EndData());
  EXPECT_TRUE(parser.IsEOF());
  EXPECT_EQ(nullptr, parser.GetData());
  EXPECT_EQ(0, parser.GetLength(-1, -1));
}

TEST(FastParserTest, ReadFromFileLoadsTheText) {
  quorl_test::TempDir dir;
  // A NUL byte ends the loaded text, so "ignored" is never parsed.
  quorl_test::WriteFile(dir.File("reply"), Text("A|B#x|y#") + std::string(1, '\0') + "ignored");
  CFastParser parser;
  EXPECT_EQ(0, parser.ReadFromFile(dir.File("missing").c_str(), 0, 0, nullptr));
  EXPECT_EQ(1, parser.ReadFromFile(dir.File("reply").c_str(), 0, 0, nullptr));
  ASSERT_TRUE(parser.EndData());
  EXPECT_EQ((Table{{"A", "B"}, {"x", "y"}}), Dump(parser));

  // A parser that held a parsed text parses the new one at once.
  quorl_test::WriteFile(dir.File("second"), Text("C#z#"));
  // A parser that already holds parsed text parses the new file without another EndData call.
  EXPECT_EQ(1, parser.ReadFromFile(dir.File("second").c_str(), 0, 0, nullptr));
  EXPECT_EQ((Table{{"C"}, {"z"}}), Dump(parser));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the heap has handed out and not taken back, large mapped blocks included.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under ASan or TSan, the sanitizer's allocator keeps the count.
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  // Otherwise glibc's mallinfo2 gives the bytes in use in the arenas (uordblks) plus those in
  // mmapped blocks (hblkhd).
  return info.uordblks + info.hblkhd;
#endif
}

// A wide row beside many short ones, or many empty rows before a wide one:
// the table the parser keeps grows with the text, not with rows times the
// widest row, and every field still reads.
TEST(FastParserTest, WideAndTallTextsParseInMemoryProportionalToTheText) {
  struct {
    const char* name;
    std::string text;
    long records, columns;
    long lastColumn;  // of the last record, which holds "x" there
  } cases[] = {
      {"one wide row, then one-field rows", Repeat("n\x04", 4095) + "n\x05" + Repeat("v\x05", 4094) + "x\x05", 4095,
       4096, 0},
      {"empty rows, then a wide one", std::string(1000, '\x05') + std::string(16000, '\x04') + "x", 1000, 16001,
       16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFastParser parser;
    parser.SetData(c.text.c_str());
    const size_t before = HeapInUse();
    ASSERT_TRUE(parser.EndData());
    // The heap may grow by at most 64 bytes for each byte of text.
    EXPECT_LT(HeapInUse() - before, 64 * c.text.size());
    EXPECT_EQ(c.records, parser.GetRecordCount());
    EXPECT_EQ(c.columns, parser.GetColumnCount());
    parser.MoveLast();
    CString field;
    EXPECT_TRUE(parser.GetField(c.lastColumn, field));
    EXPECT_STREQ("x", field);
    EXPECT_TRUE(parser.GetField(c.columns - 1, field));
    // In the first case the last record has a single field, so its last column reads "". In the
    // second case "x" sits in the last column.
    EXPECT_STREQ(c.lastColumn == c.columns - 1 ? "x" : "", field);
    EXPECT_EQ(c.text, DataOf(parser));
  }
}

// A few kilobytes of delimiters must not make the parser ask for gigabytes.
TEST(FastParserTest, OversizedTableIsRefused) {
  // 20000 rows by 20001 columns would be about 400 million cells from about 40 KB of text.
  const std::string text = std::string(20000, '\x05') + std::string(20000, '\x04') + "x";
  CFastParser parser;
  parser.SetData(text.c_str());
  quorl_test::StdoutCapture out;
  // EndData refuses the table and prints "refused". The parser is left unparsed (-1 records, 0
  // columns, EOF), but its text is kept.
  EXPECT_FALSE(parser.EndData());
  EXPECT_NE(std::string::npos, out.Finish().find("refused"));
  EXPECT_EQ(-1, parser.GetRecordCount());
  EXPECT_EQ(0, parser.GetColumnCount());
  EXPECT_TRUE(parser.IsEOF());
  EXPECT_EQ(-1, parser.GetLongField("x", -1));
  EXPECT_EQ(text, DataOf(parser));
}

TEST(FastParserTest, HostileTextsParseWithoutHarm) {
  // The fixed seed makes the same texts on every run.
  std::mt19937 random(20240611);
  std::vector<std::string> texts = {std::string(100000, '\x04'), std::string(100000, '\x05'),
                                    Text(std::string(50000, '|') + std::string(50000, '#'))};
  std::string alternating;
  for (int i = 0; i < 50000; ++i) alternating += i % 2 ? "\x05" : "\x04";
  texts.push_back(alternating);
  for (int n = 0; n < 20; ++n) {
    std::string bytes(1 + random() % 5000, '\0');
    // The bytes are never NUL, so c_str spans the whole string. When (1 + random() % 8) == 1,
    // which is one time in eight, the byte is 0x04 or 0x05; otherwise it is any value from 1 to
    // 255.
    for (char& c : bytes) c = static_cast<char>(1 + random() % 8 == 1 ? 4 + random() % 2 : 1 + random() % 255);
    texts.push_back(bytes);
  }
  // No results are checked: every call must simply complete on these texts, and a sanitizer build
  // reports any memory error.
  for (const std::string& text : texts) {
    CFastParser parser;
    parser.SetData(text.c_str());
    parser.EndData();
    Dump(parser);
    parser.SetField("", "value");
    parser.FindRecord("", "x", 1, 1);
    free(parser.GetData());
    Free(parser.GetRowData(parser.GetRecordCount()));
    parser.Excise(0, 1);
  }
}

}  // namespace
