/*
 * Wraps pugixml attributes for the MSXML-style DOM. Each wrapper holds a pugixml handle and a
 * shared pointer to the tree, which keeps the document alive as long as the wrapper. The map walks
 * one node's attributes and hands out fresh attribute wrappers that share its tree.
 */
#include "CommonL/XmlAttribute.h"

#include <cstring>
#include <utility>

#include "CommonL/XmlArgument.h"

namespace MSXML2 {

IXMLDOMAttribute::IXMLDOMAttribute(std::shared_ptr<const void> tree, pugi::xml_attribute attribute)
    : m_tree(std::move(tree)), m_attribute(attribute) {}

const char* IXMLDOMAttribute::text() const { return m_attribute.value(); }
const char* IXMLDOMAttribute::nodeValue() const { return m_attribute.value(); }
const char* IXMLDOMAttribute::nodeName() const { return m_attribute.name(); }

// The name is split at its first colon: "x:a:b" gives base "a:b" and prefix "x", while "id" gives
// base "id" and an empty prefix.
CString IXMLDOMAttribute::baseName() const {
  const char* name = m_attribute.name();
  const char* colon = strchr(name, ':');
  return CString(colon ? colon + 1 : name);
}

CString IXMLDOMAttribute::prefix() const {
  const char* name = m_attribute.name();
  const char* colon = strchr(name, ':');
  return colon ? CString(name, static_cast<int>(colon - name)) : CString();
}

IXMLDOMNamedNodeMap::IXMLDOMNamedNodeMap(std::shared_ptr<const void> tree, pugi::xml_node node)
    : m_tree(std::move(tree)), m_node(node) {}

_com_ptr_t<IXMLDOMAttribute> IXMLDOMNamedNodeMap::Wrap(pugi::xml_attribute attribute) const {
  return std::make_shared<IXMLDOMAttribute>(m_tree, attribute);
}

// Each call walks from the first attribute, so item(2) takes two steps and reading all n items
// costs about n²/2. Past the end the result is null, unlike getNamedItem.
_com_ptr_t<IXMLDOMAttribute> IXMLDOMNamedNodeMap::item(int i) const {
  if (i < 0) return nullptr;
  pugi::xml_attribute attribute = m_node.first_attribute();
  for (; attribute && i > 0; --i) attribute = attribute.next_attribute();
  return attribute ? Wrap(attribute) : nullptr;
}

_com_ptr_t<IXMLDOMAttribute> IXMLDOMNamedNodeMap::getNamedItem(const char* name) const {
  // A null name gives an empty wrapper, the same as a missing name. Callers tell absence by
  // nodeName being "", not by a null pointer.
  XML_REQUIRE_TEXT(name, Wrap(pugi::xml_attribute()));
  return Wrap(m_node.attribute(name));
}

}  // namespace MSXML2
