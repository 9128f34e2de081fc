# Sourced by the packaging tests: a simulated card of the test's own.
#   start_card WORK COMMAND...  runs COMMAND (qvr-card-sim with its
#                               environment and options) in the background,
#                               its output in WORK, and waits for its ready
#                               line; card_pid is its process
#   stop_card                   ends it, and waits for it
card_pid=

start_card() {
  local work=$1
  shift
  "$@" >"$work/sim.out" 2>"$work/sim.log" &
  card_pid=$!
  for _ in $(seq 300); do
    grep -q '^qvr-card-sim: ready$' "$work/sim.out" && return 0
    if ! kill -0 "$card_pid" 2>/dev/null; then
      card_pid=
      echo "qvr-card-sim ended: $(cat "$work/sim.log")" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "qvr-card-sim is not ready: $(cat "$work/sim.log")" >&2
  return 1
}

stop_card() {
  [ -n "$card_pid" ] || return 0
  kill "$card_pid" 2>/dev/null || true
  wait "$card_pid" 2>/dev/null || true
  card_pid=
}
