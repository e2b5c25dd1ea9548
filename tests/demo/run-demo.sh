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
# The recorder keeps the Cpro camera's address as the settings of channel 2.
start_visible_peer recorder "$build/tests/quorl-recorder-monitor" 33801 2=127.0.0.1
start_visible_peer crosspoint python3 "$here/fake_crosspoint.py" 8080
printf 'demo-secret\n' >"$QUORL_TEST_STATE/cpro-password"
start_visible_peer cpro python3 "$here/fake_cpro.py" 8081 admin demo-secret
for port in 2025 33801 8080 8081; do wait_for_port "$port"; done

# One host program per camera, as the recorder runs one client per channel.
# The library's own log lines are left out here: they are in the journal.
host() {
  "$build/tools/quorl-analytics-host" "$@" | grep --line-buffered -vE '^((ERR|WRN|INF|DGB): \(.*)?$'
}
echo "demo: channel 1, a SenTech CrossPoint counter (type 2), polled every ten seconds, for 25 seconds"
echo "demo: channel 2, a Cpro camera (type 6) on its event stream, for 15 seconds"
host --type 2 --camera 1 --url http://127.0.0.1:8080/data/visitors.xml --rule 7=Main --rule 8=Side! \
  --counters --seconds 25 &
crosspoint_host=$!
host --type 6 --camera 2 --http-port 8081 --user admin --password-file "$QUORL_TEST_STATE/cpro-password" \
  --rule 5=Door --seconds 15
wait "$crosspoint_host"
sleep 0.5  # the recorder prints the last requests

echo "demo: rows the analytics database stored:"
python3 - "$va_log" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    sql = entry.get("sql", "")
    if entry.get("event") == "batch" and sql.startswith(("exec sp_insert_va_counter", "exec sp_insert_va_alarms")):
        print("database:", sql)
PY
stop_all_peers
echo "demo: everything stopped"
