// The pause before a device connection is opened again: a device that
// refuses or drops its connection is not asked again at once. The pause
// doubles after every connection that delivered nothing, up to a ceiling,
// and starts over after one that delivered.
#pragma once

class ReconnectBackoff {
 public:
  ReconnectBackoff(unsigned firstMs, unsigned maxMs) : m_firstMs(firstMs), m_maxMs(maxMs), m_nextMs(firstMs) {}

  // The pause after a connection that delivered or not.
  unsigned Next(bool delivered) {
    if (delivered) m_nextMs = m_firstMs;
    unsigned pause = m_nextMs;
    m_nextMs = 2ULL * m_nextMs < m_maxMs ? static_cast<unsigned>(2ULL * m_nextMs) : m_maxMs;
    return pause;
  }

 private:
  unsigned m_firstMs, m_maxMs, m_nextMs;
};
