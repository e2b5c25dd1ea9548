// Base64 (RFC 4648 standard alphabet, "=" padding) as one reusable object:
// callers make one on the stack per conversion and read the result from it.
// Decoding is deliberately tolerant: line breaks and blanks are skipped and
// malformed input decodes to whatever bits it carries instead of failing.
#pragma once

#include <cstddef>

#include "CommonL/WinTypes.h"

class CBase64 {
 public:
  // One group in transit: up to four data bytes and how many are in use.
  struct TempBucket {
    BYTE nData[4];
    BYTE nSize;
    void Clear() { nData[0] = nData[1] = nData[2] = nData[3] = 0; nSize = 0; }
  };

  CBase64() = default;
  virtual ~CBase64();
  CBase64(const CBase64&) = delete;
  CBase64& operator=(const CBase64&) = delete;

  // A line length of 0 writes no line breaks; otherwise CR LF follows each
  // line of lineLength characters rounded up to whole groups.
  virtual void Encode(const BYTE* data, DWORD length, DWORD lineLength);
  virtual void Decode(const BYTE* text, DWORD length);
  virtual void Encode(const char* text);  // null does nothing
  virtual void Decode(const char* text);  // null does nothing

  // Valid until the next Encode or Decode on this object. The decoded bytes
  // are followed by zero bytes, so decoded text reads as NUL-terminated.
  virtual LPBYTE DecodedMessage() const { return m_pDBuffer; }
  virtual LPBYTE EncodedMessage() const { return m_pEBuffer; }

  // Make the buffer hold at least size bytes, zero-filled, length 0.
  virtual void AllocEncode(size_t size);
  virtual void AllocDecode(size_t size);
  virtual void SetEncodeBuffer(const BYTE* text, size_t length);  // skips line breaks and blanks
  virtual void SetDecodeBuffer(const BYTE* data, size_t length);

  virtual DWORD GetDecodedLength() const { return static_cast<DWORD>(m_nDDataLen); }

 protected:
  virtual void _EncodeToBuffer(const TempBucket& decode, BYTE* out);
  virtual DWORD _DecodeToBuffer(const TempBucket& decode, BYTE* out);
  virtual void _EncodeRaw(TempBucket& out, const TempBucket& in);
  virtual void _DecodeRaw(TempBucket& out, const TempBucket& in);
  virtual bool _IsBadMimeChar(BYTE ch);

  static const char Base64Digits[];
  static BYTE m_DecodeTable[256];
  static bool m_Init;

 private:
  static void InitDecodeTable();
  void DecodeGroup(TempBucket raw);
  void AppendLineBreak();

  LPBYTE m_pDBuffer = nullptr;
  LPBYTE m_pEBuffer = nullptr;
  // size_t so that sizes derived from a 32-bit input length cannot wrap.
  size_t m_nDBufLen = 0;
  size_t m_nEBufLen = 0;
  size_t m_nDDataLen = 0;
  size_t m_nEDataLen = 0;
};
