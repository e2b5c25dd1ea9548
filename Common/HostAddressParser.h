// A relay address "id@host:port": the target the relay should join, and the
// relay server itself (port 443 unless given). Without a host part the relay
// server of the process-wide setting is used; there is none built in.
#pragma once

class CHostAddressParser {
 public:
  // A null address reads as an empty text.
  explicit CHostAddressParser(const char* address);

  // The relay server used when an address names none ("" = no default, so
  // such an address does not resolve).
  static void SetDefaultRelayServer(const char* host);

  char m_szId[4097];
  unsigned m_nAddress;  // host byte order, 0 when the host does not resolve
  unsigned short m_nPort;
};
