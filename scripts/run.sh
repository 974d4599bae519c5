#!/usr/bin/env bash
# Builds the system and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "No runnable deliverable is built yet: the plug-in, helper and bridge come with later work."
