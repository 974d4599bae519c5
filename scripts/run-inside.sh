#!/usr/bin/env bash
# The whole-system run of scripts/run.sh, once in each studio of scripts/two-machines-run.sh.
#  Studio A (the Pro Tools machine): the PTSL stand-in serving the demo session, the helper,
#    and the track host playing the session's tracks into instances of the built VST3.
#  Studio B (the meter bridge machine): the bridge application, and the bridge probe (the
#    bridge's own client manager and model beside it), which finds studio A's plug-in
#    system, remembers it for the bridge and reads the levels the bridge receives.
set -euo pipefail
root=$PWD
build=$root/build/release
run=$build/run
standin=$build/helper/tessel_ptsl_standin
helper=$build/helper/app/TesselMeterHelper_artefacts/Release/TesselMeterHelper
host=$build/testing/host/tessel_track_host
probe=$build/testing/host/tessel_bridge_probe
snapshot=$build/testing/host/tessel_window_snapshot
gantry="$build/bridge/app/TesselGantry_artefacts/Release/Tessel Gantry"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# Waits up to $3 seconds for the text $2 in the file $1.
wait_for_text() {
  local i
  for i in $(seq $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "run: no \"$2\" in $1 within $3 s:" >&2
  cat "$1" >&2 || true
  return 1
}

source "$root/scripts/standin-session.sh"

# CPU time of a process so far, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# "<name>: <percent> of one core" between two readings taken $4 seconds apart.
cpu_line() {
  awk -v n="$1" -v a="$2" -v b="$3" -v s="$4" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "  %-8s %5.1f %% of one core\n", n, (b - a) / hz / s * 100 }'
}

studio_a() {
  local home=$run/studio-a
  rm -rf "$home"
  mkdir -p "$home/Documents"
  export HOME=$home
  mkfifo "$home/host.in"
  sleep infinity >"$home/host.in" &
  pids+=($!)

  start_standin_session "$home" "$standin" "$host"
  "$helper" >"$home/helper.txt" 2>&1 &
  local helper_pid=$!
  pids+=($helper_pid)
  "$host" --follow-track-colours <"$home/host.in" >"$home/host.txt" 2>&1 &
  local host_pid=$!
  pids+=($host_pid)
  wait_for_text "$home/host.txt" "loaded" 30
  echo "studio A: PTSL stand-in with $(grep -c '^ok' "$home/standin.txt") session edits, helper, track host: $(head -n 1 "$home/host.txt")"

  local start=$SECONDS host0 helper0
  host0=$(cpu_ticks "$host_pid")
  helper0=$(cpu_ticks "$helper_pid")
  while [ ! -e "$TESSEL_STUDIO_DONE" ]; do sleep 0.2; done
  local seconds=$((SECONDS - start))
  [ "$seconds" -gt 0 ] || seconds=1
  echo "studio A, CPU over the run's $seconds s:"
  cpu_line host "$host0" "$(cpu_ticks "$host_pid")" "$seconds"
  cpu_line helper "$helper0" "$(cpu_ticks "$helper_pid")" "$seconds"
}

studio_b() {
  local home=$run/studio-b
  rm -rf "$home"
  mkdir -p "$home/Documents"
  export HOME=$home
  mkfifo "$home/probe.in"
  sleep infinity >"$home/probe.in" &
  pids+=($!)
  "$probe" --address 10.78.0.1 --remember <"$home/probe.in" >"$home/probe.txt" 2>&1 &
  pids+=($!)
  wait_for_text "$home/probe.txt" remembered 30
  echo "studio B: $(grep '^found' "$home/probe.txt")"

  local gantry_pid start gantry0
  if [ -n "${DISPLAY:-}" ]; then
    echo "studio B: Tessel Gantry starts; close its window (or press Ctrl-C) to end the run"
    "$gantry" >"$home/gantry.txt" 2>&1 &
    gantry_pid=$!
    pids+=($gantry_pid)
    start=$SECONDS
    gantry0=$(cpu_ticks "$gantry_pid")
    local ticks=$gantry0
    while kill -0 "$gantry_pid" 2>/dev/null; do ticks=$(cpu_ticks "$gantry_pid"); sleep 0.5; done
  else
    local seconds=${RUN_SECONDS:-20}
    exec 3>"$home/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$home/xvfb.txt" 2>&1 &
    pids+=($!)
    exec 3>&-
    wait_for_text "$home/display" . 10
    export DISPLAY=:$(cat "$home/display")
    echo "studio B: Tessel Gantry starts under Xvfb ($DISPLAY) for $seconds s"
    "$gantry" >"$home/gantry.txt" 2>&1 &
    gantry_pid=$!
    pids+=($gantry_pid)
    start=$SECONDS
    gantry0=$(cpu_ticks "$gantry_pid")
    sleep "$seconds"
    local ticks
    ticks=$(cpu_ticks "$gantry_pid")
    local window
    window=$(xdotool search --onlyvisible --pid "$gantry_pid" 2>/dev/null | head -n 1 || true)
    local png=$run/gantry-window.png
    if [ -n "$window" ] && "$snapshot" "$png" "$window"; then
      echo "studio B: picture of the bridge window: $png"
    elif "$snapshot" "$png"; then
      echo "studio B: no bridge window found; picture of the whole screen: $png"
    fi
    kill -TERM "$gantry_pid" 2>/dev/null || true
    wait "$gantry_pid" 2>/dev/null || true
  fi
  local elapsed=$((SECONDS - start))
  [ "$elapsed" -gt 0 ] || elapsed=1

  local lines
  lines=$(wc -l <"$home/probe.txt")
  echo report >"$home/probe.in"
  for _ in $(seq 30); do [ "$(wc -l <"$home/probe.txt")" -gt "$lines" ] && break; sleep 0.1; done
  sleep 0.3
  echo "studio B: the tracks the bridge meters, in its order, with the levels it reads (sample peak, left):"
  tail -n +$((lines + 1)) "$home/probe.txt"
  echo "studio B, CPU over $elapsed s:"
  cpu_line bridge "$gantry0" "$ticks" "$elapsed"
  # The run's own check: the probe compares every track with what its meter should read.
  if ! tail -n +$((lines + 1)) "$home/probe.txt" | grep -q '^check: every track'; then
    echo "run: the bridge does not read what every track's meter should read (the check above)" >&2
    return 1
  fi
}

case "${TESSEL_STUDIO_ROLE:-}" in
  plugin-system) studio_a ;;
  bridge) studio_b ;;
  *) echo "run-inside.sh: runs in scripts/two-machines-run.sh" >&2; exit 2 ;;
esac
