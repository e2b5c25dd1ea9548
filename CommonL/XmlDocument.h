// The XML document the device clients parse each device text into, with the
// MSXML2 interface they were written against: load a text, select nodes by
// XPath, read texts and attributes; documents can also be built and saved.
//
// Every wrapper handed out shares ownership of the tree it points into, so a
// wrapper stays readable after its document object is gone or has loaded
// another text.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>

#include "CommonL/ComPtr.h"
#include "CommonL/XmlAttribute.h"
#include "CommonL/XmlElement.h"
#include "CommonL/XmlNodeList.h"

namespace MSXML2 {

class IXMLDOMDocument2 {
 public:
  // An empty document holding only the declaration (version "1.0",
  // encoding "ISO-8859-1").
  IXMLDOMDocument2();
  IXMLDOMDocument2(const IXMLDOMDocument2&) = delete;
  IXMLDOMDocument2& operator=(const IXMLDOMDocument2&) = delete;

  // Replace the document by the parsed text or file: 1 when it parsed, else
  // 0 and the document is empty. No DTD is read and no entity expanded.
  int loadXML(const char* text);
  int load(const char* path);
  // Indented with one TAB per level; 1 when written.
  int save(const char* path) const;

  void Putasync(int async) { m_async = async; }
  int get_async() const { return m_async; }
  // Recorded only: queries are always XPath, and a prefixed name matches an
  // element whose name carries that prefix literally.
  void setProperty(const char* name, const char* value);

  // XPath from the document node (see IXMLDOMElement).
  _com_ptr_t<IXMLDOMNodeList> selectNodes(const char* xpath) const;
  _com_ptr_t<IXMLDOMElement> selectSingleNode(const char* xpath) const;
  // Every element of that name, at any depth.
  _com_ptr_t<IXMLDOMNodeList> getElementsByTagName(const char* name) const;

  // The last top-level node: after a load, the root element.
  _com_ptr_t<IXMLDOMElement> GetdocumentElement() const;
  _com_ptr_t<IXMLDOMElement> documentElement() const { return GetdocumentElement(); }

  // A detached element, until appendChild copies it in. At most
  // kMaxCreatedElements per document object; later calls give null.
  _com_ptr_t<IXMLDOMElement> createElement(const char* name);
  // Appends a deep copy as the last top-level node; returns the copy.
  _com_ptr_t<IXMLDOMElement> appendChild(const _com_ptr_t<IXMLDOMElement>& element);
  // The document becomes a copy of the element alone (no declaration).
  void PutRefdocumentElement(const _com_ptr_t<IXMLDOMElement>& element);

  static const int kMaxCreatedElements = 30;

 private:
  IXMLDOMElement DocumentNode() const;
  template <class Parse>
  int Replace(Parse parse);

  // Loads and resets install a fresh tree rather than clearing this one in
  // place: wrappers into the old tree keep it alive.
  std::shared_ptr<pugi::xml_document> m_document;
  std::shared_ptr<pugi::xml_document> m_scratch;  // where createElement builds
  int m_createdCount = 0;                          // never decreases
  int m_async = 0;
  int m_xpathSelected = 0;
  std::string m_selectionNamespaces;
};

}  // namespace MSXML2
