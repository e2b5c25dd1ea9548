# Starting and stopping test peers by PID, for scripts/in-test-namespace.
#   start_peer NAME command [args...]   runs it in the background, output in $QUORL_TEST_STATE/NAME.log
#   stop_peer NAME                      terminates it (and waits)
#   wait_for_path PATH | wait_for_port PORT
peer_pid_file() { echo "$QUORL_TEST_STATE/$1.pid"; }

start_peer() {
  local name=$1; shift
  "$@" >"$QUORL_TEST_STATE/$name.log" 2>&1 &
  echo $! >"$(peer_pid_file "$name")"
}

stop_peer() {
  local f; f=$(peer_pid_file "$1")
  [ -f "$f" ] || return 0
  local pid; pid=$(cat "$f"); rm -f "$f"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

stop_all_peers() {
  local f
  for f in "$QUORL_TEST_STATE"/*.pid; do [ -e "$f" ] && stop_peer "$(basename "$f" .pid)"; done
  return 0
}

wait_for_path() {
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.05; done
  echo "peer did not create $1" >&2; return 1
}

wait_for_port() {
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  echo "nothing listens on port $1" >&2; return 1
}
