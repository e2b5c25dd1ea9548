// The relay session's ciphers: every framed payload on a relayed connection is
// encrypted with the session key on the way out and decrypted on the way in.
#include "Common/AesBlock.h"
#include "Common/SimpleSocket.h"
#include "CommonL/Log.h"

#include <cerrno>

void CSimpleSocket::SetupQuorlCryption() {
  m_pEncryption.reset(new QuorlEncryption(m_aesKey, sizeof m_aesKey));
  m_pDecryption.reset(new QuorlDecryption(m_aesKey, sizeof m_aesKey));
}

int CSimpleSocket::BeginRelayTransfer(int send, int size, int framed, int mark, void** data, unsigned char** copy) {
  if (!m_bTUNConnect || !framed) return 1;
  if (m_bContinueTransfer) {
    // Continue mode carries received data only.
    if (send) QUORL_IGNORED_ASSERT();
    return 1;
  }
  if (!m_pEncryption || !m_pDecryption) {
    StoreSocketError(ENOTCONN);
    return 0;
  }
  if (!SendRelayHeader(send, size, mark)) return 0;
  if (send && size > 0) {
    *copy = new unsigned char[size];
    m_pEncryption->ProcessString(*copy, static_cast<const unsigned char*>(*data), size);
    *data = *copy;
  }
  return 1;
}

void CSimpleSocket::EndRelayReceive(void* data, int size, int framed) {
  if (m_bTUNConnect && framed && !m_bContinueTransfer && m_pDecryption && size > 0)
    m_pDecryption->ProcessString(static_cast<unsigned char*>(data), size);
}
