#!/usr/bin/env bash
# Builds the deliverables (release preset) and installs them:
#   bash scripts/install.sh            system-wide, under /usr/local (asks for sudo to install)
#   bash scripts/install.sh --user     for this user only: programs in ~/.local/bin, plug-ins in
#                                      ~/.vst3 and ~/.lv2, desktop entries in ~/.local/share
#   bash scripts/install.sh --deb      the Debian package instead (build/release/packages/), to
#                                      install with: sudo apt install ./build/release/packages/*.deb
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  "" | --user | --deb) ;;
  *) echo "usage: scripts/install.sh [--user | --deb]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target TesselMeter_VST3 TesselMeter_LV2 \
  TesselMeter_Standalone TesselMeterHelper TesselGantry

case "$mode" in
  --user)
    cmake --install build/release --prefix "$HOME/.local"
    case ":$PATH:" in
      *":$HOME/.local/bin:"*) ;;
      *) echo "note: $HOME/.local/bin is not on PATH; it is on the next login (Debian's ~/.profile adds it)" ;;
    esac
    ;;
  --deb)
    (cd build/release && cpack -G DEB -B "$PWD/packages")
    ls build/release/packages/*.deb
    ;;
  *)
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO cmake --install build/release
    ;;
esac
