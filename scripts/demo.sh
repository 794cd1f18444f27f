#!/usr/bin/env bash
# Sets up, builds (Release) and runs korvane-tui against the bundled demo runtime.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
export KORVANE_RUNTIME_CMD="${KORVANE_RUNTIME_CMD:-$root/build-release/korvane-demo-runtime}"
export KORVANE_BOOT_SKIP="${KORVANE_BOOT_SKIP:-1}"
exec "$root/build-release/korvane-tui" "$@"
