#!/usr/bin/env bash
# Sets up, builds (Release) and runs korvane-tui against the bundled demo runtime.
# --markdown (first argument): the demo runtime declares Markdown and writes its replies in it.
# --acp (first argument): instead, the project's scripted ACP agent (tests/acp/demo_agent.mjs,
#   Node on the protocol's SDK) runs through korvane-acp, in a scratch workspace; --login after
#   it makes the agent ask for a login first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runtime_args=""
acp=""
case "${1:-}" in
  --markdown)
    runtime_args=$'\x1f--markdown'
    shift
    ;;
  --acp)
    acp="node '$root/tests/acp/demo_agent.mjs'"
    shift
    if [ "${1:-}" = "--login" ]; then
      acp+=" --login"
      shift
    fi
    ;;
esac
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
export KORVANE_BOOT_SKIP="${KORVANE_BOOT_SKIP:-1}"
if [ -n "$acp" ]; then
  if [ ! -d "$root/tests/acp/node_modules/@agentclientprotocol/sdk" ]; then
    (cd "$root/tests/acp" && npm ci --no-audit --no-fund)
  fi
  workspace=$(mktemp -d "${TMPDIR:-/tmp}/korvane-acp-demo.XXXXXX")
  printf '# Notes\n\nThe demo agent adds a line here when you allow it.\n' >"$workspace/NOTES.md"
  echo "Scratch workspace: $workspace" >&2
  exec "$root/build-release/korvane-tui" -workspace "$workspace" -agent "$acp" "$@"
fi
export KORVANE_RUNTIME_CMD="${KORVANE_RUNTIME_CMD:-$root/build-release/korvane-demo-runtime$runtime_args}"
exec "$root/build-release/korvane-tui" "$@"
