#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS on a scratch copy of its seed corpus,
# so runs never grow the repository. SECONDS defaults to KORVANE_FUZZ_SECONDS, else 60; 0 only
# replays every seed once. As many targets run at once as there are cores. Exits non-zero when
# any target crashed and prints the path of each crashing input (kept in build-fuzz/crashes/).
#   scripts/fuzz.sh [SECONDS] [TARGET...]       e.g. scripts/fuzz.sh 120 input style
# Needs clang 16 or newer (libstdc++'s <expected> does not compile with clang 14); as root it
# installs Debian's clang-16 when no suitable clang is found. CLANGXX picks another compiler.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${KORVANE_FUZZ_SECONDS:-60}}
shift || true
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...] (SECONDS: a whole number, 0 replays the seeds)" >&2; exit 2 ;;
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
"$root/scripts/setup-deps.sh"
cxx=$(find_clang)
if [ -z "$cxx" ]; then
  echo "fuzz.sh: needs clang 16 or newer; run: sudo apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 1
fi

build=build-fuzz
echo "== build ($cxx)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=address,undefined -DKORVANE_TESTS=OFF \
  -DKORVANE_BENCH=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" _fuzz.cpp)")
  done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# One target: its log in $build/<target>.log, its verdict (ok / crashed) in $build/<target>.status.
run_one() {
  local t=$1 exe="$build/fuzz/fuzz_$1" scratch="$build/corpus/$1" crashes="$build/crashes/$1"
  rm -rf "$scratch" "$crashes"
  mkdir -p "$scratch" "$crashes"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$scratch/"
  local mode=(-runs=0)
  [ "$seconds" -gt 0 ] && mode=(-max_total_time="$seconds")
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  if "$exe" "${dict[@]}" "${mode[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$scratch" >"$build/$t.log" 2>&1; then
    echo ok >"$build/$t.status"
  else
    echo crashed >"$build/$t.status"
  fi
}

if [ "$seconds" -gt 0 ]; then
  echo "== ${#targets[@]} targets, ${seconds}s each, $(nproc) at a time"
else
  echo "== replaying the seeds of ${#targets[@]} targets"
fi
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait

failed=()
for t in "${targets[@]}"; do
  log="$build/$t.log"
  if [ "$(cat "$build/$t.status" 2>/dev/null)" = ok ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    echo "   $t: ${runs:-?} inputs, ${rate:-?}/s"
    continue
  fi
  failed+=("$t")
  echo "!! $t crashed (log: $log)" >&2
  grep -E '^==[0-9]+==ERROR|^SUMMARY|^[a-z_]+_fuzz: |^ +near: |^ +line: ' "$log" | head -6 >&2 || true
  found=0
  while read -r artifact; do
    echo "   reproducer: $artifact" >&2
    echo "   replay it:  $build/fuzz/fuzz_$t $artifact" >&2
    found=1
  done < <(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log")
  [ "$found" -eq 1 ] || echo "   no reproducer was written; see the log" >&2
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== crashes in: ${failed[*]}" >&2
  exit 1
fi
echo "== no crashes"
