#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own: every library exports the
# repository root as its include directory, so an upward include would compile.
#   foundation < metering < display < helper, plugin, bridge/core
#   foundation < bridge/x11 < bridge/core (the X window system's mends, Linux only)
#   helper < plugin;  bridge/core < bridge/audiodevice, bridge/views < bridge/app
# Tests and benchmarks may also include the shared test support in testing/.
set -euo pipefail
cd "$(dirname "$0")/.."

# layer|the prefixes its files may include
rules=(
  "foundation|foundation"
  "metering|metering foundation"
  "display|display metering foundation"
  "helper|helper foundation"
  "plugin|plugin helper display metering foundation"
  "bridge/x11|bridge/x11 foundation"
  "bridge/core|bridge/core bridge/x11 display metering foundation"
  "bridge/audiodevice|bridge/audiodevice bridge/core bridge/x11 display metering foundation"
  "bridge/views|bridge/views bridge/core bridge/x11 display metering foundation"
  "bridge/app|bridge display metering foundation"
)
layers='foundation|metering|display|helper|plugin|bridge|testing'
violations=0
for rule in "${rules[@]}"; do
  layer=${rule%%|*}
  allowed="(${rule#*|})"
  allowed=${allowed// /|}
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$hit")
    [[ $target =~ ^$allowed/ ]] && continue
    [[ $target == testing/* && $file =~ /(tests|benchmarks)/ ]] && continue
    echo "$hit  <- $layer may not include $target"
    violations=$((violations + 1))
  done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($layers)/" "$layer" || true)
done
if [ "$violations" -gt 0 ]; then
  echo "check-layers: $violations include(s) reach up a layer" >&2
  exit 1
fi
echo "check-layers: every include stays in its layer or below"
