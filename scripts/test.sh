#!/usr/bin/env bash
# Sets up, builds and runs every test: all ctest labels on a normal build, the look-and-names
# check, the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and every fuzz target for KORVANE_FUZZ_SECONDS (default 60; 0 only replays
# the seeds). End-to-end tests run in a private network namespace (loopback only) when
# the machine allows one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup-deps.sh"

werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=$(nproc)

# Loopback only, whatever a test tries to reach.
export KORVANE_PROBE_ADDRS="${KORVANE_PROBE_ADDRS:-127.0.0.1:9}"
export KORVANE_AGENT_WS_URL="${KORVANE_AGENT_WS_URL:-ws://127.0.0.1:9/stream}"

# In CI a tree is removed once its stage has passed, so the whole run fits a small disk.
drop_tree() {
  [ -z "${CI:-}" ] || rm -rf "$@"
}

netns() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "$@"
  else
    "$@"
  fi
}

echo "== build (RelWithDebInfo)"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=$werror
echo "== the ACP test agent's packages (npm ci, pinned by tests/acp/package-lock.json)"
(cd tests/acp && npm ci --no-audit --no-fund --loglevel=error)
echo "== unit and e2e tests"
netns ctest --test-dir build --output-on-failure -j "$jobs"

echo "== look and names (clang-format, clang-tidy)"
scripts/lint.sh build
drop_tree build

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=address,undefined \
  -DKORVANE_BENCH=OFF -DKORVANE_WERROR=$werror
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  netns ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"
drop_tree build-asan

echo "== threaded tests under ThreadSanitizer"
# Only the threaded tests and the programs they start are built here.
tsan_targets=(korvane-demo-runtime)
for m in bridge process program recovery lock find_session subtree; do tsan_targets+=("unit_$m"); done
for p in tests/programs/*.cpp; do tsan_targets+=("$(basename "$p" .cpp)"); done
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=thread \
  -DKORVANE_BENCH=OFF -DKORVANE_WERROR=$werror >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  netns ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs" --no-tests=ignore
drop_tree build-tsan
echo "== the Release build the README installs, its Debian package and install"
# One Release tree serves the package, the install into a prefix and the warnings of -O3.
deb=$(scripts/package.sh build-release -DKORVANE_WERROR=$werror | tail -n 1)
prefix=$(mktemp -d)
cmake --install build-release --prefix "$prefix" >/dev/null
"$prefix/bin/korvane-tui" -version
test -x "$prefix/bin/korvane-demo-runtime"
"$prefix/bin/korvane-acp" -version
for f in bash-completion/completions/korvane-tui zsh/site-functions/_korvane-tui \
  fish/vendor_completions.d/korvane-tui.fish; do
  test -f "$prefix/share/$f" || { echo "not installed: share/$f" >&2; exit 1; }
done
for page in "$prefix"/share/man/man1/korvane-tui.1 "$prefix"/share/man/man1/korvane-acp.1; do
  MANWIDTH=80 man -l "$page" >/dev/null
  warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings" >&2; exit 1; }
done
page="$prefix/share/man/man1/korvane-tui.1"
# The README's settings table and the manual page must not drift apart.
for v in $(grep '^| `KORVANE_' README.md | grep -o 'KORVANE_[A-Z0-9_]*[A-Z0-9]' | sort -u); do
  grep -q "$v" "$page" || { echo "the manual page does not name $v" >&2; exit 1; }
done
# The package holds what the install does, under /usr, and runs from where it is unpacked.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
(cd "$prefix" && find . -type f | sort) >"$unpacked.want"
(cd "$unpacked/usr" && find . -type f | sort) >"$unpacked.got"
diff -u "$unpacked.want" "$unpacked.got"
"$unpacked/usr/bin/korvane-tui" -version
"$unpacked/usr/bin/korvane-acp" --help >/dev/null
dpkg-deb -f "$deb" Depends | grep -q libutf8proc || { echo "$deb: no Depends on its libraries" >&2; exit 1; }
echo "$deb"
rm -rf "$prefix" "$unpacked" "$unpacked.want" "$unpacked.got"
drop_tree build-release

echo "== fuzz targets"
scripts/fuzz.sh "${KORVANE_FUZZ_SECONDS:-60}"
echo "== all tests passed"
