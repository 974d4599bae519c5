#!/usr/bin/env bash
# Measures how long Tessel Gantry's event loop is held while plug-in systems of 256 stereo
# instances arrive, meter and leave: the real bridge on a desktop of its own (Xvfb + openbox)
# with fake plug-in systems (tessel_fake_systems) advertised in a private test network. A hold
# is the time between two waits of the message thread's event loop (its poll of every
# descriptor it serves, traced with `perf trace`), as a click feels it: input is read only
# there. The X library's waits for its one descriptor inside a callback are part of the hold.
# Needs root and perf.
#   scripts/measure-bridge-holds.sh [gantry binary]        (from the repository root)
# Prints, per case and view, the longest hold and the holds over 50 ms, and for arrivals when
# every strip was made (read from the bridge's trace):
#   start-1    one system of 256 remembered and advertised when the bridge starts
#   running-1  one system of 256 that appears at a running bridge
#   start-4    four systems of 256 at start, then 8 s of their metering
#   start-10   ten systems of 256 at start
#   running-10 ten systems of 256 that appear together at a running bridge
#   leave-10   ten systems of 256 leaving together, then SIGTERM (the time until it ended)
# TESSEL_HOLD_CASES picks cases, TESSEL_HOLD_VIEWS the views ("system universe" by default).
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

remember() { # home tag view
  mkdir -p "$1/.Gantry" "$1/Documents"
  local universe=0
  [ "$3" = universe ] && universe=1
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
    printf '  <VALUE name="UseUniversalMeterComponent" val="%s"/>\n' "$universe"
    printf '  <VALUE name="DeviceIDs"><DeviceIDs>'
    awk '/^system /{ printf "<Device id=\"%s\" name=\"%s %s %s\"/>", $2, $3, $4, $5 }' "$work/fakes-$2.txt"
    printf '</DeviceIDs></VALUE>\n</PROPERTIES>\n'
  } >"$1/.Gantry/Gantry.settings"
  # The views trace when their strips are all made.
  printf 'kCategory_UI@kPriority_Medium\n' >"$1/Documents/TesselGantry.config"
}

# Seconds of the UTC day now, as the bridge's trace stamps its lines.
day_seconds() { date -u +%H:%M:%S.%N | awk -F: '{ printf "%.3f", $1 * 3600 + $2 * 60 + $3 }'; }

# When every strip of n systems of 256 was made, in seconds after $3 (day seconds).
shown_after() { # home n since
  local out=$1/Documents/TesselGantry.out
  awk -v n="$2" -v since="$3" '
    function at(line) { split(substr(line, 2, 12), t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]; if (s < since - 43200) s += 86400; return s }
    /DeviceComponent::rebuild - every strip of .* made \(256\)/ { for (i = 1; i <= NF; i++) if ($i == "of") id = $(i + 1); if (!(id in seen)) { seen[id] = at($0); count++ } }
    /UniversalMeterViewComponent::rebuild - every strip made/ { c = $NF; gsub(/[()]/, "", c); if (c + 0 >= n * 256 && !uni) uni = at($0) }
    END {
      last = 0
      if (uni) last = uni
      else if (count >= n) for (id in seen) if (seen[id] > last) last = seen[id]
      if (last == 0) print "not every strip made"
      else printf "every strip made %.2f s after\n", last - since
    }' "$out" 2>/dev/null || echo "no trace"
}

# Traces the waits of the message thread (the main thread, pid $1) into $2 until stopped.
trace_waits() {
  perf trace -e poll,ppoll -t "$1" -o "$2" >/dev/null 2>&1 &
  echo $!
}

# The holds in a trace: "longest <ms>, <count> holds over 50 ms".
holds() { # trace
  awk '
    # The event loop waits on all its descriptors; a wait on one is the X library inside a callback.
    /^ *[0-9.]+ \( *[0-9.]+ ms\):.* p?poll\(/ && match($0, /nfds: [0-9]+/) && substr($0, RSTART + 6, RLENGTH - 6) + 0 > 1 {
      start = $1 + 0
      d = $0; sub(/^[^(]*\( */, "", d); sub(/ ms\).*/, "", d); dur = d + 0
      if (seen) { gap = start - last; if (gap > longest) longest = gap; if (gap > 50) over++ }
      last = start + dur; seen = 1
    }
    END { printf "longest %.0f ms, %d holds over 50 ms\n", longest, over }' "$1"
}

# The bridge, remembering the case's systems, on the desktop; its pid in $gantry_pid.
start_gantry() { # tag view
  home=$work/home-$1-$2
  remember "$home" "$1" "$2"
  started=$(day_seconds)
  HOME=$home "$gantry" >"$home/gantry.txt" 2>&1 &
  gantry_pid=$!
  pids+=($gantry_pid)
}

# CPU time of the bridge's message (main) thread so far, in clock ticks.
main_thread_ticks() { awk '{ print $14 + $15 }' "/proc/$gantry_pid/task/$gantry_pid/stat"; }

# Traces the bridge for $2 seconds and prints the holds as case $1, with the share of one
# core its message thread took meanwhile.
measure() { # label seconds
  local tracer before after
  tracer=$(trace_waits "$gantry_pid" "$work/trace-$1.txt")
  before=$(main_thread_ticks)
  sleep "$2"
  after=$(main_thread_ticks)
  kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
  echo "$1: $(holds "$work/trace-$1.txt"), message thread $(awk -v t=$((after - before)) -v s="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", 100 * t / hz / s }') % of a core"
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

run_case() { # case view
  local tag=$1-$2
  case $1 in
    start-1 | start-4 | start-10)
      local n=${1#start-}
      start_fakes "$tag" "$n"
      start_gantry "$tag" "$2"
      measure "$1 at start, $2 view" ${TESSEL_HOLD_START_SECONDS:-12}
      echo "$1 at start, $2 view: $(shown_after "$home" "$n" "$started") the bridge started"
      measure "$1 metering (8 s), $2 view" 8
      [ -n "${TESSEL_HOLD_KEEP:-}" ] && "$build/testing/host/tessel_window_snapshot" "$work/$tag.png"
      stop_gantry "$1, $2 view" ;;
    running-1 | running-10)
      local n=${1#running-}
      start_fakes "$tag" "$n" later
      start_gantry "$tag" "$2"
      sleep 8
      local tracer since
      tracer=$(trace_waits "$gantry_pid" "$work/trace-$tag.txt")
      sleep 0.5
      since=$(day_seconds)
      echo arrive >"$work/fakes-$tag.in"
      sleep 12
      kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
      echo "$1 at a running bridge, $2 view: $(holds "$work/trace-$tag.txt")"
      echo "$1 at a running bridge, $2 view: $(shown_after "$home" "$n" "$since") their advertisement"
      [ -n "${TESSEL_HOLD_KEEP:-}" ] && "$build/testing/host/tessel_window_snapshot" "$work/$tag.png"
      stop_gantry "$1, $2 view" ;;
    leave-10)
      start_fakes "$tag" 10
      start_gantry "$tag" "$2"
      measure "$1 at start, $2 view" 30
      measure "$1 metering (8 s), $2 view" 8
      local tracer
      tracer=$(trace_waits "$gantry_pid" "$work/trace-$tag-leave.txt")
      sleep 0.5
      echo leave >"$work/fakes-$tag.in"
      sleep 5
      [ -n "${TESSEL_HOLD_KEEP:-}" ] && "$build/testing/host/tessel_window_snapshot" "$work/$tag-left.png"
      stop_gantry "$1 leaving (SIGTERM 5 s after), $2 view"
      kill -INT "$tracer" 2>/dev/null || true; wait "$tracer" 2>/dev/null || true
      echo "$1 leaving, $2 view: $(holds "$work/trace-$tag-leave.txt")" ;;
  esac
  echo quit >"$work/fakes-$tag.in" || true
}

cases=${TESSEL_HOLD_CASES:-"start-1 running-1 start-4 start-10 running-10 leave-10"}
views=${TESSEL_HOLD_VIEWS:-"system universe"}
for c in $cases; do
  case $c in
    start-1 | running-1 | start-4 | start-10 | running-10 | leave-10)
      for v in $views; do run_case "$c" "$v"; done ;;
    *) echo "measure: no case $c" >&2; exit 2 ;;
  esac
done
