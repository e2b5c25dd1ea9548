#!/usr/bin/env bash
# The demonstration's body, inside scripts/in-test-namespace (which stops every
# peer started here when it exits). Usage: run-demo.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../peers/peers.sh
source "$here/../peers/peers.sh"

# Runs a peer in the background with its output on the terminal.
start_visible_peer() {
  local name=$1; shift
  "$@" &
  echo $! >"$(peer_pid_file "$name")"
}

# The analytics database on the port the library uses when the registry names none.
va_log=$QUORL_TEST_STATE/analytics.jsonl
start_peer analytics-db python3 "$here/../peers/sqlserver/standin.py" --port 2025 \
  --data "$QUORL_TEST_STATE/analytics" --log "$va_log"
# The recorder keeps the cameras' addresses as the settings of channels 2 to 4.
recorder_log=$QUORL_TEST_STATE/recorder.log
start_visible_peer recorder "$build/tests/quorl-recorder-monitor" 33801 --log="$recorder_log" \
  2=127.0.0.1 3=127.0.0.1 4=127.0.0.1:8554/stream
start_visible_peer crosspoint python3 "$here/fake_crosspoint.py" 8080
printf 'demo-secret\n' >"$QUORL_TEST_STATE/camera-password"
start_visible_peer cpro python3 "$here/fake_camera.py" cpro 8081 admin demo-secret
start_visible_peer videoiq python3 "$here/fake_camera.py" videoiq 8082 admin demo-secret
# A UDP Technology camera: its rule list over HTTP, and GStreamer's RTSP server
# sending a VCA document every 20 ms; every three seconds the rule "Gate"
# begins or ends.
start_visible_peer udptech-http python3 "$here/fake_camera.py" udptech 8083 admin demo-secret
python3 - "$QUORL_TEST_STATE/udptech-meta" <<'PY'
import sys
header = bytes([32]) + bytes(31)
def document(status):
    event = "<events><event><id>1</id><rule_name>Gate</rule_name><status>%s</status></event></events>" % status
    return header + ("<vca>%s</vca>" % (event if status else "")).encode()
with open(sys.argv[1], "wb") as f:
    for status in ("1", "3"):
        f.write(document(status) + b"\n")
        for _ in range(150):
            f.write(document("") + b"\n")
PY
start_peer udptech /usr/bin/python3 "$here/../peers/rtsp/gst_rtsp_server.py" --port 8554 --path /stream \
  --no-video --no-audio --meta "$QUORL_TEST_STATE/udptech-meta"
for port in 2025 33801 8080 8081 8082 8083 8554; do wait_for_port "$port"; done

# One host program per camera, as the recorder runs one client per channel.
# The library's own log lines are left out here: they are in the journal.
host() {
  "$build/tools/quorl-analytics-host" "$@" | grep --line-buffered -vE '^((ERR|WRN|INF|DGB): \(.*)?$'
}
echo "demo: channel 1, a SenTech CrossPoint counter (type 2), polled every ten seconds, for 25 seconds"
echo "demo: channel 2, a Cpro camera (type 6) on its event stream, for 15 seconds"
echo "demo: channel 3, a VideoIQ camera (type 0) on its notification stream, for 15 seconds"
echo "demo: channel 4, a UDP Technology camera (type 1) on its RTSP metadata stream, for 15 seconds"
host --type 2 --camera 1 --url http://127.0.0.1:8080/data/visitors.xml --rule 7=Main --rule 8=Side! \
  --counters --seconds 25 &
crosspoint_host=$!
host --type 0 --camera 3 --http-port 8082 --user admin --password-file "$QUORL_TEST_STATE/camera-password" \
  --rule 6=Lobby --seconds 15 &
videoiq_host=$!
host --type 1 --camera 4 --http-port 8083 --user admin --password-file "$QUORL_TEST_STATE/camera-password" \
  --rule 9=Gate --seconds 15 &
udptech_host=$!
host --type 6 --camera 2 --http-port 8081 --user admin --password-file "$QUORL_TEST_STATE/camera-password" \
  --rule 5=Door --seconds 15
wait "$crosspoint_host" "$videoiq_host" "$udptech_host"
sleep 0.5  # the recorder prints the last requests

stop_all_peers
echo "demo: everything stopped"
# Each camera has recorder rules of its own, so every request names its camera.
python3 - "$recorder_log" "$va_log" "1:SenTech CrossPoint counter:7,8" "2:Cpro camera:5" "3:VideoIQ camera:6" \
  "4:UDP Technology camera:9" <<'PY'
import collections, json, re, sys
recorder_log, va_log, cameras = sys.argv[1], sys.argv[2], [c.split(":") for c in sys.argv[3:]]
rows = []
for line in open(va_log):
    entry = json.loads(line)
    sql = entry.get("sql", "")
    if entry.get("event") == "batch" and sql.startswith(("exec sp_insert_va_counter", "exec sp_insert_va_alarms")):
        rows.append(sql)
print("demo: rows the analytics database stored:")
for sql in rows:
    print("database:", sql)
seen = collections.Counter()  # (rule, what)
for line in open(recorder_log):
    rule = re.search(r"RuleID=(\d+)", line)
    what = ("raised" if "Alarmed=1" in line else "cleared" if "Alarmed=0" in line else
            "clear-all" if "ClearAll=1" in line else "overlay" if "VideoMeta" in line else
            "display" if "Key=" in line else None)
    if rule and what:
        seen[rule.group(1), what] += 1
print("demo: per camera, what the recorder received (alarms raised, cleared, counter display clears at a run's")
print("      start and end, overlay requests, counter display updates) and the rows the database stored:")
for channel, name, rules in cameras:
    count = lambda what: sum(seen[rule, what] for rule in rules.split(","))
    stored = sum(1 for sql in rows if re.match(r"exec \w+ %d," % (int(channel) - 1), sql))
    print("  channel %s, %-26s rules %-4s raised %d, cleared %d, clear-all %d, overlays %3d, displays %d, rows %d"
          % (channel, name, rules, count("raised"), count("cleared"), count("clear-all"), count("overlay"),
             count("display"), stored))
    # What a newcomer would take for a fault, said beside the number.
    if count("clear-all") == 0:
        print("      no clear-all: it keeps no counters, and the clear-all clears the counter display")
    if count("raised") > count("cleared"):
        print("      %d raised and not cleared: the rule was up when the run stopped, and a stop clears no alarm"
              % (count("raised") - count("cleared")))
        print("      (its clear-all clears the counter display only)")
PY
echo "demo: the library's log, $(wc -l <"$QUORL_JOURNAL_LOG") journal entries as JSON lines, is in $QUORL_JOURNAL_LOG"
