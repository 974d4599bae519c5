#!/usr/bin/env bash
# Builds the system and runs its main job on this machine: two studio machines, each a private
# network namespace with its own dbus-daemon and avahi-daemon, joined by a veth pair
# (scripts/two-machines-run.sh). In studio A a stand-in for Pro Tools serves a session of
# eight named and coloured tracks to the helper, and a small host plays each track's test
# signal into its own instance of the metering plug-in (VST3). In studio B the bridge
# application "Tessel Gantry" finds that plug-in system and meters every track. Nothing
# reaches the machine's real network.
#
# With a display the bridge's window appears and the run ends when it is closed; without one
# it runs under Xvfb for RUN_SECONDS (default 20) and a PNG of the bridge window is written to
# build/release/run/gantry-window.png. Either way the run prints, per track, the name, the
# level the bridge reads, what the sample-peak meter should read on its signal and whether it
# does ("ok" or "OFF"), and each process's CPU; it fails when a track reads otherwise.
#
#   bash scripts/run.sh          the whole system
#   bash scripts/run.sh --demo   the bridge alone in its demo mode
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
if [ "${1:-}" = "--demo" ]; then
  cmake --build --preset release -j "$(nproc)" --target TesselGantry tessel_window_snapshot
  exec scripts/netns-run.sh bash scripts/run-demo.sh
fi
cmake --build --preset release -j "$(nproc)" --target TesselMeter_VST3 TesselMeterHelper tessel_ptsl_standin \
  TesselGantry tessel_track_host tessel_bridge_probe tessel_window_snapshot
exec scripts/two-machines-run.sh bash scripts/run-inside.sh
