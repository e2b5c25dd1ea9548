// The 72-byte record of the relay protocol, little-endian on the wire:
//   0-3 magic "HHHH", 4-7 command (four letters), 8-11 zero,
//   12-15 target port (CONT, CONR) or payload size (SEND, RECV),
//   16-19 1 (SEND, RECV, CERC) or the socket's time-out (CONR),
//   20-23 flags (bit 31: a marked transfer), 24-39 scrambled session key,
//   40-71 the target id, NUL-terminated (CONT).
#pragma once

#include <cstdint>

// The head: magic and command. A fresh one says "UKDN".
struct CNATCommand {
  CNATCommand();
  void SetCommand(const char* name);
  // The magic is right and the command is name.
  bool Is(const char* name) const;

  unsigned char m_head[8];
};

struct CNATMessage : CNATCommand {
  static const int SIZE = 72;
  static const int MAX_TARGET_ID = 31;
  static const int PORT_OR_SIZE = 12;
  static const int COUNT_OR_TIMEOUT = 16;
  static const int FLAGS = 20;

  CNATMessage();
  void SetInt(int offset, uint32_t value);
  uint32_t GetInt(int offset) const;
  void SetKey(const unsigned char key[16]);
  const unsigned char* Key() const;
  // False, writing nothing, when the id does not fit.
  bool SetTargetId(const char* id);

  unsigned char m_body[64];
};

static_assert(sizeof(CNATMessage) == CNATMessage::SIZE, "the record is exactly 72 bytes");
