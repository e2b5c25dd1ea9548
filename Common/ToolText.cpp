#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Common/Tool.h"

namespace {

// Row v: the four bits of v, most significant first.
const BYTE HEX_TO_BIT4_TABLE[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {0, 1, 1, 1},
    {1, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 0}, {1, 1, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1},
};

const size_t kMaskRows = 15;
const size_t kDigitsPerRow = 6;
const size_t kCellsPerRow = 22;

// The scrambler's key alphabet: the 94 printable ASCII characters in the
// scheme's own order.
const char kPasswordAlphabet[] =
    "N^]2zvk}$&T:=8\?|43dmZeU/a.@[YWV7#BAu<;q(pLM'!0jh*)I96%lJPtRDcnS,iHK~gwXb{FQ`>\\O1+\"xofr_sy5-EGC";
// The working buffer of the scheme holds 95 characters.
const size_t kPasswordMaxLength = 95;

unsigned HexDigit(char digit) {
  const char text[2] = {digit, 0};
  return unsigned(strtoul(text, nullptr, 16));
}

void PrintMask(const std::string& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    printf("%c ", cells[i] ? '1' : '0');
    if ((i + 1) % kCellsPerRow == 0) printf("\n");
  }
  printf("\n");
  fflush(stdout);
}

}  // namespace

long Tool::IPString2Uint(const char* text) {
  unsigned long value = 0;
  for (const char* part = text; part != nullptr && *part != 0;) {
    if (*part == '.') {
      ++part;
      continue;
    }
    value = value * 256 + strtoul(part, nullptr, 0);
    part = strchr(part, '.');
  }
  return long(value);
}

char* Tool::GetLineFromBuf(char* buffer, char* line, size_t lineSize) {
  // Room for one character at least, or no call would make progress.
  if (buffer == nullptr || line == nullptr || lineSize < 2 || *buffer == 0) return nullptr;
  char* at = buffer;
  char* last = line + lineSize - 1;  // kept for the terminator
  for (; *at != 0 && *at != '\n'; ++at) {
    if (line == last) {
      *line = 0;
      return at;
    }
    *line++ = *at == '\r' ? 0 : *at;
  }
  *line = 0;
  // A last line without "\n" ends at the buffer's end; the next call gives null.
  return *at == '\n' ? at + 1 : at;
}

int Tool::BinaryFind(const BYTE* data, int count, const BYTE* pattern, int length) {
  if (data == nullptr || count <= 0 || length < 0 || (pattern == nullptr && length > 0)) return -1;
  if (length == 0) return 0;
  const void* found = memmem(data, size_t(count), pattern, size_t(length));
  return found ? int(static_cast<const BYTE*>(found) - data) : -1;
}

std::string Tool::DecodeSmartSearchMask(const std::string& mask) {
  if (mask.size() != kMaskRows * kDigitsPerRow) return std::string();
  std::string cells;
  for (size_t row = 0; row < kMaskRows; ++row) {
    for (size_t d = 0; d < kDigitsPerRow; ++d) {
      const BYTE* bits = HEX_TO_BIT4_TABLE[HexDigit(mask[row * kDigitsPerRow + d])];
      // The last digit of a row carries only the row's last two cells.
      cells.append(reinterpret_cast<const char*>(bits), d + 1 < kDigitsPerRow ? 4 : 2);
    }
  }
  PrintMask(cells);
  return cells;
}

void Tool::FuncEncryptPasswd(const char* input, char* output) {
  if (input == nullptr || output == nullptr || *input == 0) return;
  std::string text(input, strnlen(input, kPasswordMaxLength));
  if (text.size() % 2) text += '?';
  std::string result;
  for (size_t i = 0; i < text.size(); i += 2) {
    const char* key = strchr(kPasswordAlphabet, text[i + 1]);
    // A key outside the alphabet leaves the character as it is.
    char plain = char(text[i] ^ (key ? key - kPasswordAlphabet : 0));
    if (plain != 0) result += plain;
  }
  size_t end = result.find('\x01', 1);
  if (end != std::string::npos) result.resize(end);
  memcpy(output, result.c_str(), result.size() + 1);
}
