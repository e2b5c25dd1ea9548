// Joins the RTP payloads of a UDP Technology camera's metadata stream into
// whole VCA documents. A payload whose first little-endian 32-bit word is 32
// opens a document: a 32-byte header, then the start of the text. Every
// further payload of the document follows it with the next 16-bit frame tag
// (the RTP sequence number, wrapping from 0xFFFF to 0) and carries text only.
// The document is whole once its text (up to a NUL byte, if one came) holds
// "</vca>" past its first byte.
#pragma once

#include <memory>

#include "CommonL/CString.h"

class VCAPacketJoiner {
 public:
  // The whole buffer, its terminating 0 byte included.
  static constexpr unsigned kBufferBytes = 102400;
  static constexpr unsigned kHeaderBytes = 32;

  VCAPacketJoiner();

  // Takes one payload. True when it completed a document: document is then
  // its text and nothing stays open. A payload that does not follow the open
  // document is dropped; one that would not fit drops the open document.
  bool Take(const unsigned char* data, unsigned size, unsigned short tag, CString& document);
  // Bytes of the open document's text; 0 when none is open.
  unsigned Length() const { return m_length; }

 private:
  void Open(const unsigned char* text, unsigned size, unsigned short tag);
  bool Follows(unsigned short tag) const;
  void Append(const unsigned char* text, unsigned size, unsigned short tag);
  bool Complete(CString& document);
  void Drop(const char* why);

  std::unique_ptr<char[]> m_buffer;
  unsigned m_length = 0;
  unsigned short m_lastTag = 0;
};
