"""TDS 7.4 wire format for the SQL Server stand-in: packets, the PRELOGIN and
LOGIN7 messages, the server's tokens and the column types it sends.

Only what a client (FreeTDS, Microsoft's driver) needs to log in, send SQL
batches and read typed result sets is here; see MS-TDS for the full protocol.
"""
import datetime
import decimal
import socket
import struct

# Packet types.
SQL_BATCH, RPC, REPLY, ATTENTION, TRANSACTION_MANAGER, LOGIN7, PRELOGIN = 0x01, 0x03, 0x04, 0x06, 0x0E, 0x10, 0x12
STATUS_EOM = 0x01
HEADER = struct.Struct(">BBHHBB")

# DONE status bits and current-command codes.
DONE_FINAL, DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x00, 0x01, 0x02, 0x10, 0x20
CMD_SELECT, CMD_INSERT, CMD_DELETE, CMD_UPDATE, CMD_OTHER = 0xC1, 0xC3, 0xC4, 0xC5, 0x00

TDS74 = 0x74000004
SERVER_VERSION = (15, 0, 2000)
SERVER_NAME = "QUORL-STANDIN"
# SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, case-insensitive, sort id 52.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])
VARCHAR_ENCODING = "cp1252"


class TdsError(Exception):
    """A malformed message from the client: the connection is dropped."""


def read_message(sock):
    """(packet type, payload) of the next whole message, or None at EOF."""
    payload, kind = b"", None
    while True:
        header = _read_exact(sock, HEADER.size)
        if header is None:
            return None
        kind, status, length, _, _, _ = HEADER.unpack(header)
        if length < HEADER.size:
            raise TdsError("packet length %d" % length)
        body = _read_exact(sock, length - HEADER.size)
        if body is None:
            return None
        payload += body
        if status & STATUS_EOM:
            return kind, payload


def attention_waits(sock):
    """Whether the client's next message, already received, is an attention.
    A client without MARS sends nothing else before its request's answer."""
    try:
        header = sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except (BlockingIOError, InterruptedError):
        return False
    return header == bytes([ATTENTION])


def _read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send_message(sock, payload, packet_size, spid, kind=REPLY):
    """Sends payload as packets of at most packet_size bytes."""
    room = max(packet_size, 512) - HEADER.size
    chunks = [payload[i:i + room] for i in range(0, len(payload), room)] or [b""]
    for number, chunk in enumerate(chunks, 1):
        status = STATUS_EOM if number == len(chunks) else 0
        sock.sendall(HEADER.pack(kind, status, HEADER.size + len(chunk), spid, number % 256, 0) + chunk)


# --- PRELOGIN -------------------------------------------------------------

PL_VERSION, PL_ENCRYPTION, PL_INSTOPT, PL_THREADID, PL_MARS, PL_TERMINATOR = 0, 1, 2, 3, 4, 0xFF
ENCRYPT_NOT_SUP = 0x02


def prelogin_reply():
    """The server's PRELOGIN: no encryption at all (the stand-in has no TLS)."""
    major, minor, build = SERVER_VERSION
    options = [(PL_VERSION, struct.pack(">BBHH", major, minor, build, 0)),
               (PL_ENCRYPTION, bytes([ENCRYPT_NOT_SUP])),
               (PL_INSTOPT, b"\x00"),
               (PL_THREADID, b""),
               (PL_MARS, b"\x00")]
    offset = len(options) * 5 + 1
    table, data = b"", b""
    for token, value in options:
        table += struct.pack(">BHH", token, offset + len(data), len(value))
        data += value
    return table + bytes([PL_TERMINATOR]) + data


# --- LOGIN7 ---------------------------------------------------------------

def parse_login7(payload):
    """The fields of a LOGIN7 message the stand-in looks at."""
    if len(payload) < 94:
        raise TdsError("LOGIN7 too short")
    packet_size = struct.unpack_from("<I", payload, 8)[0]

    def text(position, obfuscated=False):
        offset, count = struct.unpack_from("<HH", payload, position)
        raw = payload[offset:offset + 2 * count]
        if len(raw) != 2 * count:
            raise TdsError("LOGIN7 field outside the message")
        if obfuscated:
            raw = bytes(_unscramble(b) for b in raw)
        return raw.decode("utf-16-le", errors="replace")

    return {"packet_size": packet_size, "host": text(36), "user": text(40), "password": text(44, True),
            "app": text(48), "server": text(52), "language": text(64), "database": text(68)}


def _unscramble(byte):
    byte ^= 0xA5
    return ((byte << 4) & 0xF0) | (byte >> 4)


# --- Tokens ---------------------------------------------------------------

def b_varchar(text):
    data = text.encode("utf-16-le")
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def _with_length(token, body):
    return bytes([token]) + struct.pack("<H", len(body)) + body


def envchange(kind, new, old):
    """ENVCHANGE with text values (database, language, packet size)."""
    return _with_length(0xE3, bytes([kind]) + b_varchar(new) + b_varchar(old))


def envchange_bytes(kind, new, old):
    """ENVCHANGE with byte values (collation, transaction descriptors)."""
    return _with_length(0xE3, bytes([kind, len(new)]) + new + bytes([len(old)]) + old)


def message(number, text, severity, state=1, line=1, procedure=""):
    """An ERROR token (severity above 10) or an INFO token."""
    token = 0xAA if severity > 10 else 0xAB
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar(SERVER_NAME)
            + b_varchar(procedure) + struct.pack("<i", line))
    return _with_length(token, body)


def loginack():
    major, minor, build = SERVER_VERSION
    body = (bytes([1]) + struct.pack(">I", TDS74) + b_varchar("Microsoft SQL Server")
            + struct.pack(">BBH", major, minor, build))
    return _with_length(0xAD, body)


def done(status=DONE_FINAL, command=CMD_OTHER, count=0, token=0xFD):
    return struct.pack("<BHHQ", token, status, command, count)


def done_in_proc(status, command, count):
    return done(status, command, count, token=0xFF)


def done_proc(status=DONE_FINAL):
    return done(status, CMD_OTHER, 0, token=0xFE)


def return_status(value=0):
    return struct.pack("<Bi", 0x79, value)


def colmetadata(columns):
    """columns: [(name, SqlType)]."""
    body = struct.pack("<BH", 0x81, len(columns))
    for name, sql_type in columns:
        body += struct.pack("<IH", 0, 0x0001) + sql_type.type_info() + b_varchar(name)
    return body


def row(columns, values):
    return b"\xD1" + b"".join(sql_type.encode(value) for (_, sql_type), value in zip(columns, values))


# --- Column types -----------------------------------------------------------

PLP_NULL = 0xFFFFFFFFFFFFFFFF
MAX = -1  # the length of a (MAX) type


class SqlType:
    """A result column's type as SQL Server declares it, and how its values
    travel. name is the T-SQL type name in lower case."""

    def __init__(self, name, length=None, precision=None, scale=0):
        self.name, self.length, self.precision, self.scale = name, length, precision, scale

    def __repr__(self):
        return "SqlType(%s, %s, %s, %s)" % (self.name, self.length, self.precision, self.scale)

    # Type infos: INTN 0x26, BITN 0x68, FLTN 0x6D, DATETIMN 0x6F, DECIMALN 0x6A,
    # NUMERICN 0x6C, BIGVARCHR 0xA7, NVARCHAR 0xE7, BIGVARBIN 0xA5.
    def type_info(self):
        n = self.name
        if n in INT_SIZES:
            return bytes([0x26, INT_SIZES[n]])
        if n == "bit":
            return bytes([0x68, 1])
        if n in ("float", "real"):
            return bytes([0x6D, 8])
        if n == "datetime":
            return bytes([0x6F, 8])
        if n in ("decimal", "numeric"):
            return bytes([0x6A if n == "decimal" else 0x6C, _decimal_size(self.precision), self.precision, self.scale])
        if n == "varchar":
            return b"\xA7" + struct.pack("<H", 0xFFFF if self.length == MAX else self.length) + COLLATION
        if n == "nvarchar":
            return b"\xE7" + struct.pack("<H", 0xFFFF if self.length == MAX else 2 * self.length) + COLLATION
        if n == "varbinary":
            return b"\xA5" + struct.pack("<H", 0xFFFF if self.length == MAX else self.length)
        raise ValueError("type %s cannot be sent" % n)

    def encode(self, value):
        n = self.name
        if n in ("varchar", "nvarchar", "varbinary"):
            data = None if value is None else self._bytes(value)
            if self.length == MAX:
                return _plp(data)
            return struct.pack("<H", 0xFFFF) if data is None else struct.pack("<H", len(data)) + data
        if value is None:
            return b"\x00"
        if n in INT_SIZES:
            size = INT_SIZES[n]
            return bytes([size]) + int(value).to_bytes(size, "little", signed=True)
        if n == "bit":
            return b"\x01" + bytes([1 if int(value) else 0])
        if n in ("float", "real"):
            return b"\x08" + struct.pack("<d", float(value))
        if n == "datetime":
            return b"\x08" + _datetime_bytes(value)
        if n in ("decimal", "numeric"):
            return _decimal_bytes(value, self.precision, self.scale)
        raise ValueError("type %s cannot be sent" % n)

    def _bytes(self, value):
        if self.name == "varbinary":
            data = value if isinstance(value, bytes) else str(value).encode("utf-8")
        else:
            text = value.decode("utf-8", errors="replace") if isinstance(value, bytes) else str(value)
            data = text.encode("utf-16-le" if self.name == "nvarchar" else VARCHAR_ENCODING, errors="replace")
        limit = self.length * (2 if self.name == "nvarchar" else 1) if self.length != MAX else None
        return data if limit is None else data[:limit]


INT_SIZES = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}


def _plp(data):
    if data is None:
        return struct.pack("<Q", PLP_NULL)
    chunk = struct.pack("<I", len(data)) + data if data else b""
    return struct.pack("<Q", len(data)) + chunk + struct.pack("<I", 0)


def _decimal_size(precision):
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


def _decimal_bytes(value, precision, scale):
    scaled = int((decimal.Decimal(str(value)) * (10 ** scale)).to_integral_value(rounding=decimal.ROUND_HALF_UP))
    size = _decimal_size(precision)
    return bytes([size, 1 if scaled >= 0 else 0]) + abs(scaled).to_bytes(size - 1, "little")


EPOCH_1900 = datetime.datetime(1900, 1, 1)


def _datetime_bytes(value):
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime.fromisoformat(str(value).strip().replace("T", " "))
    delta = value - EPOCH_1900
    ticks = round((delta.seconds + delta.microseconds / 1e6) * 300)
    return struct.pack("<iI", delta.days, ticks)
