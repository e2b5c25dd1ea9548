/*
 * Builds and reads the 72-byte relay record. The head holds the magic and the command, and the
 * body holds the rest. Body accessors take offsets counted from the record's start, so each one
 * subtracts the head's 8 bytes.
 */
#include "Common/RelayMessage.h"

#include <cstring>

namespace {

const unsigned char kMagic[4] = {'H', 'H', 'H', 'H'};
const int kKeyOffset = 24;
const int kTargetIdOffset = 40;

}  // namespace

CNATCommand::CNATCommand() {
  memcpy(m_head, kMagic, 4);
  SetCommand("UKDN");
}

void CNATCommand::SetCommand(const char* name) { memcpy(m_head + 4, name, 4); }

bool CNATCommand::Is(const char* name) const {
  return memcmp(m_head, kMagic, 4) == 0 && memcmp(m_head + 4, name, 4) == 0;
}

// Value-initialising zeroes all 64 body bytes, so fields never set stay zero.
CNATMessage::CNATMessage() : m_body() {}

void CNATMessage::SetInt(int offset, uint32_t value) {
  // SetInt(PORT_OR_SIZE, 0x1234) writes m_body[4..7] as 34 12 00 00, least significant byte first.
  unsigned char* at = m_body + offset - 8;
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t CNATMessage::GetInt(int offset) const {
  const unsigned char* at = m_body + offset - 8;
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void CNATMessage::SetKey(const unsigned char key[16]) { memcpy(m_body + kKeyOffset - 8, key, 16); }
const unsigned char* CNATMessage::Key() const { return m_body + kKeyOffset - 8; }

bool CNATMessage::SetTargetId(const char* id) {
  // The scan is bounded at 32 bytes, so an unterminated id is still read no further.
  size_t length = strnlen(id, MAX_TARGET_ID + 1);
  if (length > static_cast<size_t>(MAX_TARGET_ID)) return false;
  // All 32 id bytes are cleared first, so an id of at most 31 bytes always ends in a NUL.
  memset(m_body + kTargetIdOffset - 8, 0, SIZE - kTargetIdOffset);
  memcpy(m_body + kTargetIdOffset - 8, id, length);
  return true;
}
