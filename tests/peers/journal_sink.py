#!/usr/bin/env python3
"""Journal stand-in: receives systemd native-protocol datagrams on the journal's
socket path and appends each entry as one JSON object per line.

Usage: journal_sink.py SOCKET_PATH OUTPUT_FILE
Fields are "KEY=value\\n", or "KEY\\n" + little-endian 64-bit length + bytes +
"\\n" for values holding a newline. Entries too large for a datagram arrive as
a memfd passed with SCM_RIGHTS.
"""
import array
import json
import os
import socket
import struct
import sys


def parse(data: bytes) -> dict:
    fields, i = {}, 0
    while i < len(data):
        nl = data.index(b"\n", i)
        line = data[i:nl]
        if b"=" in line:
            key, value = line.split(b"=", 1)
            i = nl + 1
        else:
            key = line
            (size,) = struct.unpack_from("<Q", data, nl + 1)
            start = nl + 9
            value = data[start:start + size]
            i = start + size + 1
        fields[key.decode()] = value.decode("utf-8", "replace")
    return fields


def main() -> None:
    path, out = sys.argv[1], sys.argv[2]
    if os.path.exists(path):
        os.unlink(path)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    with open(out, "a") as f:
        while True:
            fds = array.array("i")
            data, ancdata, _, _ = sock.recvmsg(1 << 20, socket.CMSG_LEN(fds.itemsize))
            for level, kind, payload in ancdata:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    fds.frombytes(payload[: len(payload) - len(payload) % fds.itemsize])
            for fd in fds:
                with os.fdopen(fd, "rb") as m:
                    data = m.read()
            try:
                entry = parse(data)
            except (ValueError, struct.error) as e:
                entry = {"SINK_ERROR": str(e)}
            f.write(json.dumps(entry) + "\n")
            f.flush()


if __name__ == "__main__":
    main()
