/*
 * Converts between bytes and Base64 text in two zero-filled heap buffers owned by the object.
 * Encode copies the input into the decode buffer, turns each 3-byte group into four 6-bit values
 * and writes their alphabet characters, padding the last group with "=". Decode first copies the
 * text into the encode buffer without blanks and line breaks, then maps each character through a
 * shared decode table and regroups four values into three bytes. The table is built once per
 * process, on the first Decode. Each conversion clears both buffers, so an earlier result is lost.
 */
#include "Common/Base64.h"

#include <cstring>
#include <mutex>

// A character's index in this string is its 6-bit value.
const char CBase64::Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
BYTE CBase64::m_DecodeTable[256];
bool CBase64::m_Init = false;

namespace {

const BYTE kPadValue = 255;    // "=" in the decode table
// Both markers lie outside 0 to 63, so they cannot be mistaken for a digit value.
const BYTE kOtherValue = 254;  // not an alphabet character; still decoded, never rejected

// Buffers grow in whole 4096-byte steps and are always zero-filled, so the
// text side stays NUL-terminated and decoded text reads as a C string.
void Grow(LPBYTE& buffer, size_t& capacity, size_t& used, size_t size) {
  // A buffer is reallocated only when too small. Capacity is size rounded down to 4096 plus 4096,
  // always above size: 100 gives 4096, and 4096 gives 8192.
  if (buffer == nullptr || capacity < size) {
    delete[] buffer;
    capacity = (size & ~static_cast<size_t>(4095)) + 4096;
    buffer = new BYTE[capacity];
  }
  memset(buffer, 0, capacity);
  used = 0;
}

// Example: DivRoundUp(7, 3) = 3.
size_t DivRoundUp(size_t n, size_t d) { return n / d + (n % d != 0); }

}  // namespace

CBase64::~CBase64() {
  delete[] m_pDBuffer;
  delete[] m_pEBuffer;
}

void CBase64::InitDecodeTable() {
  // Several threads may decode for the first time at once.
  static std::once_flag once;
  std::call_once(once, [] {
    // Each alphabet character maps to its value, as does the same character with the top bit set;
    // every other byte is 254.
    memset(m_DecodeTable, kOtherValue, sizeof m_DecodeTable);
    for (int i = 0; i < 64; ++i) {
      BYTE ch = static_cast<BYTE>(Base64Digits[i]);
      m_DecodeTable[ch] = m_DecodeTable[ch + 128] = static_cast<BYTE>(i);
    }
    const BYTE pad = '=';
    m_DecodeTable[pad] = m_DecodeTable[pad + 128] = kPadValue;
    m_Init = true;
  });
}

void CBase64::AllocEncode(size_t size) { Grow(m_pEBuffer, m_nEBufLen, m_nEDataLen, size); }

void CBase64::AllocDecode(size_t size) { Grow(m_pDBuffer, m_nDBufLen, m_nDDataLen, size); }

void CBase64::SetEncodeBuffer(const BYTE* text, size_t length) {
  AllocEncode(length);
  // Bytes 7 to 13 (tab, LF, CR among them) and spaces are dropped, and the data length counts only
  // the kept bytes.
  for (size_t i = 0; i < length; ++i) {
    if (!_IsBadMimeChar(text[i])) m_pEBuffer[m_nEDataLen++] = text[i];
  }
}

void CBase64::SetDecodeBuffer(const BYTE* data, size_t length) {
  AllocDecode(length);
  // The decode buffer also holds the source bytes while Encode runs.
  if (length > 0) memcpy(m_pDBuffer, data, length);
  m_nDDataLen = length;
}

void CBase64::Encode(const char* text) {
  if (text != nullptr) Encode(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text)), 0);
}

void CBase64::Decode(const char* text) {
  if (text != nullptr) Decode(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text)));
}

void CBase64::Encode(const BYTE* data, DWORD length, DWORD lineLength) {
  // Example: 5 bytes need 4 * 2 + 1 = 9; with a line length of 4, 2 * 3 more are added, giving 15.
  size_t size = 4 * DivRoundUp(length, 3) + 1;
  if (lineLength > 0) size += 2 * DivRoundUp(size, lineLength);
  SetDecodeBuffer(data, length);
  AllocEncode(size);

  TempBucket raw, encoded;
  size_t lineChars = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    raw.Clear();
    memcpy(raw.nData, data + i, 3);
    raw.nSize = 3;
    _EncodeRaw(encoded, raw);
    _EncodeToBuffer(encoded, m_pEBuffer + m_nEDataLen);
    m_nEDataLen += 4;
    lineChars += 4;
    // Breaks come only after whole groups, so a line can run up to three characters past
    // lineLength, and the tail group is never followed by one.
    if (lineLength > 0 && lineChars >= lineLength) {
      AppendLineBreak();
      lineChars = 0;
    }
  }
  size_t rest = length - i;
  if (rest > 0) {
    raw.Clear();
    memcpy(raw.nData, data + i, rest);
    raw.nSize = static_cast<BYTE>(rest);
    _EncodeRaw(encoded, raw);
    _EncodeToBuffer(encoded, m_pEBuffer + m_nEDataLen);
    // Example: "M" (0x4D) encodes to values 19, 16, 0, 0, that is "TQAA", which the padding turns
    // into "TQ==".
    m_pEBuffer[m_nEDataLen + 3] = '=';
    if (rest == 1) m_pEBuffer[m_nEDataLen + 2] = '=';
    m_nEDataLen += 4;
  }
}

void CBase64::AppendLineBreak() {
  m_pEBuffer[m_nEDataLen++] = '\r';
  m_pEBuffer[m_nEDataLen++] = '\n';
}

void CBase64::Decode(const BYTE* text, DWORD length) {
  InitDecodeTable();
  SetEncodeBuffer(text, length);
  AllocDecode(length);

  size_t padding = 0;
  size_t i = 0;
  TempBucket raw;
  // Example: "TQ==" maps to 19, 16 and two pads counted as 2; the group decodes to 0x4D, 0, 0, and
  // three bytes minus the 2 pads leaves one byte, "M".
  for (; i + 4 <= m_nEDataLen; i += 4) {
    raw.Clear();
    for (int k = 0; k < 4; ++k) raw.nData[k] = m_DecodeTable[m_pEBuffer[i + k]];
    // Only "=" in the third or fourth place counts as padding; in the first two places its 255
    // goes into the bits as it is.
    for (int k = 2; k < 4; ++k) {
      if (raw.nData[k] == kPadValue) {
        raw.nData[k] = 0;
        ++padding;
      }
    }
    raw.nSize = 4;
    DecodeGroup(raw);
    m_nDDataLen += 3;
  }
  size_t rest = m_nEDataLen - i;
  if (rest > 0) {
    // Unpadded tail: only the bits its non-"=" characters carry count.
    raw.Clear();
    size_t bits = 0;
    for (size_t k = 0; k < rest; ++k) {
      BYTE value = m_DecodeTable[m_pEBuffer[i + k]];
      if (value == kPadValue) {
        value = 0;
      } else {
        bits += 6;
      }
      raw.nData[k] = value;
    }
    raw.nSize = static_cast<BYTE>(rest);
    DecodeGroup(raw);
    // Example: an unpadded "TQ" carries 12 bits, which give one whole byte.
    m_nDDataLen += bits / 8;
  }
  // The pad count is subtracted, but never below zero.
  m_nDDataLen -= padding < m_nDDataLen ? padding : m_nDDataLen;
  // The last group wrote its leftover bits past the data.
  memset(m_pDBuffer + m_nDDataLen, 0, DivRoundUp(m_nEDataLen, 4) * 3 - m_nDDataLen);
}

void CBase64::DecodeGroup(TempBucket raw) {
  TempBucket bytes;
  _DecodeRaw(bytes, raw);
  // All three bytes are written at the current end, even for a short tail.
  _DecodeToBuffer(bytes, m_pDBuffer + m_nDDataLen);
}

void CBase64::_EncodeToBuffer(const TempBucket& decode, BYTE* out) {
  // The mask keeps the index within the 64-character alphabet.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(Base64Digits[decode.nData[i] & 0x3F]);
}

DWORD CBase64::_DecodeToBuffer(const TempBucket& decode, BYTE* out) {
  DWORD count = 0;
  for (int i = 0; i < 3; ++i) {
    out[i] = decode.nData[i];
    if (out[i] != 255) ++count;
  }
  return count;
}

void CBase64::_EncodeRaw(TempBucket& out, const TempBucket& in) {
  out.Clear();
  // The 24 input bits are split into four 6-bit values, high bits first.
  out.nData[0] = in.nData[0] >> 2;
  out.nData[1] = static_cast<BYTE>(((in.nData[0] & 0x03) << 4) | (in.nData[1] >> 4));
  out.nData[2] = static_cast<BYTE>(((in.nData[1] & 0x0F) << 2) | (in.nData[2] >> 6));
  out.nData[3] = in.nData[2] & 0x3F;
  out.nSize = 4;
}

void CBase64::_DecodeRaw(TempBucket& out, const TempBucket& in) {
  out.Clear();
  // The cast to BYTE drops the high bits that each shift pushes out.
  out.nData[0] = static_cast<BYTE>((in.nData[0] << 2) | (in.nData[1] >> 4));
  out.nData[1] = static_cast<BYTE>((in.nData[1] << 4) | (in.nData[2] >> 2));
  out.nData[2] = static_cast<BYTE>((in.nData[2] << 6) | in.nData[3]);
  out.nSize = 3;
}

// Matches bytes 7 to 13, BEL through CR, and the space.
bool CBase64::_IsBadMimeChar(BYTE ch) { return (ch >= 7 && ch <= 13) || ch == ' '; }
