#!/usr/bin/env python3
"""A camera for the demonstration, behind Basic authentication. It serves its
rule list as the real camera does, and (but for udptech) an event stream that
sends one message every two seconds: the camera's rule begins in the third
message and ends in the sixth, the others are heartbeats. Other paths answer
404. Prints one line per event sent.

  cpro     VCA documents on the Cpro event stream; rule "Door"
  videoiq  notification blocks (keep-alives, an incident's start and end) on
           the VideoIQ notification stream; rule "Lobby"
  udptech  only the rule list of a UDP Technology camera (its events come
           over RTSP); rule "Gate"

Usage: fake_camera.py KIND PORT USER PASSWORD
"""
import base64
import http.server
import sys
import time

VIDEOIQ_TIMES = {"1": "startTime=2026-12-13T00:00:00Z", "3": "endTime=2026-12-13T00:00:06Z"}


def cpro_message(status):
    event = "<event><id>1</id><rule_name>Door</rule_name><status>%s</status></event>" % status if status else ""
    return '<?xml version="1.0"?><vca><events>%s</events></vca>' % event


def videoiq_message(status):
    if not status:
        return "endKeepAlive\r\n"
    return "incidentId=1\r\nruleName=Lobby\r\n%s\r\nendIncident\r\n" % VIDEOIQ_TIMES[status]


def videoiq_rule(name, enabled):
    return "<viq:ViqRule><viq:name>%s</viq:name><viq:enabled>%s</viq:enabled></viq:ViqRule>" % (name, enabled)


# Per kind: its rule, its event stream (path, content type, message) or None,
# and the pages it serves whole (path: what, body): its rule list and what the
# client reads with it.
KINDS = {
    "cpro": ("Door", ("/nvc-cgi/avstream.cgi?streamno=first&streamreq=meta,thermalevent", "multipart/mixed",
                      cpro_message), {
        "/cgi-bin/admin/vca-api/api/zones.json": ("rule list (zones)",
            '{\r\n"zones": [\r\n{ "id": 1, "name": "Door" },\r\n{ "id": 2, "name": "Window" }\r\n]\r\n}\r\n'),
        "/cgi-bin/admin/vca-api/api/observables.json": ("observables (no tamper rule)",
                                                        '{\r\n"observables": []\r\n}\r\n'),
        "/cgi-bin/admin/event.cgi?msubmenu=temperature_detect&action=view": ("temperature areas (none enabled)",
                                                                            "enable0=0\r\nenable1=0\r\nenable2=0\r\n"),
    }),
    "videoiq": ("Lobby", ("/notifications", "text/plain", videoiq_message), {
        "/PSIA/VIQ/Detection/rules": ("rule list",
            '<?xml version="1.0"?><viq:ViqRuleList xmlns:viq="urn:videoiq-com">%s%s%s</viq:ViqRuleList>'
            % (videoiq_rule("Lobby", "true"), videoiq_rule("Parking", "true"), videoiq_rule("Roof", "false"))),
    }),
    "udptech": ("Gate", None, {
        "/nvc-cgi/admin/vca.cgi?action=list&group=VCA.Ch0.Rl*.Name": ("rule list",
            "VCA.Ch0.Rl0.Name=Gate\r\nVCA.Ch0.Rl1.Name=Fence\r\n"),
    }),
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
        _, stream, pages = KINDS[Camera.kind]
        if self.headers.get("Authorization") != Camera.authorization:
            self.reply(401, header='WWW-Authenticate: Basic realm="%s"' % Camera.kind)
        elif self.path in pages:
            what, body = pages[self.path]
            say("camera(%s): %s served" % (Camera.kind, what))
            self.reply(200, body)
        elif stream and self.path == stream[0]:
            self.stream(*stream[1:])
        else:
            self.reply(404)

    def reply(self, code, body="", header=None):
        self.send_response(code)
        if header:
            self.send_header(*header.split(": ", 1))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body.encode())

    def stream(self, content_type, message):
        rule = KINDS[Camera.kind][0]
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
                say("camera(%s): rule %s %s" % (Camera.kind, rule, "begins" if status == "1" else "ends"))
            time.sleep(2)

    def log_message(self, *args):
        pass


Camera.kind, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
Camera.authorization = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
http.server.ThreadingHTTPServer(("127.0.0.1", port), Camera).serve_forever()
