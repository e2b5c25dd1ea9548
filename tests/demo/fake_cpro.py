#!/usr/bin/env python3
"""A Cpro camera for the demonstration: behind Basic authentication it serves
its event stream, one VCA document every two seconds: the rule "Door" begins
in the third document and ends in the sixth, the others are heartbeats.
Other paths answer 404. Prints one line per event sent.

Usage: fake_cpro.py PORT USER PASSWORD
"""
import base64
import http.server
import sys
import time

STREAM = "/nvc-cgi/avstream.cgi?streamno=first&streamreq=meta,thermalevent"
EVENT = "<event><id>1</id><rule_name>Door</rule_name><status>%s</status></event>"



def say(line):
    """One line, one write: the demonstration's peers share a terminal."""
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    authorization = ""

    def do_GET(self):
        if self.headers.get("Authorization") != Camera.authorization:
            self.reply(401, 'WWW-Authenticate: Basic realm="cpro"')
        elif self.path != STREAM:
            self.reply(404)
        else:
            self.stream()

    def reply(self, code, header=None):
        self.send_response(code)
        if header:
            self.send_header(*header.split(": ", 1))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "multipart/mixed")
        self.end_headers()
        say("camera(cpro): event stream opened")
        for tick in range(1000):
            status = {2: "1", 5: "3"}.get(tick)
            events = EVENT % status if status else ""
            try:
                self.wfile.write(('<?xml version="1.0"?><vca><events>%s</events></vca>' % events).encode())
                self.wfile.flush()
            except OSError:  # the client went away
                say("camera(cpro): event stream closed by the client")
                return
            if status:
                say("camera(cpro): rule Door %s" % ("begins" if status == "1" else "ends"))
            time.sleep(2)

    def log_message(self, *args):
        pass


port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
Camera.authorization = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
http.server.ThreadingHTTPServer(("127.0.0.1", port), Camera).serve_forever()
