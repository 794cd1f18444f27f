#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints every figure beside its budget:
#   scripts/bench.sh            all figures
#   scripts/bench.sh --quick    fewer repetitions
# Figures are medians of repeated runs; on a shared machine, compare ratios and medians only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=ON -DKORVANE_BENCH=ON >/dev/null
reps=5
[ "${1:-}" = "--quick" ] && reps=3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for b in "$root"/build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  "$b" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
       --benchmark_format=json >"$out/$name.json" 2>"$out/$name.err" || {
    echo "benchmark $name failed:" >&2
    cat "$out/$name.err" >&2
    exit 1
  }
done
export KORVANE_BIN_DIR="$root/build-bench"
python3 "$root/bench/report.py" "$out"
