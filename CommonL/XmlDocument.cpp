/*
 * Implements the MSXML document over pugixml. m_document holds the live tree and is swapped whole
 * by Replace on every load or root replacement. m_scratch holds elements made by createElement,
 * away from the live tree, so queries do not see them. Queries go through DocumentNode, an element
 * wrapper on the document node that shares ownership of the tree.
 */
#include "CommonL/XmlDocument.h"

#include <cstring>
#include <utility>

#include "CommonL/XmlArgument.h"

namespace MSXML2 {

IXMLDOMDocument2::IXMLDOMDocument2()
    : m_document(std::make_shared<pugi::xml_document>()), m_scratch(std::make_shared<pugi::xml_document>()) {
  // A load or PutRefdocumentElement builds a fresh tree, so this declaration does not carry over.
  pugi::xml_node declaration = m_document->append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("ISO-8859-1");
}

template <class Parse>
int IXMLDOMDocument2::Replace(Parse parse) {
  // The tree is built aside, so a failed parse leaves an empty document rather than the previous
  // one. Wrappers taken earlier keep the old tree alive through their shared pointers.
  auto fresh = std::make_shared<pugi::xml_document>();
  bool parsed = parse(*fresh);
  // pugixml keeps what it read before the error; a half document must not
  // answer queries as if it were the device's.
  if (!parsed) fresh->reset();
  m_document = std::move(fresh);
  return parsed ? 1 : 0;
}

int IXMLDOMDocument2::loadXML(const char* text) {
  XML_REQUIRE_TEXT(text, 0);
  return Replace([text](pugi::xml_document& d) { return bool(d.load_string(text, pugi::parse_default)); });
}

int IXMLDOMDocument2::load(const char* path) {
  XML_REQUIRE_TEXT(path, 0);
  return Replace([path](pugi::xml_document& d) { return bool(d.load_file(path, pugi::parse_default)); });
}

int IXMLDOMDocument2::save(const char* path) const {
  XML_REQUIRE_TEXT(path, 0);
  return m_document->save_file(path, "\t", pugi::format_indent) ? 1 : 0;
}

void IXMLDOMDocument2::setProperty(const char* name, const char* value) {
  XML_REQUIRE_TEXT(name, );
  XML_REQUIRE_TEXT(value, );
  // Only this exact pair sets m_xpathSelected, and nothing clears it. Any namespace value is
  // stored as given.
  if (strcmp(name, "SelectionLanguage") == 0 && strcmp(value, "XPath") == 0) m_xpathSelected = 1;
  if (strcmp(name, "SelectionNamespaces") == 0) m_selectionNamespaces = value;
}

IXMLDOMElement IXMLDOMDocument2::DocumentNode() const { return IXMLDOMElement(m_document, *m_document); }

_com_ptr_t<IXMLDOMNodeList> IXMLDOMDocument2::selectNodes(const char* xpath) const {
  return DocumentNode().selectNodes(xpath);
}

_com_ptr_t<IXMLDOMElement> IXMLDOMDocument2::selectSingleNode(const char* xpath) const {
  return DocumentNode().selectSingleNode(xpath);
}

_com_ptr_t<IXMLDOMNodeList> IXMLDOMDocument2::getElementsByTagName(const char* name) const {
  // A null name gives an empty list. "item" becomes ".//item": every item element below the
  // document node, at any depth.
  XML_REQUIRE_TEXT(name, std::make_shared<IXMLDOMNodeList>(m_document, pugi::xpath_node_set()));
  return selectNodes((std::string(".//") + name).c_str());
}

_com_ptr_t<IXMLDOMElement> IXMLDOMDocument2::GetdocumentElement() const {
  // With the declaration first, the last child is the root element. An empty tree, as after a
  // failed load, gives a wrapper around a null node, not a null pointer.
  return std::make_shared<IXMLDOMElement>(m_document, m_document->last_child());
}

_com_ptr_t<IXMLDOMElement> IXMLDOMDocument2::createElement(const char* name) {
  XML_REQUIRE_TEXT(name, nullptr);
  // The count only grows, so after kMaxCreatedElements calls every createElement on this document
  // returns null.
  if (m_createdCount >= kMaxCreatedElements) return nullptr;
  ++m_createdCount;
  return std::make_shared<IXMLDOMElement>(m_scratch, m_scratch->append_child(name));
}

_com_ptr_t<IXMLDOMElement> IXMLDOMDocument2::appendChild(const _com_ptr_t<IXMLDOMElement>& element) {
  return DocumentNode().appendChild(element);
}

void IXMLDOMDocument2::PutRefdocumentElement(const _com_ptr_t<IXMLDOMElement>& element) {
  if (!element) {
    QUORL_IGNORED_ASSERT();
    return;
  }
  // The element may live in the tree being replaced: copy it out first.
  Replace([&element](pugi::xml_document& d) {
    // The new tree holds only a copy of the element, which becomes its only top-level node,
    // without a declaration.
    d.append_copy(element->get_xml_node());
    return true;
  });
}

}  // namespace MSXML2
