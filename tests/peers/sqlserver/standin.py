#!/usr/bin/env python3
"""A stand-in for the recorder's SQL Server, for tests: it speaks TDS 7.4 on a
TCP port (PRELOGIN without encryption, LOGIN7 with SQL Server logins, SQL
batches, attention), keeps each database in a SQLite file and answers with
result columns typed as SQL Server types them. It is a stand-in for SQL
Server's protocol and procedures, not an engine: plain statements are
translated to SQLite's dialect and run there; stored procedures are Python
handlers (see registry.py for how one is written and registered).

Every login and every statement is appended to the log file as one JSON line:
  {"event": "login", "user": ..., "database": ..., "ok": true|false, "error": 18456}
  {"event": "batch", "user": ..., "database": ..., "sql": ..., "ok": ..., "error": ..., "message": ...}
  {"event": "cancelled", "user": ..., "database": ..., "sql": ...}  (a batch whose attention came first: not run)
  {"event": "logout", "user": ..., "database": ...}  (a session that logged in has ended: its client hung up)

Usage: standin.py --port 1433 --data DIR --log FILE [--login USER=PASSWORD ...]
"""
import argparse
import json
import os
import socketserver
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import engine  # noqa: E402
import registry  # noqa: E402,F401  (registers the registry's schema and procedures)
import analytics  # noqa: E402,F401  (the analytics database's tables and procedures)
import tds  # noqa: E402

# The recorder's database logins and their default passwords.
DEFAULT_LOGINS = {"quorl": "h72w4#qd@n", "qpos": "48k#ub913!", "audit": "r7@5kcwhz!", "va": "7%hwr83pjx",
                  "settings": "19m#ta524%"}


class Log:
    def __init__(self, path):
        self._path, self._lock = path, threading.Lock()

    def write(self, **entry):
        with self._lock, open(self._path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")


class Connection(socketserver.BaseRequestHandler):
    """One client: PRELOGIN, LOGIN7, then requests until it hangs up."""

    def handle(self):
        server = self.server
        self.spid = 50 + threading.get_ident() % 1000
        self.packet_size = 4096
        self.session, self.user = None, ""
        try:
            while True:
                message = tds.read_message(self.request)
                if message is None or not self.dispatch(*message):
                    break
        except (tds.TdsError, ConnectionError, struct.error) as error:
            server.log.write(event="protocol-error", message=str(error))
        finally:
            if self.session:
                server.log.write(event="logout", user=self.user, database=self.session.database)
                self.session.close()

    def send(self, payload):
        tds.send_message(self.request, payload, self.packet_size, self.spid)

    def dispatch(self, kind, payload):
        """Answers one message; False ends the connection."""
        if kind == tds.PRELOGIN:
            self.send(tds.prelogin_reply())
        elif kind == tds.LOGIN7:
            return self.login(tds.parse_login7(payload))
        elif self.session is None:
            return False
        elif kind == tds.SQL_BATCH:
            text = _batch_text(payload)
            if tds.attention_waits(self.request):
                self.cancel(text)
            else:
                self.batch(text)
        elif kind == tds.ATTENTION:
            # An attention that comes after its request ended cancels nothing:
            # it is only acknowledged.
            self.send(tds.done(tds.DONE_ATTN))
        elif kind == tds.TRANSACTION_MANAGER:
            self.transaction(payload)
        else:
            self.send(tds.message(50000, "The stand-in does not take requests of type %d." % kind, 16)
                      + tds.done(tds.DONE_ERROR))
        return True

    def login(self, login):
        log, user, database = self.server.log, login["user"], login["database"] or "master"
        if self.server.logins.get(user.lower()) != login["password"]:
            log.write(event="login", user=user, database=database, ok=False, error=18456)
            self.send(tds.message(18456, "Login failed for user '%s'." % user, 14) + tds.done(tds.DONE_ERROR))
            return False
        canonical = engine.canonical_database(database)
        if not canonical:
            log.write(event="login", user=user, database=database, ok=False, error=4060)
            self.send(tds.message(4060, 'Cannot open database "%s" requested by the login. The login failed.'
                                  % database, 11) + tds.done(tds.DONE_ERROR))
            return False
        self.packet_size = login["packet_size"] if 512 <= login["packet_size"] <= 32767 else 4096
        self.session, self.user = engine.Session(self.server.data, canonical), user
        log.write(event="login", user=user, database=canonical, ok=True)
        self.send(tds.envchange(1, canonical, "master")
                  + tds.message(5701, "Changed database context to '%s'." % canonical, 0, 2)
                  + tds.envchange_bytes(7, tds.COLLATION, b"")
                  + tds.envchange(2, "us_english", "")
                  + tds.message(5703, "Changed language setting to us_english.", 0)
                  + tds.loginack()
                  + tds.envchange(4, str(self.packet_size), "4096")
                  + tds.done())
        return True

    def batch(self, text):
        answer, error = self.session.run_batch(text)
        entry = dict(event="batch", user=self.user, database=self.session.database, sql=text, ok=error is None)
        if error:
            entry.update(error=error.number, message=error.text)
        self.server.log.write(**entry)
        self.send(answer)

    def cancel(self, text):
        """SQL Server runs no request whose attention it reads before the
        request starts, and stops one it reads while the request runs; either
        way the only answer is the acknowledgment. The stand-in's batches take
        no time, so the attention is looked for before the batch runs: a
        client whose time-out or cancel came while the stand-in was frozen
        sees what SQL Server does with a request it had not got to."""
        message = tds.read_message(self.request)
        if message is None:
            raise ConnectionError("the client left after its attention")
        self.server.log.write(event="cancelled", user=self.user, database=self.session.database, sql=text)
        self.send(tds.done(tds.DONE_ATTN))

    def transaction(self, payload):
        """Begin, commit and rollback requests of the transaction manager."""
        body = payload[struct.unpack_from("<I", payload)[0]:]
        request = struct.unpack_from("<H", body)[0]
        descriptor = struct.pack("<Q", 1)
        connection = self.session.connection()
        if request == 5:  # TM_BEGIN_XACT
            connection.execute("BEGIN")
            answer = tds.envchange_bytes(8, descriptor, b"")
        elif request in (7, 8):  # TM_COMMIT_XACT, TM_ROLLBACK_XACT
            if connection.in_transaction:
                connection.execute("COMMIT" if request == 7 else "ROLLBACK")
            answer = tds.envchange_bytes(9 if request == 7 else 10, b"", descriptor)
            begin_again = len(body) > 3 and body[3] & 1
            if begin_again:
                connection.execute("BEGIN")
                answer += tds.envchange_bytes(8, descriptor, b"")
        else:
            answer = tds.message(50000, "Transaction request %d is not supported." % request, 16)
        self.server.log.write(event="transaction", user=self.user, request=request)
        self.send(answer + tds.done())


def _batch_text(payload):
    """The SQL of a batch, after its ALL_HEADERS."""
    headers = struct.unpack_from("<I", payload)[0] if len(payload) >= 4 else 0
    if headers < 4 or headers > len(payload):
        raise tds.TdsError("batch headers of %d bytes" % headers)
    return payload[headers:].decode("utf-16-le", errors="replace")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=1433)
    parser.add_argument("--data", required=True, help="directory of the SQLite files")
    parser.add_argument("--log", required=True, help="JSON lines of every login and statement")
    parser.add_argument("--login", action="append", default=[], help="USER=PASSWORD, added or replacing")
    options = parser.parse_args()

    os.makedirs(options.data, exist_ok=True)
    engine.create_databases(options.data)
    server = Server((options.host, options.port), Connection)
    server.data, server.log = options.data, Log(options.log)
    server.logins = dict(DEFAULT_LOGINS)
    for login in options.login:
        user, _, password = login.partition("=")
        server.logins[user.lower()] = password
    print("listening on %s:%d" % server.server_address, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
