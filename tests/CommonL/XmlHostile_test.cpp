// What a device on the network can send the XML parser: every text either
// parses or fails cleanly, nothing expands, nothing overruns.
#include "CommonL/XmlDocument.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace MSXML2;

namespace {

// A failed load must leave nothing a caller could mistake for the device's data.
void ExpectEmpty(const IXMLDOMDocument2& document) {
  EXPECT_EQ(0, document.selectNodes("//node()")->Getlength());
  EXPECT_STREQ("", document.GetdocumentElement()->GettagName());
}

class XmlMalformedDocument : public ::testing::TestWithParam<std::string> {};

TEST_P(XmlMalformedDocument, FailsAndLeavesTheDocumentEmpty) {
  IXMLDOMDocument2 document;
  ASSERT_EQ(1, document.loadXML("<vca><events/></vca>"));
  EXPECT_EQ(0, document.loadXML(GetParam().c_str()));
  ExpectEmpty(document);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlMalformedDocument,
    ::testing::Values("", "not xml", "<?xml version=\"1.0\"?>", "<vca>", "<vca><events></vca>",
                      "<vca><events/></vca", "<vca a=1/>", "<vca a=\"1/>", "<vca><!-- open</vca>",
                      "<vca><![CDATA[x</vca>", "<vca></vca></vca>", "<1vca/>", "<vca>&#xFFFFFFFFF;</vca",
                      std::string("\xff\xfe<\0v\0c\0a\0", 10), std::string(100000, '<')));

// No proper prefix of a device document is well-formed: a stream cut off at
// any byte must fail, not yield half an answer.
TEST(XmlHostile, EveryTruncationFails) {
  const std::string text =
      "<?xml version=\"1.0\"?><vca><events><event id=\"1\"><rule_name>A &amp; B</rule_name>"
      "<![CDATA[<raw>]]><!--c--></event></events></vca>";
  IXMLDOMDocument2 document;
  ASSERT_EQ(1, document.loadXML(text.c_str()));
  for (size_t length = 0; length < text.size(); ++length) {
    EXPECT_EQ(0, document.loadXML(text.substr(0, length).c_str())) << length;
    ExpectEmpty(document);
  }
}

TEST(XmlHostile, DeepNestingParsesQueriesAndFreesWithoutRecursion) {
  const int depth = 200000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<x>";
  text += "bottom";
  for (int i = 0; i < depth; ++i) text += "</x>";

  auto document = std::make_shared<IXMLDOMDocument2>();
  ASSERT_EQ(1, document->loadXML(text.c_str()));
  EXPECT_EQ(depth, document->selectNodes("//x")->Getlength());
  EXPECT_STREQ("bottom", document->selectSingleNode("//x[not(x)]")->Gettext());
  document.reset();

  IXMLDOMDocument2 unclosed;
  EXPECT_EQ(0, unclosed.loadXML(text.substr(0, text.size() / 2).c_str()));
}

// Entity definitions are never read: neither the exponential "laughs" nor an
// external entity naming a local file can expand.
TEST(XmlHostile, DoctypeEntitiesAreNotExpanded) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE vca [\n"
      "  <!ENTITY lol \"lol\">\n  <!ENTITY xxe SYSTEM \"file:///etc/hostname\">\n";
  for (int level = 1; level <= 9; ++level) {
    std::string previous = level == 1 ? "&lol;" : "&lol" + std::to_string(level - 1) + ";";
    text += "  <!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) text += previous;
    text += "\">\n";
  }
  text += "]>\n<vca><a>&lol9;</a><b>&xxe;</b><c>&lt;&#65;</c></vca>";

  IXMLDOMDocument2 document;
  ASSERT_EQ(1, document.loadXML(text.c_str()));
  EXPECT_STREQ("&lol9;", document.selectSingleNode("/vca/a")->Gettext());
  EXPECT_STREQ("&xxe;", document.selectSingleNode("/vca/b")->Gettext());
  EXPECT_STREQ("<A", document.selectSingleNode("/vca/c")->Gettext());  // only the predefined ones
  EXPECT_STREQ("vca", document.GetdocumentElement()->GettagName());
}

TEST(XmlHostile, HugeAttributeValuesAreReadWhole) {
  const std::string value(16 * 1024 * 1024, 'v');
  const std::string digits(1024 * 1024, '9');
  const std::string text = "<vca big=\"" + value + "\" num=\"" + digits + "\"/>";
  IXMLDOMDocument2 document;
  ASSERT_EQ(1, document.loadXML(text.c_str()));
  _com_ptr_t<IXMLDOMElement> root = document.GetdocumentElement();
  EXPECT_EQ(value, root->getAttributeBSTR("big"));
  EXPECT_EQ(value.size(), strlen(root->attributes()->getNamedItem("big")->text()));
  EXPECT_EQ(LONG_MAX, root->getAttributeLONG("num"));
  EXPECT_EQ(1, document.selectNodes(("/vca[string-length(@big) = " + std::to_string(value.size()) + "]").c_str())
                   ->Getlength());
}

}  // namespace
