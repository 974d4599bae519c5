#!/usr/bin/env bash
# CPU share of one core that the Standalone plug-in system uses while it waits: no audio
# device, its window open on a still meter. Run inside the private test network:
#   scripts/netns-run.sh bash scripts/measure-standalone-cpu.sh [seconds]
# Reads utime+stime of the process from /proc/<pid>/stat over the given seconds (20 by
# default) after an 8-second settle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
standalone=${STANDALONE:-$root/build/release/plugin/TesselMeter_artefacts/Release/Standalone/SprigMeter}
seconds=${1:-20}

home=$(mktemp -d /tmp/tessel-cpu-home-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/Documents"

HOME=$home xvfb-run -a -s "-screen 0 1280x1024x24" "$standalone" >/dev/null 2>&1 &
# The settle counts from the program's own start, not from xvfb-run's.
pid=""
for _ in $(seq 100); do
  pid=$(pgrep -n -f "^$standalone" || true)
  [ -n "$pid" ] && break
  sleep 0.1
done
[ -n "$pid" ] || { echo "the standalone did not start"; exit 1; }
sleep 8

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks "$pid")
sleep "$seconds"
after=$(ticks "$pid")
awk -v a="$after" -v b="$before" -v s="$seconds" -v hz="$hz" \
  'BEGIN { printf "standalone, no audio, window open: %.2f%% of one core over %d s\n", 100 * (a - b) / hz / s, s }'
