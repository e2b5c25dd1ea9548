// A node of an XML document as the device clients read it: element, text,
// declaration, or no node at all. Reads on a wrapper around no node give ""
// and 0, navigation from it gives more such wrappers, so a missing element
// never has to be tested for before its text is read.
#pragma once

#include <pugixml.hpp>

#include <memory>

#include "CommonL/ComPtr.h"
#include "CommonL/WinTypes.h"

namespace MSXML2 {

class IXMLDOMNodeList;
class IXMLDOMNamedNodeMap;

class IXMLDOMElement {
 public:
  // tree owns the memory node lives in; every wrapper shares it, so none can
  // outlive the nodes it points at.
  IXMLDOMElement(std::shared_ptr<const void> tree, pugi::xml_node node);

  // The value of the first text or CDATA child, or a text node's own value.
  const char* Getxml() const;
  // The value of the first text or CDATA child.
  const char* Gettext() const;
  const char* GettagName() const;
  const char* GetnodeName() const;

  const char* getAttributeBSTR(const char* name) const;
  long getAttributeLONG(const char* name) const;  // 0 when absent or not a number
  CY getAttributeCURRENCY(const char* name) const;
  // Appends an attribute even when one of that name exists; 1 when set.
  int setAttribute(const char* name, int value);
  int setAttribute(const char* name, long value);
  int setAttribute(const char* name, const char* value);
  int setAttribute(const char* name, CY value);

  int hasChildNodes() const;
  _com_ptr_t<IXMLDOMElement> GetfirstChild() const;
  _com_ptr_t<IXMLDOMElement> GetlastChild() const;
  _com_ptr_t<IXMLDOMElement> GetnextSibling() const;
  _com_ptr_t<IXMLDOMElement> GetparentNode() const;
  _com_ptr_t<IXMLDOMNodeList> GetchildNodes() const;  // element children only

  // XPath from this node. A malformed expression is logged and selects
  // nothing: queries run on device threads and must not throw.
  _com_ptr_t<IXMLDOMNodeList> selectNodes(const char* xpath) const;
  _com_ptr_t<IXMLDOMElement> selectSingleNode(const char* xpath) const;
  // Element children of that name (not deeper descendants).
  _com_ptr_t<IXMLDOMNodeList> getElementsByTagName(const char* name) const;

  // Appends a deep copy and returns a wrapper around the copy.
  _com_ptr_t<IXMLDOMElement> appendChild(const _com_ptr_t<IXMLDOMElement>& element);
  // Removes the first child whose name is the argument's name; 1 when removed.
  int removeChild(const _com_ptr_t<IXMLDOMElement>& element);

  _com_ptr_t<IXMLDOMNamedNodeMap> attributes() const;
  pugi::xml_node get_xml_node() const { return m_node; }

 private:
  _com_ptr_t<IXMLDOMElement> Wrap(pugi::xml_node node) const;
  pugi::xml_attribute Attribute(const char* name) const;
  template <class T>
  int SetAttributeValue(const char* name, T value);

  std::shared_ptr<const void> m_tree;
  pugi::xml_node m_node;
};

}  // namespace MSXML2
