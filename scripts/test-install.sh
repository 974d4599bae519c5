#!/usr/bin/env bash
# The Linux install, tried from the installed files only. Installs a built tree into a
# temporary folder (DESTDIR), then:
#  - checks where every file went, the desktop entries (desktop-file-validate) and that a
#    ".qvrcfg" is a Tessel Gantry configuration opened by its desktop entry (xdg-mime, in a
#    private XDG data folder);
#  - starts the installed Tessel Gantry under a private Xvfb and sees its window;
#  - in the private test network: a host (tessel_track_host) loads the installed VST3, which
#    starts the installed helper (seen advertised by DNS-SD); a bridge (tessel_bridge_probe)
#    reads the session's colours on every track; the host quits, the helper quits after it;
#    the host starts again, the plug-in starts the helper again and the colours are back;
#  - builds the Debian package of the same install, lists its contents and dependencies and
#    has lintian check it.
# Nothing is built here: the build tree must hold the deliverables and the test tools.
#   scripts/test-install.sh [build dir]     (default build/release; run by scripts/run-tests.sh)
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build/release}")

if [ -z "${TESSEL_TEST_NETNS:-}" ]; then
  exec scripts/netns-run.sh bash "$0" "$build"
fi

work=$(mktemp -d /tmp/tessel-install.XXXXXX)
pids=()
# A helper the plug-in started outlives the host by design; the ones seen are ended here.
helper_pids=()
cleanup() {
  local p
  for p in "${pids[@]}" "${helper_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "test-install: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# Waits up to $2 seconds until the command $1 succeeds.
wait_until() {
  local i
  for i in $(seq $(($2 * 10))); do eval "$1" && return 0; sleep 0.1; done
  return 1
}
# Waits up to $3 seconds for the text $2 in the file $1.
wait_for_text() {
  wait_until "grep -q '$2' '$1' 2>/dev/null" "$3" && return 0
  echo "test-install: no \"$2\" in $1 within $3 s:" >&2
  cat "$1" >&2 || true
  return 1
}

source scripts/standin-session.sh

stage=$work/stage
prefix=/usr/local
installed=$stage$prefix

step "install into $stage (prefix $prefix)"
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.txt"
for f in bin/tessel-gantry bin/tessel-meter-helper bin/sprig-meter \
  lib/vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so \
  lib/lv2/SprigMeter.lv2/libSprigMeter.so lib/lv2/SprigMeter.lv2/manifest.ttl \
  share/applications/tessel-gantry.desktop share/applications/sprig-meter.desktop \
  share/icons/hicolor/scalable/apps/tessel-gantry.svg share/icons/hicolor/scalable/apps/sprig-meter.svg \
  share/mime/packages/tessel-gantry.xml; do
  [ -e "$installed/$f" ] || fail "$prefix/$f was not installed"
done
for f in tessel-gantry tessel-meter-helper sprig-meter; do
  [ -x "$installed/bin/$f" ] || fail "$prefix/bin/$f is not executable"
done
(cd "$stage" && find . -type f | sort | sed 's|^\.||')

step "desktop entries"
desktop-file-validate "$installed/share/applications/tessel-gantry.desktop" \
  "$installed/share/applications/sprig-meter.desktop" || fail "desktop-file-validate"
echo "desktop-file-validate: both valid"

step "document types, in a private XDG data folder"
data=$work/xdg-data
mkdir -p "$data/mime/packages" "$data/applications"
cp "$installed/share/mime/packages/tessel-gantry.xml" "$data/mime/packages/"
cp "$installed/share/applications/"*.desktop "$data/applications/"
update-mime-database "$data/mime" >/dev/null 2>&1 # (it notes that the folder is not searched)
update-desktop-database "$data/applications"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<configuration qvrConfigurationFormatVersion="1"/>\n' \
  >"$work/Studio.qvrcfg"
cp "$work/Studio.qvrcfg" "$work/Studio.qvrtmp"
export XDG_DATA_HOME=$data XDG_DATA_DIRS=/usr/share XDG_CONFIG_HOME=$work/xdg-config
configuration_type=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/Studio.qvrcfg")
template_type=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/Studio.qvrtmp")
opener=$(xdg-mime query default "$configuration_type")
echo "Studio.qvrcfg: $configuration_type, opened by $opener"
echo "Studio.qvrtmp: $template_type, opened by $(xdg-mime query default "$template_type")"
[ "$configuration_type" = application/x-tessel-gantry-configuration ] || fail "type of .qvrcfg: $configuration_type"
[ "$template_type" = application/x-tessel-gantry-template ] || fail "type of .qvrtmp: $template_type"
[ "$opener" = tessel-gantry.desktop ] || fail "a .qvrcfg opens with '$opener'"
unset XDG_DATA_HOME XDG_DATA_DIRS XDG_CONFIG_HOME

step "Tessel Gantry starts from $prefix/bin/tessel-gantry"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
pids+=($!)
exec 3>&-
wait_for_text "$work/display" . 10
gantry_home=$work/gantry-home
mkdir -p "$gantry_home/Documents"
DISPLAY=:$(cat "$work/display") HOME=$gantry_home "$installed/bin/tessel-gantry" --demo \
  >"$work/gantry.txt" 2>&1 &
gantry_pid=$!
pids+=($gantry_pid)
wait_until "[ -n \"\$(DISPLAY=:$(cat "$work/display") xdotool search --onlyvisible --pid $gantry_pid 2>/dev/null)\" ]" 30 ||
  { cat "$work/gantry.txt" >&2; fail "no window of the installed Tessel Gantry"; }
echo "window $(DISPLAY=:$(cat "$work/display") xdotool search --onlyvisible --pid $gantry_pid | head -n 1) shown"
kill -TERM "$gantry_pid"
wait "$gantry_pid" || fail "Tessel Gantry ended with status $?"
echo "ended on SIGTERM with status 0"

step "the installed plug-in starts the installed helper"
home=$work/studio
mkdir -p "$home/Documents"
export HOME=$home
start_standin_session "$home" "$build/helper/tessel_ptsl_standin" "$build/testing/host/tessel_track_host"

helper=$installed/bin/tessel-meter-helper
tracks=4
helper_pid() { pgrep -f -x "$helper" | head -n 1; }
run_host() {
  "$build/testing/host/tessel_track_host" --bundle "$installed/lib/vst3/SprigMeter.vst3" \
    --tracks $tracks --follow-track-colours <"$home/host.in" >"$home/host-$1.txt" 2>&1 &
  host_pid=$!
  pids+=($host_pid)
  wait_for_text "$home/host-$1.txt" loaded 30
}
# The colours a bridge reads, per track; fails when a track lacks its session colour.
read_colours() {
  HOME=$work/probe-home "$build/testing/host/tessel_bridge_probe" --address 10.77.0.1 \
    --report-after 6 --quit-after-report >"$home/probe-$1.txt" 2>&1 || true
  cat "$home/probe-$1.txt"
  [ "$(grep -cE '^[0-9]+ ' "$home/probe-$1.txt")" -eq $tracks ] || fail "the bridge did not read $tracks tracks"
  ! grep -q "colour should be" "$home/probe-$1.txt" || fail "tracks without their session colours"
}
mkdir -p "$work/probe-home/Documents"
mkfifo "$home/host.in"
sleep infinity >"$home/host.in" &
pids+=($!)

[ -z "$(helper_pid)" ] || fail "a helper runs before the host starts"
run_host 1
wait_until '[ -n "$(helper_pid)" ]' 15 || fail "the plug-in did not start $helper"
first_helper=$(helper_pid)
helper_pids+=("$first_helper")
echo "helper running: pid $first_helper, $(tr '\0' ' ' <"/proc/$first_helper/cmdline")"
wait_until 'avahi-browse -p -t -r _TesselMeterHelper._tcp 2>/dev/null | grep -q "^="' 15 ||
  fail "the helper is not advertised"
avahi-browse -p -t -r _TesselMeterHelper._tcp 2>/dev/null | grep "^=" | head -n 1
read_colours 1

step "the host quits, then the helper; the host starts again"
kill -TERM "$host_pid"
wait "$host_pid" 2>/dev/null || true
wait_until '[ -z "$(helper_pid)" ]' 30 || fail "the helper did not quit after the host"
echo "helper $first_helper quit"
run_host 2
wait_until '[ -n "$(helper_pid)" ]' 15 || fail "the plug-in did not start the helper again"
helper_pids+=("$(helper_pid)")
echo "helper started again: pid $(helper_pid)"
read_colours 2
kill -TERM "$host_pid"
wait "$host_pid" 2>/dev/null || true

step "per-user install (--prefix ~/.local): the user's plug-in folders, and its own helper"
user=$work/user
mkdir -p "$user/Documents"
HOME=$user cmake --install "$build" --prefix "$user/.local" >"$work/install-user.txt"
for f in .vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so .lv2/SprigMeter.lv2/manifest.ttl \
  .local/bin/tessel-meter-helper .local/share/applications/tessel-gantry.desktop .local/share/mime/mime.cache; do
  [ -e "$user/$f" ] || fail "~/$f is missing after the per-user install"
done
echo "plug-ins in ~/.vst3 and ~/.lv2, programs in ~/.local/bin, the MIME cache refreshed"
# A helper that is still advertised is used, not started again: the system install's first.
wait_until '[ -z "$(helper_pid)" ]' 30 || fail "the helper did not quit after the host"
helper=$user/.local/bin/tessel-meter-helper
HOME=$user "$build/testing/host/tessel_track_host" --bundle "$user/.vst3/SprigMeter.vst3" --tracks 1 \
  <"$home/host.in" >"$home/host-user.txt" 2>&1 &
host_pid=$!
pids+=($host_pid)
wait_for_text "$home/host-user.txt" loaded 30
wait_until '[ -n "$(helper_pid)" ]' 15 || fail "the per-user plug-in did not start $helper"
helper_pids+=("$(helper_pid)")
echo "helper running: $(tr '\0' ' ' <"/proc/$(helper_pid)/cmdline")"
kill -TERM "$host_pid"
wait "$host_pid" 2>/dev/null || true

step "Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt" >&2; fail "cpack"; }
deb=$(ls "$work"/deb/*.deb)
dpkg-deb -f "$deb"
contents=$(dpkg-deb -c "$deb" | awk '{ print $1, $3, $6 }')
echo "$contents"
grep -q ' \./usr/lib/vst3/SprigMeter.vst3/Contents/x86_64-linux/SprigMeter.so$' <<<"$contents" ||
  fail "the package lacks the VST3 bundle"
dpkg-deb -f "$deb" Depends | grep -q avahi-daemon || fail "the package does not depend on avahi-daemon"
if command -v lintian >/dev/null; then
  findings=$(lintian "$deb" 2>&1 | grep -v "running with root privileges" || true)
  echo "lintian: ${findings:-no findings}"
  ! grep -q "^E:" <<<"$findings" || fail "lintian reports errors"
fi
echo "test-install: passed"
