#!/usr/bin/env bash
# Runs the standard plug-in validators on the built bundles and fails when any of them finds
# a fault:
#   pluginval at strictness 10 on the VST3 and on the LV2,
#   the VST3 SDK's validator with its extensive tests (-e) on the VST3,
#   lv2lint on the LV2 (no FAIL; warnings are shown, not counted),
#   lv2_validate (lv2-dev) on the LV2 bundle's Turtle files against the LV2 schemas.
# The validators are third-party programs kept beside the project
# (../shared/tools/plugin-validators, README there; TESSEL_VALIDATORS_DIR names another
# folder). Each one instantiates the plug-in, which advertises itself by DNS-SD and opens
# windows, so run it inside the private test network with a private display:
#   scripts/netns-run.sh xvfb-run -a -s "-screen 0 1280x1024x24" scripts/validate-plugins.sh build/release
# Each validator's output is kept in <build>/validators/; the last lines of this script's
# output are one summary line per validator and the count of passed and failed ones.
# "--help" (or "-h") shows the comment above and starts nothing.
case "${1:-}" in --help | -h) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0" | grep -v '^"--help"'; exit 0 ;; esac
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/release}" && pwd)
tools=${TESSEL_VALIDATORS_DIR:-$root/../shared/tools/plugin-validators}
artefacts=$build/plugin/TesselMeter_artefacts/Release
vst3=$artefacts/VST3/SprigMeter.vst3
lv2=$artefacts/LV2/SprigMeter.lv2
logs=$build/validators

for needed in "$tools/pluginval" "$tools/vst3-validator" "$tools/lv2lint" "$vst3" "$lv2/manifest.ttl"; do
  if [ ! -e "$needed" ]; then
    echo "validate-plugins: $needed is missing" >&2
    exit 1
  fi
done
command -v lv2_validate >/dev/null || { echo "validate-plugins: lv2_validate (lv2-dev) is missing" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  echo "validate-plugins: needs a display (pluginval opens the editors); run it under xvfb-run" >&2
  exit 1
fi

rm -rf "$logs"
mkdir -p "$logs"
# The plug-in keeps its settings and trace in the user's folders: a home of the run's own.
home=$(mktemp -d /tmp/tessel-validators.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home
# The LV2 hosts find the schemas (/usr/lib/lv2) and the bundle (its parent folder).
lv2_path="$(dirname "$lv2"):/usr/lib/lv2"
uri=$(sed -n 's/^<\(http[^>#]*\)>$/\1/p' "$lv2/manifest.ttl" | head -n 1)

passed=0
failed=0
summary=()
# note <name> <ok 0|1> <what the validator counted>
note() {
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    summary+=("validators: $1: passed ($3)")
  else
    failed=$((failed + 1))
    summary+=("validators: $1: FAILED ($3; output in $logs/$4)")
  fi
}

# pluginval: its test groups, the tests that failed ("!!! Test N failed"), its verdict
# (SUCCESS or FAILURE) and exit code.
run_pluginval() {
  local format=$1 bundle=$2 log=$3
  local start=$SECONDS
  LV2_PATH=$lv2_path "$tools/pluginval" --strictness-level 10 \
    --output-dir "$logs" --validate "$bundle" >"$logs/$log" 2>&1
  local rc=$?
  local groups bad verdict
  groups=$(grep -c '^Starting tests in:' "$logs/$log")
  bad=$(grep -cE '^!!! Test [0-9]+ failed' "$logs/$log")
  verdict=$(grep -E '^(SUCCESS|FAILURE)$' "$logs/$log" | tail -n 1)
  note "pluginval $format (strictness 10)" "$rc" \
    "$groups test groups, $bad failed, ${verdict:-no verdict}, exit $rc, $((SECONDS - start)) s" "$log"
}
run_pluginval VST3 "$vst3" pluginval-vst3.log
run_pluginval LV2 "$lv2" pluginval-lv2.log

start=$SECONDS
"$tools/vst3-validator" -e "$vst3" >"$logs/vst3-validator.log" 2>&1
rc=$?
counted=$(grep -E 'Result: [0-9]+ tests passed, [0-9]+ tests failed' "$logs/vst3-validator.log" | tail -n 1 | sed 's/^[^R]*//')
note "vst3-validator -e" "$rc" "${counted:-no result line}, exit $rc, $((SECONDS - start)) s" vst3-validator.log

LV2_PATH=$lv2_path "$tools/lv2lint" -S all -I "$lv2/" "$uri" >"$logs/lv2lint.log" 2>&1
rc=$?
fails=$(grep -c '\[FAIL\]' "$logs/lv2lint.log")
warns=$(grep -c '\[WARN\]' "$logs/lv2lint.log")
notes=$(grep -c '\[NOTE\]' "$logs/lv2lint.log")
ok=0
[ "$fails" -eq 0 ] && [ "$rc" -eq 0 ] || ok=1
note "lv2lint" "$ok" "$fails FAIL, $warns WARN, $notes NOTE, exit $rc" lv2lint.log

lv2_validate "$lv2"/*.ttl >"$logs/lv2_validate.log" 2>&1
rc=$?
errors=$(grep -c '^error:' "$logs/lv2_validate.log")
ok=0
[ "$errors" -eq 0 ] && [ "$rc" -eq 0 ] || ok=1
note "lv2_validate" "$ok" "$errors errors, exit $rc" lv2_validate.log

for line in "${summary[@]}"; do
  echo "$line"
done
echo "validators: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
