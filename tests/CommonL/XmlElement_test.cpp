/*
 * Tests element navigation, text and xml reads, reading and writing attributes, and inserting and
 * removing children. Navigating from a missing node gives another non-null missing node, and every
 * read from it is empty or zero, so callers can chain steps freely. Numeric attribute reads parse
 * leading digits and clamp out-of-range values. appendChild inserts a copy, so the element passed
 * in stays detached.
 */
#include "CommonL/XmlElement.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "CommonL/XmlDocument.h"

using namespace MSXML2;

namespace {

class XmlElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // first mixes text, CDATA and a child element. empty, mid and last give a childless element, a
    // text-only element and the final sibling.
    ASSERT_EQ(1, document.loadXML("<r><first>one<![CDATA[two]]><in/></first><empty/><mid>m</mid><last/></r>"));
    root = document.GetdocumentElement();
  }
  IXMLDOMDocument2 document;
  _com_ptr_t<IXMLDOMElement> root;
};

TEST_F(XmlElementTest, NavigatesChildrenSiblingsAndParent) {
  _com_ptr_t<IXMLDOMElement> first = root->GetfirstChild();
  EXPECT_STREQ("first", first->GettagName());
  EXPECT_STREQ("empty", first->GetnextSibling()->GettagName());
  EXPECT_STREQ("last", root->GetlastChild()->GettagName());
  EXPECT_STREQ("r", first->GetparentNode()->GettagName());
  EXPECT_EQ(1, first->hasChildNodes());
  EXPECT_EQ(0, root->selectSingleNode("empty")->hasChildNodes());
  EXPECT_EQ(1, root->selectSingleNode("mid")->hasChildNodes());  // a text child counts
}

TEST_F(XmlElementTest, TextIsTheFirstTextChildNotMarkup) {
  _com_ptr_t<IXMLDOMElement> first = root->GetfirstChild();
  // Both reads return only the first text child, so neither the CDATA "two" nor the child element
  // in appears.
  EXPECT_STREQ("one", first->Gettext());
  EXPECT_STREQ("one", first->Getxml());
  _com_ptr_t<IXMLDOMElement> textNode = first->GetfirstChild();
  // On the text node itself, Gettext reads empty and Getxml gives its value.
  EXPECT_STREQ("", textNode->Gettext());
  EXPECT_STREQ("one", textNode->Getxml());  // a text node's own value
  // All of r's children are elements, so it has no text child and its xml is empty.
  EXPECT_STREQ("", root->Getxml());
}

// Every read and every step from a missing node answers empty, so chains of
// navigation need no tests in between.
TEST_F(XmlElementTest, NoNodeReadsEmptyAndNavigatesToNoNode) {
  _com_ptr_t<IXMLDOMElement> none = root->selectSingleNode("missing");
  // Covers stepping from a missing node, a chained step, going up, an absolute query from a
  // missing node, and stepping past the last sibling of a real node.
  _com_ptr_t<IXMLDOMElement> chain[] = {none,
                                        none->GetfirstChild(),
                                        none->GetlastChild()->GetnextSibling(),
                                        none->GetparentNode(),
                                        none->selectSingleNode("/r"),
                                        root->GetlastChild()->GetnextSibling()};
  for (const auto& node : chain) {
    ASSERT_TRUE(node);
    EXPECT_STREQ("", node->GettagName());
    EXPECT_STREQ("", node->GetnodeName());
    EXPECT_STREQ("", node->Gettext());
    EXPECT_STREQ("", node->Getxml());
    EXPECT_STREQ("", node->getAttributeBSTR("id"));
    EXPECT_EQ(0, node->getAttributeLONG("id"));
    EXPECT_EQ(0, node->getAttributeCURRENCY("id").int64);
    EXPECT_EQ(0, node->hasChildNodes());
    EXPECT_EQ(0, node->selectNodes("*")->Getlength());
    EXPECT_EQ(0, node->GetchildNodes()->Getlength());
    // Writing to a missing node returns 0.
    EXPECT_EQ(0, node->setAttribute("id", 1));
  }
}

struct NumberCase {
  const char* text;  // null: attribute absent
  long value;
};

class XmlNumericAttributes : public ::testing::TestWithParam<NumberCase> {};

TEST_P(XmlNumericAttributes, ReadAsLongAndUnscaledCurrency) {
  IXMLDOMDocument2 document;
  _com_ptr_t<IXMLDOMElement> element = document.appendChild(document.createElement("e"));
  // A null text leaves the attribute unset. The currency read must give the same integer as the
  // long read, with no scale factor applied.
  if (GetParam().text) element->setAttribute("n", GetParam().text);
  EXPECT_EQ(GetParam().value, element->getAttributeLONG("n"));
  EXPECT_EQ(GetParam().value, element->getAttributeCURRENCY("n").int64);
  EXPECT_STREQ(GetParam().text ? GetParam().text : "", element->getAttributeBSTR("n"));
}

// Absent and empty values read 0. Leading space and a sign are accepted. Parsing stops at the
// first non-digit, so "12abc" gives 12 and "abc" gives 0. Values beyond the long range clamp to
// LONG_MAX or LONG_MIN.
INSTANTIATE_TEST_SUITE_P(Table, XmlNumericAttributes,
                         ::testing::Values(NumberCase{nullptr, 0}, NumberCase{"", 0}, NumberCase{"42", 42},
                                           NumberCase{" -7", -7}, NumberCase{"abc", 0}, NumberCase{"12abc", 12},
                                           NumberCase{"9223372036854775807", LONG_MAX},
                                           NumberCase{"99999999999999999999", LONG_MAX},
                                           NumberCase{"-99999999999999999999", LONG_MIN}));

TEST(XmlElement, SetAttributeAppendsEvenWhenTheNameRepeats) {
  IXMLDOMDocument2 document;
  _com_ptr_t<IXMLDOMElement> element = document.createElement("e");
  CY currency;
  currency.int64 = 1234567890123LL;
  EXPECT_EQ(1, element->setAttribute("a", 1));
  // A second set of a adds another attribute instead of replacing the first, so the map holds two
  // entries named a. This works on a detached element.
  EXPECT_EQ(1, element->setAttribute("a", 1));
  // 5000000000 is above the 32-bit range and must come back unchanged from getAttributeLONG.
  EXPECT_EQ(1, element->setAttribute("l", 5000000000L));
  EXPECT_EQ(1, element->setAttribute("s", "text"));
  EXPECT_EQ(1, element->setAttribute("c", currency));

  _com_ptr_t<IXMLDOMNamedNodeMap> map = element->attributes();
  EXPECT_STREQ("a", map->item(0)->nodeName());
  EXPECT_STREQ("a", map->item(1)->nodeName());
  EXPECT_STREQ("1", map->item(1)->text());
  EXPECT_EQ(5000000000L, element->getAttributeLONG("l"));
  EXPECT_STREQ("text", element->getAttributeBSTR("s"));
  // A currency value is written as its raw integer, with no decimal point.
  EXPECT_STREQ("1234567890123", element->getAttributeBSTR("c"));
  // A null string value is refused with 0.
  EXPECT_EQ(0, element->setAttribute("z", static_cast<const char*>(nullptr)));
}

TEST_F(XmlElementTest, RemoveChildTakesTheFirstChildOfTheArgumentsName) {
  ASSERT_EQ(1, document.loadXML("<r><x id='1'/><y/><x id='2'/></r>"));
  root = document.GetdocumentElement();
  _com_ptr_t<IXMLDOMElement> secondX = root->selectSingleNode("x[@id='2']");
  // removeChild matches by tag name, not by identity. A freshly created x removes the first x
  // among the children, the one with id 1.
  EXPECT_EQ(1, root->removeChild(document.createElement("x")));
  EXPECT_STREQ("y", root->GetfirstChild()->GettagName());
  EXPECT_STREQ("2", secondX->getAttributeBSTR("id"));  // the other x is untouched
  EXPECT_EQ(0, root->removeChild(document.createElement("absent")));
  EXPECT_EQ(0, root->removeChild(nullptr));
  // One removal and two refusals leave y and the second x.
  EXPECT_EQ(2, root->GetchildNodes()->Getlength());
}

TEST_F(XmlElementTest, AppendChildCopiesAndReturnsTheCopy) {
  _com_ptr_t<IXMLDOMElement> created = document.createElement("added");
  created->setAttribute("v", 1);
  _com_ptr_t<IXMLDOMElement> copy = root->selectSingleNode("empty")->appendChild(created);
  created->setAttribute("late", 1);  // reaches the detached original only

  EXPECT_STREQ("empty", copy->GetparentNode()->GettagName());
  EXPECT_EQ(1, copy->getAttributeLONG("v"));
  EXPECT_STREQ("", document.selectSingleNode("//added")->getAttributeBSTR("late"));
  // Appending null returns null.
  EXPECT_EQ(nullptr, root->appendChild(nullptr));

  // Copying a subtree into itself copies it once.
  root->GetfirstChild()->selectSingleNode("in")->appendChild(root->GetfirstChild());
  // The copied subtree brings one in of its own, so exactly two exist.
  EXPECT_EQ(2, document.selectNodes("//in")->Getlength());
}

}  // namespace
