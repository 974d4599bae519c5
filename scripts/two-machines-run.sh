#!/usr/bin/env bash
# Two studio machines: runs one command twice, in two private network namespaces joined by a
# veth pair (studio A 10.78.0.1/24 on "ta", studio B 10.78.0.2/24 on "tb"), each with its own
# dbus-daemon and avahi-daemon serving only its loopback and its end of the pair. The command
# sees TESSEL_STUDIO_ROLE=plugin-system in A and TESSEL_STUDIO_ROLE=bridge in B, and
# TESSEL_STUDIO_DONE, a file the bridge side creates when it is finished. A program on the
# bridge side can start programs in studio A too: TESSEL_STUDIO_A_NETNS names A's network
# namespace (for nsenter --net=...), TESSEL_STUDIO_A_BUS is the bus address of A's daemons, and
# TESSEL_STUDIO_A_READY a file that exists once A's avahi-daemon serves. The exit status is
# the bridge side's (the plug-in side's must be 0 too). Nothing reaches the machine's real
# interfaces. Usage (as root):  scripts/two-machines-run.sh <command> [args...]
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -euo pipefail

side=${TESSEL_STUDIO_SIDE:-}
if [ -z "$side" ]; then
  export TESSEL_STUDIO_SIDE=A
  export TESSEL_STUDIO_WORK=$(mktemp -d /tmp/tessel-studios.XXXXXX)
  exec unshare --net --mount --propagation private bash "$0" "$@"
fi
W=$TESSEL_STUDIO_WORK

# One side's bus and daemon; $1 side letter, $2 interface.
start_daemons() {
  local s=$1 dev=$2
  mkdir -p "$W/$s" /run/avahi-daemon
  mount -t tmpfs tmpfs /run/avahi-daemon   # this side's own pid file and socket
  sed -e "s|<listen>.*</listen>|<listen>unix:path=$W/$s/bus.sock</listen>|" \
      -e '/<pidfile>/d' \
      -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
      /usr/share/dbus-1/system.conf > "$W/$s/bus.conf"
  dbus-daemon --config-file="$W/$s/bus.conf" --fork --print-pid=3 3>"$W/$s/dbus.pid"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$W/$s/bus.sock"
  cat > "$W/$s/avahi.conf" <<CONF
[server]
host-name=studio-$s
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo,$dev
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
enable-reflector=no
CONF
  avahi-daemon -f "$W/$s/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$W/$s/avahi.log" 2>&1 &
  echo $! > "$W/$s/avahi.pid"
  for _ in $(seq 100); do grep -q 'Server startup complete' "$W/$s/avahi.log" && break; sleep 0.1; done
  if ! grep -q 'Server startup complete' "$W/$s/avahi.log"; then
    echo "two-machines-run: avahi-daemon of studio $s did not start" >&2
    cat "$W/$s/avahi.log" >&2
    return 1
  fi
}

stop_daemons() {
  local s=$1
  if [ -s "$W/$s/avahi.pid" ]; then kill "$(cat "$W/$s/avahi.pid")" 2>/dev/null || true; fi
  if [ -s "$W/$s/dbus.pid" ]; then kill "$(cat "$W/$s/dbus.pid")" 2>/dev/null || true; fi
}

link_up() {
  local dev=$1 addr=$2
  sysctl -qw net.ipv6.conf.all.disable_ipv6=1 || true
  ip link set lo up
  ip link set lo multicast on
  ip addr add "$addr" dev "$dev"
  ip link set "$dev" up
}

export TESSEL_TEST_NETNS=1
export TESSEL_STUDIO_DONE="$W/done"

if [ "$side" = B ]; then
  for _ in $(seq 100); do [ -e "$W/link-moved" ] && break; sleep 0.05; done
  trap 'stop_daemons B' EXIT
  link_up tb 10.78.0.2/24
  start_daemons B tb
  set +e
  TESSEL_STUDIO_ROLE=bridge "$@"
  status=$?
  set -e
  touch "$TESSEL_STUDIO_DONE"
  exit $status
fi

# Studio A: start B in its own namespaces, hand it its end of the pair, then run the
# plug-in system here until the bridge side is finished.
cleanup() {
  stop_daemons A
  rm -rf "$W"
}
trap cleanup EXIT
export TESSEL_STUDIO_A_NETNS=/proc/$$/ns/net
export TESSEL_STUDIO_A_BUS="unix:path=$W/A/bus.sock"
export TESSEL_STUDIO_A_READY="$W/A/ready"
TESSEL_STUDIO_SIDE=B unshare --net --mount --propagation private bash "$0" "$@" &
b_pid=$!
own_ns=$(readlink /proc/self/ns/net)
for _ in $(seq 200); do
  [ "$(readlink "/proc/$b_pid/ns/net" 2>/dev/null)" != "$own_ns" ] && break
  sleep 0.02
done
ip link add ta type veth peer name tb
ip link set tb netns "$b_pid"
touch "$W/link-moved"
link_up ta 10.78.0.1/24
start_daemons A ta
touch "$TESSEL_STUDIO_A_READY"
set +e
TESSEL_STUDIO_ROLE=plugin-system "$@" &
a_pid=$!
wait "$b_pid"
b_status=$?
touch "$TESSEL_STUDIO_DONE"
wait "$a_pid"
a_status=$?
set -e
echo "two-machines-run: plug-in system $a_status, bridge $b_status"
[ "$a_status" -eq 0 ] && [ "$b_status" -eq 0 ]
