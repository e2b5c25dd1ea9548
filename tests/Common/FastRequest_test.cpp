/*
 * Tests CFastRequest, which builds the record text that CFastParser reads. ServerCommand starts a
 * request whose first row puts the command name in a Command column. AddParam adds a column on
 * first use and fills that column in the current row, NewRow and CurrentRow move between rows, and
 * Data returns the built text. The expected texts are written with readable delimiters through
 * Text, and the encrypted form made after EncryptData(1) is read back with CFastParser.
 */
#include "Common/FastRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/FastParser.h"
#include "support/TestSupport.h"

namespace {

// Record text with readable delimiters: '|' for 0x04, '#' for 0x05.
std::string Text(std::string readable) {
  for (char& c : readable) c = c == '|' ? '\x04' : c == '#' ? '\x05' : c;
  return readable;
}

// Unlike the parser's GetData, the pointer returned here is not freed.
std::string DataOf(CFastRequest& request) {
  const char* data = request.Data();
  return data ? data : "<null>";
}

int CountAsserts(const std::string& console) {
  int n = 0;
  // The search restarts one character past each match, so every occurrence is counted.
  for (size_t at = console.find("QUORL Ignored Assert"); at != std::string::npos;
       at = console.find("QUORL Ignored Assert", at + 1))
    ++n;
  return n;
}

struct Golden {
  const char* what;
  std::function<void(CFastRequest&)> build;
  std::string text;
};

TEST(FastRequestTest, WritesTheRecordText) {
  const Golden goldens[] = {
      {"counter text request",
       [](CFastRequest& r) {
         // Command 133 writes "ExternalAlarm" in the Command column of row 1.
         r.ServerCommand(133);
         r.AddParam("Operation", "CustomText");
         r.AddParam("RuleID", 7);
       },
       Text("Command|Operation|RuleID#ExternalAlarm|CustomText|7#")},
      {"a column added twice without a current row fills rows 1 and 2",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         r.AddParam("Key", "a");
         // The second value of a column that is already filled goes to the next row, where the
         // Command field is left empty.
         r.AddParam("Key", "b");
       },
       Text("Command|Key#ExternalAlarm|a#|b#")},
      {"a trailing empty row is not written",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         r.AddParam("Operation", "X");
         // A trailing row with no values is not written.
         r.NewRow();
       },
       Text("Command|Operation#ExternalAlarm|X#")},
      {"delimiter bytes in values become spaces",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         r.AddParam("Text", "a\x04" "b\x05" "c");
       },
       Text("Command|Text#ExternalAlarm|a b c#")},
      {"long values are sent as their low 32 bits, signed",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         // 2^32 keeps its low 32 bits as 0 and 2^32 + 1 keeps 1; 2147483648 as signed 32 bits is
         // -2147483648, and both -1 and 0x1FFFFFFFF have low bits 0xFFFFFFFF, which is -1.
         r.AddParam("A", 4294967296L);
         r.AddParam("B", 4294967297L);
         r.AddParam("C", 2147483648L);
         r.AddParam("D", -1L);
         r.AddParam("E", 0x1FFFFFFFFL);
       },
       Text("Command|A|B|C|D|E#ExternalAlarm|0|1|-2147483648|-1|-1#")},
      {"doubles with four decimals",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         r.AddParam("Ratio", 1.5);
         // -0.00004 rounds to four decimals as -0.0000 and keeps its sign.
         r.AddParam("Tiny", -0.00004);
       },
       Text("Command|Ratio|Tiny#ExternalAlarm|1.5000|-0.0000#")},
      {"null and empty values are empty fields",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         r.AddParam("A", static_cast<const char*>(nullptr));
         r.AddParam("B", "b");
         r.AddParam("C", "");
       },
       Text("Command|A|B|C#ExternalAlarm||b|#")},
      {"a row ends after its last value",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         r.NewRow();
         // NewRow right after ServerCommand leaves row 1 with only the command and puts x in row
         // 2.
         r.AddParam("A", "x");
       },
       Text("Command|A#ExternalAlarm#|x#")},
      {"overlay request with two objects",
       [](CFastRequest& r) {
         r.ServerCommand(133);
         r.AddParam("Operation", "VideoMeta");
         r.AddParam("RuleID", 5);
         for (int object = 1; object <= 2; ++object) {
           r.AddParam("Top", 10 * object);
           r.AddParam("Left", 20 * object);
           r.AddParam("ScaleWidth", 65535);
           r.AddParam("Trail", object == 1 ? "1,2;3,4" : "");
           // After the second object, NewRow leaves an empty row, which is dropped; the second
           // object's empty Trail still writes an empty last field.
           r.NewRow();
         }
       },
       Text("Command|Operation|RuleID|Top|Left|ScaleWidth|Trail#"
            "ExternalAlarm|VideoMeta|5|10|20|65535|1,2;3,4#"
            "|||20|40|65535|#")},
  };
  for (const Golden& g : goldens) {
    CFastRequest request;
    g.build(request);
    EXPECT_EQ(g.text, DataOf(request)) << g.what;
  }
}

TEST(FastRequestTest, ServerCommandStartsAfresh) {
  CFastRequest request;
  request.EncryptData(1);
  request.ServerCommand(133);
  request.AddParam("Old", "x");
  request.NewRow();
  // A new command clears the earlier columns and rows but keeps the encryption setting; 103 writes
  // "CompressedRequest".
  request.ServerCommand(103);
  EXPECT_EQ(103, request.ServerCommand());
  EXPECT_EQ(0, request.CurrentRow());
  EXPECT_EQ(1, request.RowCount());
  EXPECT_EQ(1, request.EncryptData());
  // Encryption is turned off so the plain text can be compared.
  request.EncryptData(0);
  EXPECT_EQ(Text("Command#CompressedRequest#"), DataOf(request));
}

TEST(FastRequestTest, CommandOutsideTheTableLeavesNothingToSend) {
  // 2^32 + 133 is refused like -1 and 181, so the command is not reduced to 133. Each refusal
  // leaves Data null and reports one ignored assert.
  for (long command : {-1L, 181L, 4294967296L + 133}) {
    quorl_test::StdoutCapture out;
    CFastRequest request;
    request.ServerCommand(command);
    EXPECT_EQ(nullptr, request.Data()) << command;
    EXPECT_EQ(1, CountAsserts(out.Finish())) << command;
  }
}

TEST(FastRequestTest, RequestWithoutColumnsHasNoText) {
  CFastRequest request;
  EXPECT_EQ(nullptr, request.Data());
  request.EncryptData(1);
  // With no columns, the encrypted form is only the "DRXB640" prefix.
  EXPECT_STREQ("DRXB640", request.Data());
}

TEST(FastRequestTest, EncryptedRequestIsReadBackByTheParser) {
  CFastRequest request;
  request.ServerCommand(133);
  request.AddParam("Operation", "CustomText");
  request.AddParam("RuleID", 7);
  request.EncryptData(1);
  // Computed with: printf '<the plain text>' | openssl enc -rc4 ... -K <MD5 of NEP-WARDO> | base64
  EXPECT_EQ("DRXB640IYVHWDZB3+usBb5QkO8+QX7gvOgGBzTjiBUBUrZGd4O11wnDSPyukWh7Iam+sZ0iLgBL8w==", DataOf(request));

  CFastParser parser;
  // The parser recognises the encrypted text, marks it as encrypted, and reads back the one
  // record.
  parser.SetData(request.Data());
  ASSERT_TRUE(parser.EndData());
  EXPECT_EQ(1, parser.WasEncrypted());
  EXPECT_EQ(1, parser.GetRecordCount());
  CString value;
  EXPECT_TRUE(parser.GetField("Operation", value));
  EXPECT_STREQ("CustomText", value);
  EXPECT_EQ(7, parser.GetLongField("RuleID", -1));
}

TEST(FastRequestTest, CurrentRowChecksItsArgument) {
  CFastRequest request;
  request.ServerCommand(133);  // row 1
  quorl_test::StdoutCapture out;
  // Two ignored asserts are expected over these moves; -4 is clamped to row 0.
  request.CurrentRow(-4);
  EXPECT_EQ(0, request.CurrentRow());
  request.CurrentRow(2);  // one past the end appends a row
  EXPECT_EQ(2, request.CurrentRow());
  request.CurrentRow(9);  // far past the end also appends just one
  EXPECT_EQ(3, request.CurrentRow());
  // Rows 2 and 3 stay empty and are not written to the text, as the expected output below shows.
  EXPECT_EQ(3, request.RowCount());
  request.CurrentRow(1);
  request.AddParam("A", "x");
  EXPECT_EQ(2, CountAsserts(out.Finish()));
  EXPECT_EQ(Text("Command|A#ExternalAlarm|x#"), DataOf(request));
}

TEST(FastRequestTest, DataCanBeTakenAgainAfterMoreValues) {
  CFastRequest request;
  request.ServerCommand(133);
  request.AddParam("A", "1");
  // Data can be taken partway through, and later values still extend the same request.
  EXPECT_EQ(Text("Command|A#ExternalAlarm|1#"), DataOf(request));
  request.AddParam("B", "2");
  EXPECT_EQ(Text("Command|A|B#ExternalAlarm|1|2#"), DataOf(request));
}

TEST(FastRequestTest, TextGrowsPastItsFirstBlock) {
  CFastRequest request;
  request.ServerCommand(133);
  // Rows after the first have no "Command": they start with its empty field.
  std::string expected = Text("Command|Key|Value#ExternalAlarm");
  // The first pair fills row 1 beside ExternalAlarm, and each later Key, already filled, starts
  // the next row.
  for (int i = 0; i < 500; ++i) {
    const std::string key = "counter-" + std::to_string(i);
    const std::string value = std::string(i % 40, 'v') + std::to_string(i);
    request.AddParam("Key", key.c_str());
    request.AddParam("Value", value.c_str());
    expected += "\x04" + key + "\x04" + value + "\x05";
  }
  const std::string built = DataOf(request);
  // The text must exceed four MEMBLOCKSIZE blocks, so its growth past the first block is
  // exercised.
  EXPECT_GT(built.size(), 4 * static_cast<size_t>(CFastRequest::MEMBLOCKSIZE));
  EXPECT_EQ(expected, built);
}

TEST(FastRequestTest, AddParamFromFileIsNotImplemented) {
  CFastRequest request;
  request.ServerCommand(133);
  quorl_test::StdoutCapture out;
  // The call prints "Not Implemented" and adds no column, so only the command row is written.
  request.AddParamFromFile("File", "/etc/hostname", 0);
  EXPECT_NE(std::string::npos, out.Finish().find("Not Implemented"));
  EXPECT_EQ(Text("Command#ExternalAlarm#"), DataOf(request));
}

}  // namespace
