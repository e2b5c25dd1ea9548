// The relay road against a fake relay that speaks the 72-byte records and
// decrypts with Crypto++ itself.
#include <cryptopp/aes.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "Common/AesBlock.h"
#include "Common/HostAddressParser.h"
#include "Common/RelayMessage.h"
#include "Common/SimpleSocket.h"
#include "CommonL/LastError.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// The port the socket asks the relay for; CONT and CONR both carry it back in PORT_OR_SIZE.
const unsigned kTargetPort = 8080;

// At most sizeof record bytes are copied, so a short read from a relay that hung up cannot overrun
// the record; the rest keeps a fresh record's magic and zeros, and the EXPECT reports the short
// read.
CNATMessage ReadRecord(int fd) {
  CNATMessage record;
  std::string bytes = ReadExactly(fd, CNATMessage::SIZE);
  EXPECT_EQ(static_cast<size_t>(CNATMessage::SIZE), bytes.size());
  memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

// The relay's side of the payload cipher: AES on whole blocks, the protocol's
// tables on the tail.
std::string RelayCipher(const std::string& in, const unsigned char* key, bool encrypt) {
  std::string out = in;
  auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
  // Rounds down to whole 16-byte blocks: a 37-byte payload gives 32 bytes for two AES blocks, and
  // its 5 tail bytes go through the byte table.
  size_t whole = in.size() / 16 * 16;
  // Both directions come from the same 16-byte key; each block is processed in place and on its
  // own, with no chaining between blocks.
  CryptoPP::AES::Encryption enc(key, 16);
  CryptoPP::AES::Decryption dec(key, 16);
  for (size_t i = 0; i < whole; i += 16) {
    if (encrypt)
      enc.ProcessBlock(bytes + i);
    else
      dec.ProcessBlock(bytes + i);
  }
  // The encrypt table is used when encrypting and the decrypt table otherwise, so a tail byte
  // comes back only if the two tables undo each other.
  const auto& table = encrypt ? QuorlEncryption::_encrypt_dictionary : QuorlDecryption::_decrypt_dictionary;
  for (size_t i = whole; i < in.size(); ++i) bytes[i] = table[bytes[i]];
  return out;
}

// The record carries the key scrambled; mapping each of its 16 bytes through the socket's decrypt
// table gives the AES key that RelayCipher needs for the payload.
void Unscramble(const unsigned char* scrambled, unsigned char* key) {
  for (int i = 0; i < 16; ++i) key[i] = CSimpleSocket::_decrypt_dictionary[scrambled[i]];
}

// Each test gets a loopback listener that plays the relay and one socket under test; the relay's
// script runs on its own thread, and tests reset relayThread before they read the records the
// script captured.
class RelayTraversal : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
  std::string Address(const std::string& id = "cam7") const {
    return "[T]" + id + "@127.0.0.1:" + std::to_string(relay.Port());
  }
  // Runs the relay's script on the connection the socket opens.
  void RunRelay(std::function<void(int)> script) {
    // The lambda holds its own copy of the script; only the first connection is accepted, and a
    // failed accept returns without running the script.
    relayThread = std::make_unique<ScopedThread>([this, script] {
      int fd = relay.Accept();
      if (fd < 0) return;
      script(fd);
      CloseFd(fd);
    });
  }
  // The handshake as a well-behaved relay answers it; leaves the session key.
  void JoinAnswering(int fd) {
    CNATMessage cont = ReadRecord(fd);
    contReceived = cont;
    // The answer starts as a copy of CONT, so every field the socket set comes back unchanged;
    // only the command and FLAGS differ, and the CONR must return that 0x1234.
    CNATMessage answer = cont;
    answer.SetCommand("CONA");
    answer.SetInt(CNATMessage::FLAGS, 0x1234);  // the socket keeps what it does not set
    SendAll(fd, &answer, sizeof answer);
    // The CONR is read before the script returns, so the connection stays open until the socket's
    // last handshake record has arrived.
    conrReceived = ReadRecord(fd);
  }
  void Connect() {
    // Connect copies this time-out into the CONR's COUNT_OR_TIMEOUT, and the same 7000 must still
    // be on the socket afterwards.
    socket.SetTimeOut(7000);
    ASSERT_EQ(1, socket.Connect(Address().c_str(), kTargetPort));
  }

  LoopbackListener relay;
  CSimpleSocket socket;
  std::unique_ptr<ScopedThread> relayThread;
  // Written by JoinAnswering on the relay thread.
  CNATMessage contReceived, conrReceived;
};

TEST_F(RelayTraversal, HandshakeAsksForTheTargetAndAnswersCONAWithOneCONR) {
  RunRelay([this](int fd) { JoinAnswering(fd); });
  Connect();
  relayThread.reset();
  EXPECT_TRUE(contReceived.Is("CONT"));
  EXPECT_EQ(kTargetPort, contReceived.GetInt(CNATMessage::PORT_OR_SIZE));
  // The target id sits 32 bytes into the body, record byte 40, and ends with a zero there.
  EXPECT_STREQ("cam7", reinterpret_cast<const char*>(contReceived.m_body + 32));
  EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(contReceived.Key()), 16));
  EXPECT_TRUE(conrReceived.Is("CONR"));
  EXPECT_EQ(kTargetPort, conrReceived.GetInt(CNATMessage::PORT_OR_SIZE));
  EXPECT_EQ(7000u, conrReceived.GetInt(CNATMessage::COUNT_OR_TIMEOUT));
  EXPECT_EQ(0x1234u, conrReceived.GetInt(CNATMessage::FLAGS));
  // The handshake leaves the caller's time-out as it found it.
  EXPECT_EQ(7000u, socket.GetTimeOut());
  // The remote host is the relay's address, not the target's.
  EXPECT_STREQ("127.0.0.1", socket.GetRemoteHost());
}

// "[U]" and "[F]" take the relay road exactly like "[T]".
TEST_F(RelayTraversal, UdpFormPrefixesAlsoJoinThroughTheRelay) {
  // Each round starts a fresh relay script on the same listener and closes the socket before the
  // next round.
  for (const char* prefix : {"[U]", "[F]"}) {
    SCOPED_TRACE(prefix);
    RunRelay([this](int fd) { JoinAnswering(fd); });
    // Dropping the first three characters swaps "[T]" for the round's prefix and keeps the rest of
    // the address.
    std::string address = prefix + Address().substr(3);
    EXPECT_EQ(1, socket.Connect(address.c_str(), kTargetPort));
    relayThread.reset();
    EXPECT_TRUE(conrReceived.Is("CONR"));
    socket.Close();
  }
}

// Port 443 is below 1024 and normally needs privileges to bind, so the test is skipped when the
// listener ends up on another port.
TEST_F(RelayTraversal, AnIdAloneGoesToTheConfiguredRelayOnPort443) {
  LoopbackListener standard(8, 443);
  if (standard.Port() != 443) GTEST_SKIP() << "port 443 not available";
  // The default relay is process-wide, so it is reset once the fake relay has been joined.
  CHostAddressParser::SetDefaultRelayServer("127.0.0.1");
  CNATMessage cont;
  ScopedThread fake([&] {
    int fd = standard.Accept();
    cont = ReadRecord(fd);
    CNATMessage answer = cont;
    answer.SetCommand("CONA");
    SendAll(fd, &answer, sizeof answer);
    // Reads the CONR so the socket's handshake is not cut off before Connect returns.
    ReadRecord(fd);
    CloseFd(fd);
  });
  EXPECT_EQ(1, socket.Connect("[T]cam7", kTargetPort));
  fake.Join();
  CHostAddressParser::SetDefaultRelayServer("");
  EXPECT_STREQ("cam7", reinterpret_cast<const char*>(cont.m_body + 32));
  // The socket's remote port is the relay's, 443, not kTargetPort.
  EXPECT_EQ(443u, socket.GetRemotePort());
}

// One way a relay can answer CONT, paired with the error code Connect must leave in
// WSAGetLastError.
struct RefusalCase {
  const char* name;
  std::function<void(CNATMessage&)> answer;  // null: the relay hangs up
  int error;
};

// Gives gtest the case's name to print instead of the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RelayRefusal : public RelayTraversal, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RelayRefusal, FailsClosedWithTheTimeOutRestored) {
  // The script captures nothing: GetParam is a static member of WithParamInterface, so it can be
  // called on the relay thread.
  RunRelay([](int fd) {
    CNATMessage record = ReadRecord(fd);
    // With no answer the script returns at once and RunRelay closes the connection without a
    // reply.
    if (!GetParam().answer) return;
    GetParam().answer(record);
    SendAll(fd, &record, sizeof record);
  });
  socket.SetTimeOut(7000);
  StdoutCapture out;
  EXPECT_EQ(0, socket.Connect(Address().c_str(), kTargetPort));
  EXPECT_EQ(GetParam().error, WSAGetLastError());
  out.Finish();
  // Converting the socket to int gives its descriptor; -1 shows the failed connection left nothing
  // open.
  EXPECT_EQ(-1, static_cast<int>(socket));
  EXPECT_EQ(7000u, socket.GetTimeOut());
}

// A CONN answer is a refusal of its own, any other command is a protocol error, a CONA without its
// magic head is one too, and a hang-up gives ECONNRESET.
const RefusalCase kRefusals[] = {
    {"CONN", [](CNATMessage& r) { r.SetCommand("CONN"); }, QUORL_RELAY_REFUSED},
    {"UnknownCommand", [](CNATMessage& r) { r.SetCommand("WHAT"); }, EPROTO},
    {"CONAWithoutMagic",
     [](CNATMessage& r) {
       r.SetCommand("CONA");
       // Breaking the first byte of the magic head is enough to make an otherwise correct CONA
       // fail.
       r.m_head[0] = 'X';
     },
     EPROTO},
    {"HangUp", nullptr, ECONNRESET},
};

// The generator names each instance after its case, e.g.
// Answers/RelayRefusal.FailsClosedWithTheTimeOutRestored/CONN.
INSTANTIATE_TEST_SUITE_P(Answers, RelayRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A 32-character id leaves no room for its zero, so Connect fails before it opens any connection.
TEST_F(RelayTraversal, TooLongATargetIdIsRefusedBeforeAnythingIsSent) {
  socket.SetTimeOut(7000);
  EXPECT_EQ(0, socket.Connect(Address(std::string(32, 'i')).c_str(), kTargetPort));
  EXPECT_EQ(QUORL_RELAY_SEND_FAILED, WSAGetLastError());
  EXPECT_EQ(-1, relay.Accept(200));  // the relay never heard of it
  EXPECT_EQ(7000u, socket.GetTimeOut());

  // With 31 characters the id fits with its zero, and the same socket joins.
  RunRelay([this](int fd) { JoinAnswering(fd); });
  EXPECT_EQ(1, socket.Connect(Address(std::string(31, 'i')).c_str(), kTargetPort));
}

// The listener is destroyed at the end of the block, so nothing is likely to accept on its port
// when Connect tries it.
TEST_F(RelayTraversal, UnreachableRelayFailsWith20002) {
  unsigned short closed;
  {
    LoopbackListener gone;
    closed = gone.Port();
  }
  std::string address = "[T]cam7@127.0.0.1:" + std::to_string(closed);
  EXPECT_EQ(0, socket.Connect(address.c_str(), kTargetPort));
  EXPECT_EQ(QUORL_RELAY_CONNECT_FAILED, WSAGetLastError());
}

TEST_F(RelayTraversal, SendPutsAHeaderBeforeThePayloadEncryptedWithTheSessionKey) {
  std::string payload = "twenty bytes payload";
  CNATMessage header;
  std::string wire;
  RunRelay([&](int fd) {
    JoinAnswering(fd);
    header = ReadRecord(fd);
    wire = ReadExactly(fd, payload.size());
  });
  Connect();
  // Send reports the 20 payload bytes, not the 72-byte header it puts in front of them.
  EXPECT_EQ(20, socket.Send(&payload[0], payload.size(), 0));
  relayThread.reset();
  EXPECT_TRUE(header.Is("SEND"));
  EXPECT_EQ(20u, header.GetInt(CNATMessage::PORT_OR_SIZE));
  EXPECT_EQ(1u, header.GetInt(CNATMessage::COUNT_OR_TIMEOUT));
  EXPECT_EQ(0u, header.GetInt(CNATMessage::FLAGS));
  unsigned char key[16];
  Unscramble(header.Key(), key);
  // 20 bytes are one AES block and a 4-byte tail, so both halves of the cipher are exercised.
  EXPECT_NE(payload, wire);
  EXPECT_EQ(payload, RelayCipher(wire, key, false));
  char scrambled[16];
  // SetAESPrivateKeyTo hands out the key in scrambled form, the same 16 bytes the header carries.
  socket.SetAESPrivateKeyTo(scrambled, 16);
  EXPECT_EQ(0, memcmp(scrambled, header.Key(), 16));
}

TEST_F(RelayTraversal, MarkedReceiveAsksWithRECVAndDecryptsThePayload) {
  std::string payload = "thirty-seven bytes of relayed payload";
  CNATMessage header;
  RunRelay([&](int fd) {
    JoinAnswering(fd);
    header = ReadRecord(fd);
    unsigned char key[16];
    Unscramble(header.Key(), key);
    SendAll(fd, RelayCipher(payload, key, true));
  });
  Connect();
  char buffer[37];
  // A fourth argument of 1 makes Receive send a RECV header first; the relay answers with the
  // encrypted payload alone, with no header of its own.
  ASSERT_EQ(37, socket.Receive(buffer, 37, 0, 1));
  relayThread.reset();
  EXPECT_EQ(payload, std::string(buffer, 37));
  EXPECT_TRUE(header.Is("RECV"));
  EXPECT_EQ(37u, header.GetInt(CNATMessage::PORT_OR_SIZE));
  // Only the top bit of FLAGS is set in a RECV.
  EXPECT_EQ(0x80000000u, header.GetInt(CNATMessage::FLAGS));
}

TEST_F(RelayTraversal, ContinueModeSendsCERCThenReceivesTableMappedBytesWithoutHeaders) {
  std::string plain = "streamed";
  CNATMessage cerc;
  std::string afterCerc;
  RunRelay([&](int fd) {
    JoinAnswering(fd);
    cerc = ReadRecord(fd);
    std::string mapped = plain;
    // In continue mode the payload passes through the socket's byte table alone, with no AES and
    // no headers.
    for (char& c : mapped) c = CSimpleSocket::_encrypt_dictionary[static_cast<unsigned char>(c)];
    SendAll(fd, mapped);
    afterCerc = ReadExactly(fd, 4);  // only the plain send that follows
  });
  Connect();
  // With the flag set, the next Receive sends CERC first and then reads the mapped bytes.
  socket.SetContinueTransferFlag(1);
  char buffer[8];
  ASSERT_EQ(8, socket.Receive(buffer, 8, 0, 0));
  EXPECT_EQ(plain, std::string(buffer, 8));
  StdoutCapture out;
  // A Send in continue mode raises an ignored assertion, yet still writes its four bytes unmapped.
  EXPECT_EQ(4, socket.Send(const_cast<char*>("ping"), 4, 0));
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
  relayThread.reset();
  EXPECT_TRUE(cerc.Is("CERC"));
  EXPECT_EQ(1u, cerc.GetInt(CNATMessage::COUNT_OR_TIMEOUT));
  char scrambled[16];
  socket.SetAESPrivateKeyTo(scrambled, 16);
  EXPECT_EQ(0, memcmp(scrambled, cerc.Key(), 16));
  EXPECT_EQ("ping", afterCerc);
  socket.Close();
  // Close clears the continue flag.
  EXPECT_EQ(0, socket.GetContinueTransferFlag());
}

TEST_F(RelayTraversal, SessionKeysAreFreshAndOnlyASixteenByteBufferTakesOne) {
  char first[16], second[16], untouched[8];
  socket.GenerateAESPrivateKey();
  socket.SetAESPrivateKeyTo(first, 16);
  socket.GenerateAESPrivateKey();
  socket.SetAESPrivateKeyTo(second, 16);
  // Two generated keys differ, so each call makes a new key.
  EXPECT_NE(0, memcmp(first, second, 16));
  memset(untouched, 'u', sizeof untouched);
  StdoutCapture out;
  // A buffer shorter than 16 bytes and a null buffer are both turned away with an ignored
  // assertion, and the short buffer keeps its bytes.
  socket.SetAESPrivateKeyTo(untouched, 8);
  socket.SetAESPrivateKeyTo(nullptr, 16);
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
  EXPECT_EQ(std::string(8, 'u'), std::string(untouched, 8));
}
}  // namespace
