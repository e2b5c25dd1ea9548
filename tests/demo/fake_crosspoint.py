#!/usr/bin/env python3
"""A SenTech CrossPoint people counter for the demonstration: serves its XML
report of today's visitors per entrance on GET of any path. Each report counts
a few more visitors; from the third report on, the entrance "Main" holds an
alarm. Prints one line per request.

Usage: fake_crosspoint.py PORT
"""
import datetime
import http.server
import sys

NAMESPACE = "urn:CrossPointDataFile-schema"



def say(line):
    """One line, one write: the demonstration's peers share a terminal."""
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Counter(http.server.BaseHTTPRequestHandler):
    reports = 0

    def do_GET(self):
        n = Counter.reports
        Counter.reports += 1
        today = datetime.date.today().isoformat()
        alarm = ('<cp:Alarm time="%s" detectedObject="person"/>' % datetime.datetime.now().strftime("%H:%M:%S")
                 if n == 2 else "")
        body = ('<?xml version="1.0"?><cp:CrossPointDataFile xmlns:cp="%s"><cp:Visitors><cp:Day date="%s">'
                '<cp:Entrance name="Main" in="%d" out="%d"/><cp:Entrance name="Side" in="%d" out="0"/>'
                '</cp:Day></cp:Visitors><cp:Alarms><cp:Day date="%s"><cp:Entrance name="Main">%s</cp:Entrance>'
                '</cp:Day></cp:Alarms></cp:CrossPointDataFile>'
                % (NAMESPACE, today, 100 + 3 * n, 90 + 2 * n, 5 + n, today, alarm)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        say("camera(crosspoint): report %d served (Main in=%d%s)" % (n, 100 + 3 * n, ", alarm" if alarm else ""))

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Counter).serve_forever()
