#!/usr/bin/env bash
# Builds the system and runs its main job on this machine: the metering plug-in as a
# standalone application (its meter window, one plug-in system on the network) together
# with the helper. Pro Tools is not here, so a stand-in PTSL peer serves a demo session to
# the helper. Everything runs inside a private network namespace (scripts/netns-run.sh),
# so the plug-in system advertises itself and finds the helper without touching the real
# network. Without a display the window opens under Xvfb and the run ends after
# RUN_SECONDS (default 20); with a display it ends when the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target TesselMeter_Standalone TesselMeterHelper tessel_ptsl_standin
exec scripts/netns-run.sh bash scripts/run-inside.sh
