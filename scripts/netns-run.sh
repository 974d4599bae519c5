#!/usr/bin/env bash
# Runs a command inside a private test network: a new network and mount namespace with
# loopback (multicast on), a veth pair v0/v1 (10.77.0.1/24, 10.77.0.2/24), a private
# dbus-daemon and an avahi-daemon serving only lo and v0. Nothing reaches the machine's
# real interfaces. Usage (as root):  scripts/netns-run.sh <command> [args...]
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -euo pipefail

if [ -z "${TESSEL_NETNS_INNER:-}" ]; then
  # A daemon in this (the machine's) network namespace would announce on the real
  # interfaces; daemons of other test namespaces are harmless.
  own_ns=$(readlink /proc/self/ns/net)
  for pid in $(pgrep -x avahi-daemon || true); do
    if [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$own_ns" ]; then
      echo "netns-run: a system avahi-daemon is running (pid $pid); stop it first" >&2
      exit 1
    fi
  done
  export TESSEL_NETNS_INNER=1
  exec unshare --net --mount --propagation private bash "$0" "$@"
fi

W=$(mktemp -d /tmp/tessel-netns.XXXXXX)
AVAHI_PID=
cleanup() {
  if [ -n "$AVAHI_PID" ]; then kill "$AVAHI_PID" 2>/dev/null || true; wait "$AVAHI_PID" 2>/dev/null || true; fi
  if [ -s "$W/dbus.pid" ]; then kill "$(cat "$W/dbus.pid")" 2>/dev/null || true; fi
  rm -rf "$W"
}
trap cleanup EXIT

sysctl -qw net.ipv6.conf.default.accept_dad=0 || true   # IPv6 link-local addresses usable at once
ip link set lo up
ip link set lo multicast on
ip link add v0 type veth peer name v1
ip addr add 10.77.0.1/24 dev v0
ip addr add 10.77.0.2/24 dev v1
ip link set v0 up
ip link set v1 up

mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon   # private pid file and socket, gone with the namespace
# JACK servers keep their registry and sockets in /dev/shm, and a killed server leaves its
# entry behind; a private /dev/shm keeps test servers from filling the machine's registry.
mount -t tmpfs -o mode=1777,size=1g tmpfs /dev/shm

sed -e "s|<listen>.*</listen>|<listen>unix:path=$W/bus.sock</listen>|" \
    -e '/<pidfile>/d' \
    -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
    /usr/share/dbus-1/system.conf > "$W/bus.conf"
dbus-daemon --config-file="$W/bus.conf" --fork --print-pid=3 3>"$W/dbus.pid"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$W/bus.sock"

cat > "$W/avahi.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo,v0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
enable-reflector=no
CONF
avahi-daemon -f "$W/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$W/avahi.log" 2>&1 &
AVAHI_PID=$!
for _ in $(seq 100); do grep -q 'Server startup complete' "$W/avahi.log" && break; sleep 0.1; done
if ! grep -q 'Server startup complete' "$W/avahi.log"; then
  echo "netns-run: avahi-daemon did not start" >&2
  cat "$W/avahi.log" >&2
  exit 1
fi

export TESSEL_TEST_NETNS=1
set +e
"$@"
status=$?
set -e
exit $status
