#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Packages already present are skipped, so a second run costs a few seconds.
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source
  libasio-dev libspdlog-dev libtinyxml2-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2 procps util-linux nftables
  jackd2 libjack-jackd2-dev jalv ardour
  # jalv.qt5 shows a plug-in's X11 window only through Qt's X11 extras.
  libqt5x11extras5
  xvfb xauth xdotool openbox x11-utils ccache strace
  desktop-file-utils xdg-utils libglib2.0-bin shared-mime-info dpkg-dev fakeroot lintian
  # The plug-in validators (../shared/tools/plugin-validators): lv2lint's libraries, and
  # lv2-dev's lv2_validate with sord_validate (sordi) for the LV2 schema check.
  liblilv-0-0 libsratom-0-0 libsord-0-0 libserd-0-0 libelf1 lv2-dev sordi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# A system-wide avahi-daemon would announce on the real interfaces; the tests start their
# own inside a private network namespace. Make sure the package did not start one.
if pgrep -x avahi-daemon >/dev/null 2>&1; then
  $SUDO systemctl stop avahi-daemon.socket avahi-daemon.service 2>/dev/null || true
fi
