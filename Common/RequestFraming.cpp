/*
 * Frames request text for the socket and reads frames back into a parser. PrepareRequest builds
 * the 14-byte length prefix and payload, and SendRequest sends it. With compression, the payload
 * becomes an envelope request whose zlib bytes follow outside the announced length.
 * ReceiveParserEx reads and parses one frame. When the frame is the envelope, it reads the
 * trailing bytes and inflates them into the same parser. Every length taken from the peer is
 * checked against REQUEST_FRAME_MAX_LENGTH before anything is allocated.
 */
#include "Common/RequestFraming.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Common/FastParser.h"
#include "Common/FastRequest.h"
#include "Common/SimpleSocket.h"

namespace {

// The sender always writes ten digits, but ParsePrefix also accepts fewer, and then the 14 bytes
// already hold payload.
const int kPrefixLength = 14;  // "[[" + 10 digits + "]]"
const long kCompressedRequest = 103;

struct FreeDeleter {
  void operator()(char* block) const { free(block); }
};

// zlib stream of the text; false when it cannot be made.
bool Compress(const char* text, size_t length, int level, std::vector<unsigned char>* out) {
  // compressBound sizes the buffer for the worst case, and compress2 replaces size with the bytes
  // actually written.
  uLongf size = compressBound(length);
  out->resize(size);
  bool done = compress2(out->data(), &size, reinterpret_cast<const Bytef*>(text), length, level) == Z_OK;
  // On failure the vector is emptied, so PrepareRequest appends nothing and sends the plain text.
  out->resize(done ? size : 0);
  return done;
}

std::string EnvelopeHeader(size_t plainLength, size_t compressedLength) {
  char plain[24], packed[24];
  snprintf(plain, sizeof plain, "%u", static_cast<unsigned>(plainLength));
  snprintf(packed, sizeof packed, "%lu", static_cast<unsigned long>(compressedLength));
  CFastRequest envelope;
  envelope.ServerCommand(kCompressedRequest);
  envelope.AddParam("UncompressedLength", plain);
  envelope.AddParam("CompressedLength", packed);
  // IsEnvelope recognises this text by its Command field, and Unwrap takes both lengths from it.
  return envelope.Data();
}

// "[[", 1 to 10 digits, "]]": the announced length and how many payload bytes
// the 14 bytes already hold. False for anything else, a length of 0, one
// above the limit, or one shorter than the payload already read.
bool ParsePrefix(const char* prefix, long* length, int* payloadInPrefix) {
  if (prefix[0] != '[' || prefix[1] != '[') return false;
  int digits = 0;
  long value = 0;
  for (; digits < 10 && isdigit(static_cast<unsigned char>(prefix[2 + digits])); ++digits) {
    value = value * 10 + (prefix[2 + digits] - '0');
    // Checking inside the loop stops at the limit, 67108864 (eight digits), before ten digits
    // could overflow.
    if (value > REQUEST_FRAME_MAX_LENGTH) return false;
  }
  if (digits == 0 || prefix[2 + digits] != ']' || prefix[3 + digits] != ']') return false;
  *payloadInPrefix = kPrefixLength - (4 + digits);
  *length = value;
  // With "[[12]]", two digits leave 8 payload bytes in the prefix, so 4 remain to read. A length
  // below 8 is refused.
  return value > 0 && value >= *payloadInPrefix;
}

bool Parse(CFastParser* parser, const char* text) {
  parser->Clear();
  parser->SetData(text);
  return parser->EndData();
}

bool IsEnvelope(CFastParser* parser) {
  CString command;
  return parser->GetField("Command", command) && command == CFastRequest::CommandString(kCompressedRequest);
}

// Reads exactly count bytes; false on a short read.
bool ReceiveExactly(CSimpleSocket* socket, void* data, long count) {
  return socket->Receive(data, static_cast<int>(count), 0, 0) == count;
}

int Unwrap(CSimpleSocket* socket, CFastParser* parser) {
  long packedLength = parser->GetLongField("CompressedLength", 0);
  long plainLength = parser->GetLongField("UncompressedLength", 0);
  // Both lengths are refused before allocation when they are non-positive or above the limit.
  if (packedLength <= 0 || plainLength <= 0) return 0;
  if (packedLength > REQUEST_FRAME_MAX_LENGTH || plainLength > REQUEST_FRAME_MAX_LENGTH) return 0;
  std::vector<unsigned char> packed(packedLength);
  if (!ReceiveExactly(socket, packed.data(), packedLength)) return 0;
  // The extra byte holds the terminator. uncompress fails when the data inflates beyond
  // plainLength, and produced becomes the real size.
  std::vector<char> plain(plainLength + 1);
  uLongf produced = plainLength;
  if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &produced, packed.data(), packedLength) != Z_OK) return 0;
  plain[produced] = '\0';
  // The parser is cleared and refilled, so the envelope's fields are replaced by the inflated
  // request's.
  return Parse(parser, plain.data()) ? 1 : 0;
}

}  // namespace

char* PrepareRequest(const char* text, int level, unsigned* frameLength, int length) {
  if (!text || !frameLength) return nullptr;
  size_t plainLength = length < 1 ? strlen(text) : static_cast<size_t>(length);
  // This keeps the plain length, and the int printed into the prefix, within int.
  if (plainLength > static_cast<size_t>(std::numeric_limits<int>::max() - kPrefixLength)) return nullptr;
  std::vector<unsigned char> packed;
  std::string header;
  const char* framed = text;
  size_t framedLength = plainLength;
  if (level > 0 && Compress(text, plainLength, level, &packed)) {
    header = EnvelopeHeader(plainLength, packed.size());
    framed = header.data();
    framedLength = header.size();
  }
  // A 1000-byte text packed to 300 bytes behind a 60-byte header gives prefix "[[0000000060]]" and
  // total 14 + 60 + 300 = 374.
  size_t total = kPrefixLength + framedLength + packed.size();
  char* frame = static_cast<char*>(malloc(total + 2));
  if (!frame) return nullptr;
  // snprintf's NUL lands at frame[14] and is overwritten by the payload copied next.
  snprintf(frame, kPrefixLength + 1, "[[%010d]]", static_cast<int>(framedLength));
  // The payload is copied with its exact length: it is not a C string.
  memcpy(frame + kPrefixLength, framed, framedLength);
  if (!packed.empty()) memcpy(frame + kPrefixLength + framedLength, packed.data(), packed.size());
  // The terminator sits past total and is not counted in frameLength.
  frame[total] = '\0';
  *frameLength = static_cast<unsigned>(total);
  return frame;
}

int SendRequest(CSimpleSocket* socket, const char* text, int level, int length) {
  if (!socket || !text) return 0;
  // Allocation failures thrown by the vector or string inside PrepareRequest end as 0.
  try {
    unsigned total = 0;
    std::unique_ptr<char, FreeDeleter> frame(PrepareRequest(text, level, &total, length));
    return frame ? socket->Send(frame.get(), static_cast<int>(total), 0) : 0;
  } catch (...) {
    return 0;
  }
}

int SendRequest(CSimpleSocket* socket, CFastRequest* request, int level) {
  return request ? SendRequest(socket, request->Data(), level, -1) : 0;
}

int ReceiveParserEx(CSimpleSocket* socket, CFastParser* parser, int& compressed) {
  compressed = 0;
  // The flag is reset first, so it reads 0 on every failure and for plain frames.
  if (!socket || !parser || !socket->IsConnected(nullptr, 0, 1)) return 0;
  char prefix[kPrefixLength];
  long length = 0;
  int payloadInPrefix = 0;
  if (!ReceiveExactly(socket, prefix, kPrefixLength) || !ParsePrefix(prefix, &length, &payloadInPrefix)) return 0;
  std::vector<char> text(length + 1);
  // These are the payload bytes the prefix already held.
  memcpy(text.data(), prefix + kPrefixLength - payloadInPrefix, payloadInPrefix);
  long rest = length - payloadInPrefix;
  if (rest > 0 && !ReceiveExactly(socket, text.data() + payloadInPrefix, rest)) return 0;
  text[length] = '\0';
  if (!Parse(parser, text.data())) return 0;
  if (!IsEnvelope(parser)) return 1;
  compressed = 1;
  // compressed stays 1 even when unwrapping fails.
  return Unwrap(socket, parser);
}

int ReceiveParser(CSimpleSocket* socket, CFastParser* parser) {
  int compressed;
  return ReceiveParserEx(socket, parser, compressed);
}
