#!/usr/bin/env python3
"""A camera for the demonstration, behind Basic authentication, whose event
stream sends one message every two seconds: the rule "Door" begins in the
third message and ends in the sixth, the others are heartbeats. Other paths
answer 404. Prints one line per event sent.

  cpro     VCA documents on the Cpro event stream
  videoiq  notification blocks (keep-alives, an incident's start and end) on
           the VideoIQ notification stream

Usage: fake_camera.py KIND PORT USER PASSWORD
"""
import base64
import http.server
import sys
import time

CPRO_EVENT = "<event><id>1</id><rule_name>Door</rule_name><status>%s</status></event>"
VIDEOIQ_TIMES = {"1": "startTime=2026-12-13T00:00:00Z", "3": "endTime=2026-12-13T00:00:06Z"}


def cpro_message(status):
    events = CPRO_EVENT % status if status else ""
    return '<?xml version="1.0"?><vca><events>%s</events></vca>' % events


def videoiq_message(status):
    if not status:
        return "endKeepAlive\r\n"
    return "incidentId=1\r\nruleName=Door\r\n%s\r\nendIncident\r\n" % VIDEOIQ_TIMES[status]


KINDS = {
    "cpro": ("/nvc-cgi/avstream.cgi?streamno=first&streamreq=meta,thermalevent", "multipart/mixed", cpro_message),
    "videoiq": ("/notifications", "text/plain", videoiq_message),
}


def say(line):
    """One line, one write: the demonstration's peers share a terminal."""
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    authorization = ""
    kind = ""

    def do_GET(self):
        if self.headers.get("Authorization") != Camera.authorization:
            self.reply(401, 'WWW-Authenticate: Basic realm="%s"' % Camera.kind)
        elif self.path != KINDS[Camera.kind][0]:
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
        _, content_type, message = KINDS[Camera.kind]
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.end_headers()
        say("camera(%s): event stream opened" % Camera.kind)
        for tick in range(1000):
            status = {2: "1", 5: "3"}.get(tick)
            try:
                self.wfile.write(message(status).encode())
                self.wfile.flush()
            except OSError:  # the client went away
                say("camera(%s): event stream closed by the client" % Camera.kind)
                return
            if status:
                say("camera(%s): rule Door %s" % (Camera.kind, "begins" if status == "1" else "ends"))
            time.sleep(2)

    def log_message(self, *args):
        pass


Camera.kind, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
Camera.authorization = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
http.server.ThreadingHTTPServer(("127.0.0.1", port), Camera).serve_forever()
