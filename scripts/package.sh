#!/usr/bin/env bash
# Builds the Debian package of both programs, the demo runtime, the manual pages and the shell
# completions: scripts/package.sh [BUILD] (default build-release, the README's Release build).
# Prints the package's path: BUILD/korvane-tui_VERSION_ARCH.deb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-release}
shift $(($# > 0 ? 1 : 0))
cd "$root"
"$root/scripts/setup-deps.sh"
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF "$@" >&2
rm -f "$dir"/korvane-tui_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/korvane-tui_*.deb
