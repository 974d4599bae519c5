#!/usr/bin/env bash
# The demo run of scripts/run.sh, inside the private test network.
set -euo pipefail
root=$PWD
build=$root/build/release
standalone=$build/plugin/TesselMeter_artefacts/Release/Standalone/SprigMeter
helper=$build/helper/app/TesselMeterHelper_artefacts/Release/TesselMeterHelper
standin=$build/helper/tessel_ptsl_standin

# A home of its own: option, settings and trace files stay in the build tree.
export HOME=$build/run-home
mkdir -p "$HOME/Documents"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# Stand-in for Pro Tools: a demo session on the PTSL address, driven by a pipe kept open.
mkfifo "$HOME/ptsl.in" 2>/dev/null || true
sleep infinity >"$HOME/ptsl.in" &
pids+=($!)
"$standin" 127.0.0.1:31416 <"$HOME/ptsl.in" &
pids+=($!)

"$helper" &
pids+=($!)

if [ -n "${DISPLAY:-}" ]; then
  "$standalone"
else
  seconds=${RUN_SECONDS:-20}
  xvfb-run -a -s "-screen 0 1280x1024x24" timeout "$seconds" "$standalone" || true &
  pids+=($!)
  sleep $((seconds / 2))
  echo "== plug-in systems advertised in the private network:"
  avahi-browse -rpt _TesselMeter._tcp | grep '^=' || echo "(none)"
  echo "== helpers advertised:"
  avahi-browse -rpt _TesselMeterHelper._tcp | grep '^=' || echo "(none)"
  wait "${pids[-1]}" || true
fi
