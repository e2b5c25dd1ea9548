// The attributes of an element: the map that lists them and the wrapper of
// one attribute.
#pragma once

#include <pugixml.hpp>

#include <memory>

#include "CommonL/CString.h"
#include "CommonL/ComPtr.h"

namespace MSXML2 {

class IXMLDOMAttribute {
 public:
  // tree owns the document the attribute lives in (see IXMLDOMElement).
  IXMLDOMAttribute(std::shared_ptr<const void> tree, pugi::xml_attribute attribute);

  // "" for a wrapper around no attribute.
  const char* text() const;
  const char* nodeValue() const;
  const char* nodeName() const;
  // The name split at its first ':'; without one the name is all base name.
  CString baseName() const;
  CString prefix() const;

 private:
  std::shared_ptr<const void> m_tree;
  pugi::xml_attribute m_attribute;
};

class IXMLDOMNamedNodeMap {
 public:
  IXMLDOMNamedNodeMap(std::shared_ptr<const void> tree, pugi::xml_node node);

  // The i-th attribute in document order; null when there are fewer.
  _com_ptr_t<IXMLDOMAttribute> item(int i) const;
  // A wrapper around no attribute when the node has none of that name.
  _com_ptr_t<IXMLDOMAttribute> getNamedItem(const char* name) const;

 private:
  _com_ptr_t<IXMLDOMAttribute> Wrap(pugi::xml_attribute attribute) const;

  std::shared_ptr<const void> m_tree;
  pugi::xml_node m_node;
};

}  // namespace MSXML2
