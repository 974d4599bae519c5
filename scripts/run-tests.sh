#!/usr/bin/env bash
# The whole test run, from a fresh Debian 12 machine: installs the dependencies,
# builds the sanitized and plain trees, and runs every test inside the private test
# network. Unit and network tests run under ASan+UBSan, thread tests under TSan,
# GUI and system tests (the built plug-in, helper and PTSL stand-in together) in the
# plain build under Xvfb.
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
# Includes stay in their layer or below (the libraries all export the repository root).
bash scripts/check-layers.sh

jobs=$(nproc)
log_dir="$root/build/logs"
mkdir -p "$log_dir"

build() {
  local preset=$1
  local start=$SECONDS
  echo "== configure + build: $preset"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$log_dir/build-$preset.log" 2>&1; then
    tail -n 80 "$log_dir/build-$preset.log"
    echo "build of $preset failed (full log: $log_dir/build-$preset.log)" >&2
    exit 1
  fi
  echo "   $preset built in $((SECONDS - start)) s"
}

# Each tree builds only what its tests run: the release tree's CI preset leaves out the unit,
# network and thread test binaries and the benchmarks (CI runs those tests in the sanitizer
# trees and runs no benchmark).
build asan
build tsan
build release-ci

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/testing/tsan.supp"

status=0
passed=0
failed=0
run_ctest() {
  local dir=$1 label=$2
  shift 2
  echo "== tests: $label ($dir)"
  local out="$log_dir/ctest-$(basename "$dir").log"
  set +e
  local start=$SECONDS
  "$@" ctest --test-dir "$dir" -L "^($label)\$" --output-on-failure -j "$jobs" --no-tests=ignore 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  set -e
  echo "   $label ($dir) ran in $((SECONDS - start)) s"
  [ "$rc" -eq 0 ] || status=1
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1 || true)
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
}

start=$SECONDS
run_ctest build/asan "unit|net" scripts/netns-run.sh
run_ctest build/tsan "thread" scripts/netns-run.sh
run_ctest build/release "gui|system" scripts/netns-run.sh xvfb-run -a -s "-screen 0 1280x1024x24"
# run_step <title> <log name> <tests it stands for> <command...>: one scripted step; its
# output is shown when it fails.
run_step() {
  local title=$1 log=$2 count=$3
  shift 3
  echo "== tests: $title"
  if "$@" >"$log_dir/$log.log" 2>&1; then
    passed=$((passed + count))
  else
    cat "$log_dir/$log.log"
    failed=$((failed + 1))
    status=1
  fi
}
# The standard plug-in validators on the release tree's bundles (pluginval at strictness 10
# on the VST3 and the LV2, the VST3 SDK's validator, lv2lint, lv2_validate), in the test
# network and on a display of their own; any finding fails the run. Their summary lines are
# shown either way; their outputs stay in build/release/validators.
run_step "the plug-in validators" validators 5 \
  scripts/netns-run.sh xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/validate-plugins.sh build/release
grep '^validators:' "$log_dir/validators.log" || true
# The product's own case: a plug-in system on one machine metered by a bridge on another.
run_step "two studio machines" two-machines 1 \
  scripts/two-machines-run.sh build/release/bridge/core/tessel_bridge_core_system_tests \
  --gtest_filter='TwoStudioMachinesSystemTest.*'
# The whole system: stand-in, helper and track host in studio A; the bridge application and
# the bridge's model in studio B (the test starts its own Xvfb there).
# (The binary's other system tests run in the ctest step above, in one test network.)
run_step "the whole system on two studio machines" whole-system 8 \
  scripts/two-machines-run.sh build/release/testing/host/tessel_testing_host_system_tests \
  --gtest_filter='WholeSystemSystemTest.*'
# Again with the bridge application and the helper of the ASan tree, so that a sanitizer
# report of either fails the run (the track host needs the plug-in, which that tree lacks).
# The partition past the address records' life (150 s) runs in the release run only.
asan_app=build/asan/bridge/app/TesselGantry_artefacts/RelWithDebInfo
asan_helper=build/asan/helper/app/TesselMeterHelper_artefacts/RelWithDebInfo
run_step "the whole system, bridge application and helper under ASan" whole-system-asan 7 \
  env TESSEL_WHOLE_SYSTEM_GANTRY="$root/$asan_app/Tessel Gantry" \
  TESSEL_WHOLE_SYSTEM_HELPER="$root/$asan_helper/TesselMeterHelper" \
  scripts/two-machines-run.sh build/release/testing/host/tessel_testing_host_system_tests \
  --gtest_filter='WholeSystemSystemTest.*:-WholeSystemSystemTest.APartitionPast*'
# The Linux install of the release tree, used from the installed files only (in its own test
# network): the plug-in starts the installed helper, the desktop entries and document types,
# the Debian package.
run_step "the install" install 1 bash scripts/test-install.sh build/release
# Tessel Gantry as its user meets it: its flows driven through its window, on a desktop of
# the suite's own (Xvfb with openbox) in studio B, studio A's plug-in system behind it. Each
# step leaves a PNG in build/release/testing/host/flows-snapshots.
echo "== tests: the bridge application's flows through its window"
flows_start=$SECONDS
flows_log="$log_dir/gantry-flows.log"
set +e
scripts/two-machines-run.sh build/release/testing/host/tessel_gantry_flows_tests >"$flows_log" 2>&1
flows_rc=$?
set -e
# Both studios run the binary; the plug-in side skips every flow, so the larger count is B's.
flows_passed=$(grep -E '^\[  PASSED  \] [0-9]+ tests?\.' "$flows_log" | grep -oE '[0-9]+' | sort -n | tail -n 1 || true)
flows_passed=${flows_passed:-0}
flows_failed=$(grep -cE '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_]+ \(' "$flows_log" || true)
passed=$((passed + flows_passed))
failed=$((failed + flows_failed))
if [ "$flows_rc" -ne 0 ]; then
  cat "$flows_log"
  [ "$flows_failed" -gt 0 ] || failed=$((failed + 1))
  status=1
fi
echo "   flows: $flows_passed passed, $flows_failed failed in $((SECONDS - flows_start)) s"
echo "tests ran in $((SECONDS - start)) s"
echo "total: $passed passed, $failed failed"
exit $status
