#!/usr/bin/env bash
# Builds the benchmarks (Release, -O3) and measures every figure beside its budget:
#   scripts/bench.sh            all figures; rewrites the table at the top of docs/performance.md
#   scripts/bench.sh --quick    fewer repetitions; prints the table only
#   scripts/bench.sh --print    all figures; prints the table only
#   KORVANE_BENCH_BUILD=build scripts/bench.sh   measures an existing build folder of any type
#                               (configured with KORVANE_BENCH=ON) instead of build-bench
# Figures are medians of repeated runs; on a shared machine, compare ratios and medians only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reps=5
page="$root/docs/performance.md"
case "${1:-}" in
  --quick) reps=3 page= ;;
  --print) page= ;;
  "") ;;
  *) echo "usage: scripts/bench.sh [--quick|--print]" >&2; exit 2 ;;
esac
"$root/scripts/setup-deps.sh"
build=${KORVANE_BENCH_BUILD:-$root/build-bench}
build=$(cd "$root" && mkdir -p "$build" && cd "$build" && pwd)
if [ -z "${KORVANE_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=ON >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
# Only what the figures need: the three programs, the bench's ACP agent and the benchmark executables.
targets=(korvane-tui korvane-demo-runtime korvane-acp korvane-bench-acp-agent)
for src in "$root"/bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  targets+=("bench_${name%_bench}")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
began=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1 /proc/loadavg)
seconds=$SECONDS
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  "$b" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
       --benchmark_format=json >"$out/$name.json" 2>"$out/$name.err" || {
    echo "benchmark $name failed:" >&2
    cat "$out/$name.err" >&2
    exit 1
  }
done
export KORVANE_BIN_DIR="$build"
python3 "$root/bench/report.py" "$out" >"$out/table.md"
load_after=$(cut -d' ' -f1 /proc/loadavg)

commit=$(git -C "$root" rev-parse --short HEAD)
git -C "$root" diff --quiet HEAD -- src tools bench CMakeLists.txt cmake || commit="$commit with local changes"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
{
  echo "Measured by \`scripts/bench.sh\` on commit \`$commit\`, $began: $type build,"
  echo "$reps repetitions per micro-benchmark, medians; $(nproc) cores ($cpu), load average $load_before"
  echo "at the start and $load_after at the end, $(((SECONDS - seconds) / 60)) min for the measurements."
  echo
  cat "$out/table.md"
} >"$out/section.md"

if [ -z "$page" ]; then
  cat "$out/section.md"
  exit 0
fi
# The page keeps its hand-written text; only the part between the markers is replaced.
python3 - "$page" "$out/section.md" <<'EOF'
import sys
page, section = sys.argv[1], open(sys.argv[2]).read()
begin, end = "<!-- scripts/bench.sh writes from here -->", "<!-- to here -->"
text = open(page).read()
if begin not in text or end not in text:
    sys.exit("%s: the markers %s and %s are missing" % (page, begin, end))
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(page, "w").write(head + begin + "\n" + section.rstrip("\n") + "\n" + end + tail)
EOF
echo "docs/performance.md: table rewritten"
