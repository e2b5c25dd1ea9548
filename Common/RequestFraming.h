// Record text on the wire to the recorder's local server: each text goes out
// as a frame "[[" + ten-digit length + "]]" + the bytes, optionally compressed
// inside a "CompressedRequest" envelope whose zlib bytes follow the frame.
#pragma once

class CSimpleSocket;
class CFastRequest;
class CFastParser;

// The most a peer may announce, as a frame's length or as either length of an
// envelope; larger announcements are refused before anything is allocated.
const long REQUEST_FRAME_MAX_LENGTH = 64L << 20;

// The framed bytes in a malloc block for the caller to free(), their count in
// frameLength; NULL when memory runs out. A length below 1 means strlen(text).
// With level > 0 the text is compressed into an envelope (plain when that fails).
char* PrepareRequest(const char* text, int level, unsigned* frameLength, int length);

// Frames and sends; the bytes sent, or 0.
int SendRequest(CSimpleSocket* socket, const char* text, int level, int length);
int SendRequest(CSimpleSocket* socket, CFastRequest* request, int level);

// Reads one frame into the parser, unwrapping an envelope (compressed becomes
// 1). 1 on success; 0 for a closed connection, a malformed or oversized
// frame, a short read or a damaged envelope.
int ReceiveParserEx(CSimpleSocket* socket, CFastParser* parser, int& compressed);
int ReceiveParser(CSimpleSocket* socket, CFastParser* parser);
