// The result of an XPath query: a node set in document order walked with a
// cursor (nextNode) or read by index.
#pragma once

#include <pugixml.hpp>

#include <memory>

#include "CommonL/ComPtr.h"
#include "CommonL/XmlElement.h"

namespace MSXML2 {

class IXMLDOMNodeList {
 public:
  // tree owns the document the nodes live in (see IXMLDOMElement).
  IXMLDOMNodeList(std::shared_ptr<const void> tree, pugi::xpath_node_set nodes);

  long Getlength() const;
  // The node at the cursor, then the cursor moves on; null after the last.
  // An attribute in the set gives a wrapper around no node.
  _com_ptr_t<IXMLDOMElement> nextNode();
  // Null outside the set; the cursor does not move.
  _com_ptr_t<IXMLDOMElement> Getitem(long i) const;
  _com_ptr_t<IXMLDOMElement> item(long i) const { return Getitem(i); }
  // Releases the nodes: the list is then empty.
  void reset();

 private:
  _com_ptr_t<IXMLDOMElement> Wrap(size_t i) const;

  std::shared_ptr<const void> m_tree;
  pugi::xpath_node_set m_nodes;
  long m_cursor = 0;
};

}  // namespace MSXML2
