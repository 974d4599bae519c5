#!/usr/bin/env bash
# The bridge alone in its demo mode (scripts/run.sh --demo), inside the private test network
# of scripts/netns-run.sh: the bridge browses and sends its wake-up datagram at start, which
# must not reach the real network. With a display the window appears and the run ends when
# it is closed; without one it runs under Xvfb for RUN_SECONDS (default 20) and a PNG of its
# window is written to build/release/run/gantry-demo.png.
set -euo pipefail
root=$PWD
build=$root/build/release
run=$build/run
gantry="$build/bridge/app/TesselGantry_artefacts/Release/Tessel Gantry"
snapshot=$build/testing/host/tessel_window_snapshot
home=$run/demo
rm -rf "$home"
mkdir -p "$home/Documents"
export HOME=$home
# Start-up and shut-down traced (plain "\n": the reader keeps a CR as part of the word).
printf "kCategory_Basic@kPriority_Low\n" >"$home/Documents/TesselGantry.config"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -n "${DISPLAY:-}" ]; then
  "$gantry" --demo
  exit 0
fi
seconds=${RUN_SECONDS:-20}
exec 3>"$home/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$home/xvfb.txt" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$home/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$home/display")
echo "demo: Tessel Gantry in demo mode under Xvfb ($DISPLAY) for $seconds s"
"$gantry" --demo >"$home/gantry.txt" 2>&1 &
gantry_pid=$!
pids+=($gantry_pid)
sleep "$seconds"
window=$(xdotool search --onlyvisible --pid "$gantry_pid" 2>/dev/null | head -n 1 || true)
png=$run/gantry-demo.png
if [ -n "$window" ] && "$snapshot" "$png" "$window"; then
  echo "demo: picture of the bridge window: $png"
fi
kill -TERM "$gantry_pid" 2>/dev/null || true
wait "$gantry_pid" 2>/dev/null || true
grep -q "demo started" "$home/Documents/TesselGantry.out" 2>/dev/null &&
  echo "demo: the bridge's trace ($home/Documents/TesselGantry.out) shows the demo started"
