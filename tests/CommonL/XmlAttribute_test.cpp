/*
 * Tests the attribute map returned by an element's attributes(). It covers indexed access in
 * document order, lookup by full name, and splitting a name into prefix and base name. A lookup
 * that misses still returns a non-null attribute whose name, text and base name read empty, and a
 * map over a node that was not found behaves the same way.
 */
#include "CommonL/XmlAttribute.h"

#include <gtest/gtest.h>

#include "CommonL/XmlDocument.h"

using namespace MSXML2;

namespace {

class XmlAttributeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The four names cover a prefixed name, a plain one, one with two colons and one with a
    // leading colon.
    ASSERT_EQ(1, document.loadXML("<cp:Entrance cp:id='7' name='North' a:b:c='x' :lead='y'/>"));
    map = document.GetdocumentElement()->attributes();
  }
  IXMLDOMDocument2 document;
  _com_ptr_t<IXMLDOMNamedNodeMap> map;
};

TEST_F(XmlAttributeTest, ItemsComeInDocumentOrderThenNull) {
  const char* names[] = {"cp:id", "name", "a:b:c", ":lead"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(names[i], map->item(i)->nodeName()) << i;
  // Indexes past the end and below zero both return null, not an empty attribute.
  EXPECT_EQ(nullptr, map->item(4));
  EXPECT_EQ(nullptr, map->item(-1));
}

TEST_F(XmlAttributeTest, NamedItemReadsValueOrEmpty) {
  _com_ptr_t<IXMLDOMAttribute> name = map->getNamedItem("name");
  EXPECT_STREQ("North", name->text());
  EXPECT_STREQ("North", name->nodeValue());
  _com_ptr_t<IXMLDOMAttribute> missing = map->getNamedItem("id");  // the prefix is part of the name
  ASSERT_TRUE(missing);
  EXPECT_STREQ("", missing->nodeName());
  EXPECT_STREQ("", missing->text());
  EXPECT_STREQ("", static_cast<const char*>(missing->baseName()));
}

TEST_F(XmlAttributeTest, NameSplitsAtTheFirstColon) {
  const struct {
    const char* name;
    const char* prefix;
    const char* baseName;
  } cases[] = {{"cp:id", "cp", "id"}, {"name", "", "name"}, {"a:b:c", "a", "b:c"}, {":lead", "", "lead"}};
  for (const auto& c : cases) {
    _com_ptr_t<IXMLDOMAttribute> attribute = map->getNamedItem(c.name);
    EXPECT_STREQ(c.prefix, static_cast<const char*>(attribute->prefix())) << c.name;
    EXPECT_STREQ(c.baseName, static_cast<const char*>(attribute->baseName())) << c.name;
  }
}

TEST(XmlAttribute, MapOverNoNodeIsEmpty) {
  IXMLDOMDocument2 document;
  _com_ptr_t<IXMLDOMNamedNodeMap> map = document.selectSingleNode("/none")->attributes();
  EXPECT_EQ(nullptr, map->item(0));
  EXPECT_STREQ("", map->getNamedItem("x")->text());
}

}  // namespace
