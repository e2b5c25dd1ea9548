/*
 * Tests the document wrapper over pugixml: loading from text and from a file, saving, XPath
 * selection from the document and from elements, creating elements and replacing the root. Queries
 * match prefixed names as literal text, whether or not selection namespaces are set. A malformed,
 * failed or null query is logged and answered with an empty list or a non-null empty element.
 * Created elements stay detached until appended, and appending inserts a copy, so later changes to
 * the original never reach the document.
 */
#include "CommonL/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

using namespace MSXML2;
using quorl_test::StdoutCapture;

namespace {

// Rules and counters as the devices send them: every element name carries its
// namespace prefix.
const char kRulesXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- rules -->\n"
    "<viq:ViqRuleList xmlns:viq=\"urn:videoiq-com\" xmlns:cp=\"urn:CrossPointDataFile-schema\">\n"
    "  <viq:ViqRule id=\"1\"><viq:name>Door</viq:name><viq:enabled>true</viq:enabled></viq:ViqRule>\n"
    "  <viq:ViqRule id=\"2\"><viq:name>Fence</viq:name><viq:enabled>false</viq:enabled></viq:ViqRule>\n"
    "  <viq:ViqRule id=\"3\"><viq:name>Gate</viq:name><viq:enabled>true</viq:enabled></viq:ViqRule>\n"
    "  <cp:Site><cp:Entrance name=\"North\"/><cp:Entrance name=\"South\"/></cp:Site>\n"
    "</viq:ViqRuleList>\n";

// Names without prefixes, used by the absolute-path, relative-path and tag-search tests.
const char kVcaXml[] =
    "<vca><events><event><id>4</id><rule_name>Zone A</rule_name>"
    "<start_time><s>12</s><ms>5</ms></start_time></event></events></vca>";

// "name=xml" of each node in list order; attribute entries read as "=".
std::string Describe(const _com_ptr_t<IXMLDOMNodeList>& list) {
  std::string text;
  while (_com_ptr_t<IXMLDOMElement> node = list->nextNode()) {
    if (!text.empty()) text += "|";
    text += std::string(node->GetnodeName()) + "=" + node->Getxml();
  }
  return text;
}

struct QueryCase {
  const char* xpath;
  const char* nodes;
};

class XmlQueries : public ::testing::TestWithParam<std::tuple<QueryCase, bool>> {};

TEST_P(XmlQueries, SelectsPrefixedNamesLiterallyWhateverTheNamespaces) {
  const QueryCase& c = std::get<0>(GetParam());
  IXMLDOMDocument2 document;
  // The second parameter turns the selection properties on. Each query must give the same result
  // either way, so the declared namespace never changes what matches.
  if (std::get<1>(GetParam())) {
    document.setProperty("SelectionLanguage", "XPath");
    document.setProperty("SelectionNamespaces", "xmlns:viq='urn:videoiq-com'");
  }
  ASSERT_EQ(1, document.loadXML(kRulesXml));

  EXPECT_EQ(c.nodes, Describe(document.selectNodes(c.xpath)));
  // The expected single node is the text before the first '|'. For example, "cp:Entrance=" stays
  // whole. For "//name" it is empty, and selectSingleNode must still return a non-null element
  // whose name and xml join to "".
  std::string first = std::string(c.nodes).substr(0, std::string(c.nodes).find('|'));
  _com_ptr_t<IXMLDOMElement> single = document.selectSingleNode(c.xpath);
  ASSERT_TRUE(single);
  // The '=' is added only when a node is expected, so the empty case compares "" with "".
  EXPECT_EQ(first, std::string(single->GetnodeName()) + (first.empty() ? "" : "=") + single->Getxml());
}

// The cases cover predicates on child text and on attributes, a reverse axis, attribute selection
// and text() selection. Each expected string uses the Describe format.
const QueryCase kQueries[] = {
    {"//viq:ViqRule[viq:enabled='true']/viq:name", "viq:name=Door|viq:name=Gate"},
    {"/viq:ViqRuleList/viq:ViqRule/viq:name", "viq:name=Door|viq:name=Fence|viq:name=Gate"},
    {"//viq:ViqRule[@id > 1]/viq:enabled", "viq:enabled=false|viq:enabled=true"},
    {"//cp:Entrance[@name='South']", "cp:Entrance="},
    {"//name", ""},                                         // the prefix is part of the name
    {"//viq:name[.='Gate']/ancestor::*", "viq:ViqRuleList=|viq:ViqRule="},  // reverse axis, document order
    {"//cp:Entrance/@name", "=|="},                         // attributes are no nodes here
    {"//viq:enabled/text()", "=true|=false|=true"},
};

// Combine crosses every query with both Bool values, so each query runs with and without selection
// properties.
INSTANTIATE_TEST_SUITE_P(Table, XmlQueries, ::testing::Combine(::testing::ValuesIn(kQueries), ::testing::Bool()));

class XmlVcaDocument : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, document.loadXML(kVcaXml)); }
  IXMLDOMDocument2 document;
};

TEST_F(XmlVcaDocument, AbsolutePathsStartAtTheDocumentNode) {
  EXPECT_STREQ("events", document.selectSingleNode("/vca/events")->GettagName());
  EXPECT_EQ(1, document.selectNodes("//event")->Getlength());
  // A path with no match returns a non-null placeholder whose tag name is empty.
  _com_ptr_t<IXMLDOMElement> missing = document.selectSingleNode("nosuch");
  ASSERT_TRUE(missing);
  EXPECT_STREQ("", missing->GettagName());
}

TEST_F(XmlVcaDocument, RelativePathsStartAtTheElement) {
  _com_ptr_t<IXMLDOMElement> event = document.selectSingleNode("/vca/events/event");
  EXPECT_STREQ("Zone A", event->selectSingleNode("rule_name")->Gettext());
  _com_ptr_t<IXMLDOMElement> s = event->selectSingleNode("start_time/s");
  EXPECT_STREQ("12", s->Gettext());
  // An element's xml is its first text child, not serialized markup, so s reads "12" both ways.
  EXPECT_STREQ("12", s->Getxml());
}

TEST_F(XmlVcaDocument, DocumentSearchesByTagAtAnyDepthElementOnlyAmongChildren) {
  EXPECT_EQ(1, document.getElementsByTagName("s")->Getlength());
  _com_ptr_t<IXMLDOMElement> event = document.selectSingleNode("//event");
  // On the document, getElementsByTagName searches every depth. On an element it searches only
  // direct children. s sits under start_time, so event finds none.
  EXPECT_EQ(0, event->getElementsByTagName("s")->Getlength());
  EXPECT_EQ(1, event->getElementsByTagName("start_time")->Getlength());
}

TEST_F(XmlVcaDocument, DocumentElementIsTheRootAfterALoad) {
  EXPECT_STREQ("vca", document.GetdocumentElement()->GettagName());
  EXPECT_STREQ("vca", document.documentElement()->GettagName());
}

TEST(XmlDocument, NewDocumentElementIsTheDeclaration) {
  IXMLDOMDocument2 document;
  // Before any load, the document element is the XML declaration node with its version and
  // encoding attributes.
  pugi::xml_node declaration = document.GetdocumentElement()->get_xml_node();
  EXPECT_EQ(pugi::node_declaration, declaration.type());
  EXPECT_STREQ("1.0", declaration.attribute("version").value());
  EXPECT_STREQ("ISO-8859-1", declaration.attribute("encoding").value());
}

TEST(XmlDocument, AsyncIsStoredOnly) {
  IXMLDOMDocument2 document;
  EXPECT_EQ(0, document.get_async());
  document.Putasync(1);
  EXPECT_EQ(1, document.get_async());
  // Setting async does not stop loadXML from succeeding.
  EXPECT_EQ(1, document.loadXML(kVcaXml));
}

// Builds <root id="7"><child>text</child></root> the way callers do.
_com_ptr_t<IXMLDOMElement> BuildRoot(IXMLDOMDocument2& document) {
  // appendChild returns the copy placed in the document. That copy, not the detached original, is
  // what later calls must modify.
  _com_ptr_t<IXMLDOMElement> root = document.appendChild(document.createElement("root"));
  root->setAttribute("id", 7);
  _com_ptr_t<IXMLDOMElement> child = root->appendChild(document.createElement("child"));
  // The text is set through the underlying pugixml node.
  child->get_xml_node().text().set("text");
  return root;
}

TEST(XmlDocument, SavesIndentedWithTabsAndLoadsBack) {
  quorl_test::TempDir dir;
  const std::string path = dir.File("built.xml");
  IXMLDOMDocument2 built;
  BuildRoot(built);
  ASSERT_EQ(1, built.save(path.c_str()));
  // save writes the declaration first and indents each child level by one tab.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<root id=\"7\">\n\t<child>text</child>\n</root>\n",
            quorl_test::ReadFile(path));

  IXMLDOMDocument2 fromFile, fromText;
  ASSERT_EQ(1, fromFile.load(path.c_str()));
  ASSERT_EQ(1, fromText.loadXML(quorl_test::ReadFile(path).c_str()));
  for (IXMLDOMDocument2* loaded : {&fromFile, &fromText}) {
    EXPECT_STREQ("root", loaded->GetdocumentElement()->GettagName());  // the declaration is not kept
    EXPECT_EQ(7, loaded->selectSingleNode("/root")->getAttributeLONG("id"));
    EXPECT_STREQ("text", loaded->selectSingleNode("/root/child")->Gettext());
  }
  // load of a missing file and save into a directory that does not exist both return 0.
  EXPECT_EQ(0, fromFile.load(dir.File("missing.xml").c_str()));
  EXPECT_EQ(0, built.save(dir.File("no/such/dir.xml").c_str()));
}

TEST(XmlDocument, CreatesThirtyElementsPerDocumentObject) {
  IXMLDOMDocument2 document;
  // Each document object can create at most kMaxCreatedElements elements, and the next call
  // returns null. A load does not reset the count, but a fresh document starts again at zero.
  for (int i = 0; i < IXMLDOMDocument2::kMaxCreatedElements; ++i) ASSERT_TRUE(document.createElement("e")) << i;
  EXPECT_EQ(nullptr, document.createElement("e"));
  ASSERT_EQ(1, document.loadXML(kVcaXml));
  EXPECT_EQ(nullptr, document.createElement("e"));  // a load does not give them back
  EXPECT_TRUE(IXMLDOMDocument2().createElement("e"));
}

TEST(XmlDocument, CreatedElementsStayOutsideTheDocumentUntilAppended) {
  IXMLDOMDocument2 document;
  _com_ptr_t<IXMLDOMElement> created = document.createElement("root");
  EXPECT_EQ(0, document.selectNodes("//root")->Getlength());
  _com_ptr_t<IXMLDOMElement> copy = document.appendChild(created);
  created->setAttribute("late", 1);
  EXPECT_EQ(1, document.selectNodes("//root")->Getlength());
  // The attribute was set on the detached original after appending, so the copy in the document
  // never has it.
  EXPECT_STREQ("", copy->getAttributeBSTR("late"));
  EXPECT_STREQ("root", document.GetdocumentElement()->GettagName());
  // Appending null returns null.
  EXPECT_EQ(nullptr, document.appendChild(nullptr));
}

TEST(XmlDocument, PutRefDocumentElementLeavesOnlyACopyOfTheElement) {
  IXMLDOMDocument2 document;
  _com_ptr_t<IXMLDOMElement> root = BuildRoot(document);
  // The new content comes from the tree it replaces.
  document.PutRefdocumentElement(root->selectSingleNode("child"));
  // The new root is a copy taken from inside the tree it replaces. Afterwards the document holds
  // only that element, while the old root wrapper still reads its own tree.
  EXPECT_STREQ("child", document.GetdocumentElement()->GettagName());
  EXPECT_EQ(1, document.selectNodes("/node()")->Getlength());  // no declaration either
  EXPECT_STREQ("text", document.selectSingleNode("/child")->Gettext());
  EXPECT_STREQ("root", root->GettagName());  // the old tree lives on for its wrappers

  StdoutCapture out;
  // A null replacement is logged as an ignored assert and leaves the current root in place.
  document.PutRefdocumentElement(nullptr);
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
  EXPECT_STREQ("child", document.GetdocumentElement()->GettagName());
}

class XmlMalformedXPath : public ::testing::TestWithParam<const char*> {};

// A faulty expression must not take a device thread down: it is logged and
// selects nothing, from the document and from an element alike.
TEST_P(XmlMalformedXPath, IsLoggedAndSelectsNothing) {
  IXMLDOMDocument2 document;
  ASSERT_EQ(1, document.loadXML(kVcaXml));
  _com_ptr_t<IXMLDOMElement> events = document.selectSingleNode("/vca/events");

  StdoutCapture out;
  // One query runs from the document and one from an element, both while output is captured, so
  // the log line naming the expression can be checked.
  _com_ptr_t<IXMLDOMNodeList> fromDocument = document.selectNodes(GetParam());
  _com_ptr_t<IXMLDOMElement> fromElement = events->selectSingleNode(GetParam());
  std::string console = out.Finish();

  ASSERT_TRUE(fromDocument);
  // The failed list is empty and already exhausted: nextNode gives null straight away.
  EXPECT_EQ(0, fromDocument->Getlength());
  EXPECT_EQ(nullptr, fromDocument->nextNode());
  ASSERT_TRUE(fromElement);
  EXPECT_STREQ("", fromElement->GettagName());
  EXPECT_NE(std::string::npos, console.find(std::string("XPath \"") + GetParam() + "\""));
}

// The cases include unbalanced brackets, an empty expression, expressions that yield numbers
// instead of nodes, an unknown variable, an unknown function and an unterminated literal.
INSTANTIATE_TEST_SUITE_P(Table, XmlMalformedXPath,
                         ::testing::Values("//event[", "", "/vca/", "1 + 1", "count(//event)", "//ev ent",
                                           "$undefined", "nosuch(//event)", "//event[@id='unterminated]"));

// A query pugixml has no memory for is answered like a malformed one.
TEST(XmlDocument, QueryWithoutMemoryIsLoggedAndSelectsNothing) {
  IXMLDOMDocument2 document;
  ASSERT_EQ(1, document.loadXML(kVcaXml));
  _com_ptr_t<IXMLDOMElement> events = document.selectSingleNode("/vca/events");
  // The current allocators are saved first. While allocation always returns null, only the two
  // queries run. The allocators are restored before any assertion, since an ASSERT returning early
  // would leave pugixml unable to allocate.
  pugi::allocation_function allocate = pugi::get_memory_allocation_function();
  pugi::deallocation_function deallocate = pugi::get_memory_deallocation_function();

  StdoutCapture out;
  pugi::set_memory_management_functions([](size_t) -> void* { return nullptr; }, deallocate);
  _com_ptr_t<IXMLDOMNodeList> fromDocument = document.selectNodes("//event[@id > 0]");
  _com_ptr_t<IXMLDOMElement> fromElement = events->selectSingleNode("event[2]");
  pugi::set_memory_management_functions(allocate, deallocate);
  std::string console = out.Finish();

  ASSERT_TRUE(fromDocument);
  EXPECT_EQ(0, fromDocument->Getlength());
  ASSERT_TRUE(fromElement);
  EXPECT_STREQ("", fromElement->GettagName());
  EXPECT_NE(std::string::npos, console.find("XPath \"//event[@id > 0]\" failed"));
  EXPECT_NE(std::string::npos, console.find("XPath \"event[2]\" failed"));
}

TEST(XmlDocument, NullTextsAreLoggedAndAnsweredAsEmpty) {
  IXMLDOMDocument2 document;
  ASSERT_EQ(1, document.loadXML(kVcaXml));
  StdoutCapture out;
  // Every call with a null string must come back empty, null or 0 rather than crash. The captured
  // output must show an ignored assert.
  EXPECT_EQ(0, document.selectNodes(nullptr)->Getlength());
  EXPECT_STREQ("", document.selectSingleNode(nullptr)->GettagName());
  EXPECT_EQ(0, document.getElementsByTagName(nullptr)->Getlength());
  EXPECT_STREQ("", document.GetdocumentElement()->getAttributeBSTR(nullptr));
  EXPECT_EQ(nullptr, document.createElement(nullptr));
  EXPECT_EQ(0, document.loadXML(nullptr));
  std::string console = out.Finish();
  EXPECT_NE(std::string::npos, console.find("QUORL Ignored Assert"));
}

}  // namespace
