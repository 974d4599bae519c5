#!/usr/bin/env bash
# Measures how long Tessel Gantry's message thread is held while plug-in systems of 256 stereo
# instances arrive, meter and leave: the real bridge on a desktop of its own (Xvfb + openbox)
# with fake plug-in systems (tessel_fake_systems) advertised in a private test network. A hold
# is the time between two waits of the message thread's event loop (poll, traced with
# `perf trace`): while it lasts the window answers nothing. Needs root and perf.
#   scripts/measure-bridge-holds.sh [gantry binary]        (from the repository root)
# Prints, per case, the longest hold and the holds over 50 ms:
#   start-1   one system of 256 remembered and advertised when the bridge starts
#   running-1 one system of 256 that appears at a running bridge
#   start-4   four systems of 256 at start, then 8 s of their metering
#   leave-10  ten systems of 256 leaving together, then SIGTERM (the time until it ended)
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TESSEL_NETNS_INNER:-}" ]; then exec "$root/scripts/netns-run.sh" bash "$0" "$@"; fi
build=$root/build/release
gantry=${1:-"$build/bridge/app/TesselGantry_artefacts/Release/Tessel Gantry"}
fakes=$build/testing/host/tessel_fake_systems
work=$(mktemp -d /tmp/tessel-holds.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${TESSEL_HOLD_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
openbox >"$work/openbox.txt" 2>&1 &
pids+=($!)
sleep 1

wait_for_line() { # file text seconds
  local i
  for i in $(seq $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "measure: no \"$2\" in $1" >&2
  return 1
}

# Starts n fake systems of 256 (advertised only on "arrive" with a third argument "later").
start_fakes() { # tag n [later]
  mkfifo "$work/fakes-$1.in"
  sleep infinity >"$work/fakes-$1.in" &
  pids+=($!)
  local later=()
  [ "${3:-}" = later ] && later=(--later)
  "$fakes" --systems "$2" --instances 256 --name "Studio $1" "${later[@]}" <"$work/fakes-$1.in" \
    >"$work/fakes-$1.txt" 2>&1 &
  pids+=($!)
  wait_for_line "$work/fakes-$1.txt" '^ready' 30
}

remember() { # home tag
  mkdir -p "$1/.Gantry" "$1/Documents"
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="DeviceIDs"><DeviceIDs>'
    awk '/^system /{ printf "<Device id=\"%s\" name=\"%s %s %s\"/>", $2, $3, $4, $5 }' "$work/fakes-$2.txt"
    printf '</DeviceIDs></VALUE>\n</PROPERTIES>\n'
  } >"$1/.Gantry/Gantry.settings"
}

# Traces the waits of the message thread (the main thread, pid $1) into $2 until stopped.
trace_waits() {
  perf trace -e poll,ppoll -t "$1" -o "$2" >/dev/null 2>&1 &
  echo $!
}

# The holds in a trace: "longest <ms>, <count> holds over 50 ms".
holds() { # trace
  awk '
    /^ *[0-9.]+ \( *[0-9.]+ ms\):.* p?poll\(/ {
      start = $1 + 0
      d = $0; sub(/^[^(]*\( */, "", d); sub(/ ms\).*/, "", d); dur = d + 0
      if (seen) { gap = start - last; if (gap > longest) longest = gap; if (gap > 50) over++ }
      last = start + dur; seen = 1
    }
    END { printf "longest %.0f ms, %d holds over 50 ms\n", longest, over }' "$1"
}

# The bridge, remembering the case's systems, on the desktop; its pid in $gantry_pid.
start_gantry() { # tag
  local home=$work/home-$1
  remember "$home" "$1"
  HOME=$home "$gantry" >"$home/gantry.txt" 2>&1 &
  gantry_pid=$!
  pids+=($gantry_pid)
}

# Traces the bridge for $2 seconds and prints the holds as case $1.
measure() { # label seconds
  local tracer
  tracer=$(trace_waits "$gantry_pid" "$work/trace-$1.txt")
  sleep "$2"
  kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
  echo "$1: $(holds "$work/trace-$1.txt")"
}

stop_gantry() { # label
  local t0
  t0=$(date +%s%N)
  kill -TERM "$gantry_pid"
  local limit=$((t0 + ${TESSEL_HOLD_TERM_LIMIT:-60} * 1000000000))
  while kill -0 "$gantry_pid" 2>/dev/null && [ "$(date +%s%N)" -lt "$limit" ]; do sleep 0.01; done
  if kill -0 "$gantry_pid" 2>/dev/null; then
    echo "$1: SIGTERM had not ended the bridge after ${TESSEL_HOLD_TERM_LIMIT:-60} s (killed)"
    kill -KILL "$gantry_pid"
  else
    echo "$1: SIGTERM ended the bridge in $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  fi
  wait "$gantry_pid" 2>/dev/null || true
}

run_case() {
  case $1 in
    start-1 | start-4)
      local n=${1#start-}
      start_fakes "$1" "$n"
      start_gantry "$1"
      measure "$1 at start" ${TESSEL_HOLD_START_SECONDS:-12}
      measure "$1 metering (8 s)" 8
      [ -n "${TESSEL_HOLD_KEEP:-}" ] && "$build/testing/host/tessel_window_snapshot" "$work/$1.png"
      stop_gantry "$1" ;;
    running-1)
      start_fakes "$1" 1 later
      start_gantry "$1"
      sleep 8
      local tracer
      tracer=$(trace_waits "$gantry_pid" "$work/trace-$1.txt")
      sleep 0.5
      echo arrive >"$work/fakes-$1.in"
      sleep 12
      kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
      echo "$1 at a running bridge: $(holds "$work/trace-$1.txt")"
      stop_gantry "$1" ;;
    leave-10)
      start_fakes "$1" 10
      start_gantry "$1"
      measure "$1 at start" 30
      measure "$1 metering (8 s)" 8
      local tracer
      tracer=$(trace_waits "$gantry_pid" "$work/trace-$1-leave.txt")
      sleep 0.5
      echo leave >"$work/fakes-$1.in"
      sleep 5
      [ -n "${TESSEL_HOLD_KEEP:-}" ] && "$build/testing/host/tessel_window_snapshot" "$work/$1-left.png"
      stop_gantry "$1 leaving (SIGTERM 5 s after)"
      kill -INT "$tracer" 2>/dev/null || true; wait "$tracer" 2>/dev/null || true
      echo "$1 leaving: $(holds "$work/trace-$1-leave.txt")" ;;
  esac
  echo quit >"$work/fakes-$1.in" || true
}

cases=${TESSEL_HOLD_CASES:-"start-1 running-1 start-4 leave-10"}
for c in $cases; do
  case $c in
    start-1 | running-1 | start-4 | leave-10) run_case "$c" ;;
    *) echo "measure: no case $c" >&2; exit 2 ;;
  esac
done
