#!/usr/bin/env bash
# Sets up, builds (Release) and runs korvane-tui against the bundled demo runtime.
# --markdown (first argument): the demo runtime declares Markdown and writes its replies in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runtime_args=""
if [ "${1:-}" = "--markdown" ]; then
  runtime_args=$'\x1f--markdown'
  shift
fi
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
export KORVANE_RUNTIME_CMD="${KORVANE_RUNTIME_CMD:-$root/build-release/korvane-demo-runtime$runtime_args}"
export KORVANE_BOOT_SKIP="${KORVANE_BOOT_SKIP:-1}"
exec "$root/build-release/korvane-tui" "$@"
