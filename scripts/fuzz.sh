#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 60) on a scratch copy of
# its seed corpus, so runs never grow the repository. Exits non-zero when any target crashed;
# the crashing inputs are kept in build-fuzz/crashes/<target>/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]       e.g. scripts/fuzz.sh 120 input style
# Needs clang 16 or newer (libstdc++'s <expected> does not compile with clang 14); as root it
# installs Debian's clang-16 when no suitable clang is found. CLANGXX picks another compiler.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

find_clang() {
  if [ -n "${CLANGXX:-}" ]; then echo "$CLANGXX"; return; fi
  for v in 19 18 17 16; do
    if command -v "clang++-$v" >/dev/null; then echo "clang++-$v"; return; fi
  done
  if command -v clang++ >/dev/null &&
     [ "$(clang++ -dumpversion | cut -d. -f1)" -ge 16 ] 2>/dev/null; then
    echo clang++
  fi
}
cxx=$(find_clang)
if [ -z "$cxx" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz.sh: needs clang 16 or newer; run: sudo apt-get install clang-16 libclang-rt-16-dev" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends clang-16 libclang-rt-16-dev
  cxx=clang++-16
fi
"$root/scripts/setup-deps.sh"

build=build-fuzz
echo "== build ($cxx)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=address,undefined -DKORVANE_TESTS=OFF \
  -DKORVANE_BENCH=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

failed=()
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  scratch="$build/corpus/$t"
  crashes="$build/crashes/$t"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$crashes"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$scratch/"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  echo "== $t for ${seconds}s"
  if "$exe" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$crashes/" "$scratch" >"$build/$t.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$t.log" | tail -2 || true
  else
    echo "!! $t crashed; see $build/$t.log and $crashes/" >&2
    grep -E 'ERROR|fuzz: |SUMMARY' "$build/$t.log" | head -5 >&2 || true
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== crashes in: ${failed[*]}" >&2
  exit 1
fi
echo "== no crashes"
