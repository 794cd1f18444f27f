#!/usr/bin/env bash
# Checks the tree's look and names: the layers include only what they may, clang-format must
# leave every source unchanged, and clang-tidy's naming check must pass over src/ and tools/. Needs a configured build folder
# (its compile_commands.json); the first argument names it (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}
tidy=${CLANG_TIDY:-clang-tidy-16}
format=${CLANG_FORMAT:-clang-format-16}

echo "-- layers"
# base (header-only, the UTF-8 decoder) is a leaf every layer may include: it includes nothing of
# the tree. The terminal layer knows nothing of the surface: nothing under src/tui includes core or ui;
# korvane-acp (src/acp) uses core and nothing of ui or tui; json stays inside core's protocol
# sources, the prompt history file and src/acp.
layer_faults=$( (git grep -nE '#include "(core|ui|tui|acp)/' -- src/base || true;
                 git grep -nE '#include "(core|ui)/' -- src/tui || true;
                 git grep -nE '#include "(ui|tui)/' -- src/acp || true;
                 git grep -n 'nlohmann/json' -- src ':!src/core/protocol*.cpp' ':!src/core/history_file.cpp' \
                   ':!src/acp' || true) )
# core knows nothing of the screen: it includes neither tui nor ui.
layer_faults+=$'\n'$(git grep -nE '#include "(tui|ui)/' -- src/core || true)
# Inside ui each folder includes only the folders its row names, and neither the rows nor the
# includes hold a folder cycle. A feature folder takes the parts it changes from the model's
# calls in session/ and never includes session/, input/, screen/ or startup/. Only the dispatch
# folders (session/, input/, screen/, startup/ and actions/, whose handlers run the model's)
# include session/; the action table's data is keymap/'s, which the overlays' help reads. The
# include graph below holds every include.
ui_rules='
base: text theme
theme:
text: theme
syntax: base text theme
transcript: base syntax text theme
find: base text theme transcript
composer: base text theme transcript
history: base composer find text theme
mention: base composer text theme
keymap:
actions: base keymap session text theme
overlays: base keymap text theme transcript
recovery: base text theme
session: base composer find history mention overlays recovery syntax text theme transcript
input: actions base keymap session text theme
screen: actions base keymap recovery session startup text theme
startup: base session
'
ui_scan=$(git grep -nE '^#include "ui/[a-z_]+/' -- 'src/ui/*' | awk -v rules="$ui_rules" '
  BEGIN {
    n = split(rules, lines, "\n")
    for (i = 1; i <= n; i++) {
      if (split(lines[i], kv, ":") < 2) continue
      known[kv[1]] = 1
      m = split(kv[2], names, " ")
      for (j = 1; j <= m; j++) allow[kv[1] "/" names[j]] = 1
    }
  }
  {
    split($0, at, ":"); split(at[1], path, "/")
    from = path[3]
    match($0, /"ui\/[a-z_]+\//); to = substr($0, RSTART + 4, RLENGTH - 5)
    if (from == to) next
    print "edge " from " " to
    if (!(from in known)) { print "fault " at[1] ": folder src/ui/" from " has no row in lint.sh'"'"'s ui_rules"; next }
    if (!((from "/" to) in allow)) print "fault " $0 "   (" from " may not include " to ")"
  }')
layer_faults+=$'\n'$(sed -n 's/^fault //p' <<<"$ui_scan")
# A folder cycle, in the rows or in the includes themselves: tsort names the folders on it.
ui_edges=$(awk -F: 'NF == 2 { n = split($2, to, " "); for (j = 1; j <= n; j++) print $1, to[j] }' <<<"$ui_rules")
if ! cycle=$(tsort <<<"$ui_edges" 2>&1 >/dev/null) || [ -n "$cycle" ]; then
  layer_faults+=$'\n'"lint.sh's ui_rules hold a cycle: $cycle"
fi
ui_includes=$(sed -n 's/^edge //p' <<<"$ui_scan" | sort -u)
if ! cycle=$(tsort <<<"$ui_includes" 2>&1 >/dev/null) || [ -n "$cycle" ]; then
  layer_faults+=$'\n'"the includes inside src/ui hold a folder cycle: $cycle"
fi
layer_faults=$(grep -v '^$' <<<"$layer_faults" || true)
if [ -n "$layer_faults" ]; then
  echo "$layer_faults" >&2
  echo "lint: an include crosses a layer (see above)" >&2
  exit 1
fi

echo "-- file sizes"
# A source file holds one job: none under src/, tests/unit or tools/ grows past 800 lines. Two
# test files were longer when the rule came; they are left alone until someone splits them.
too_long=$(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/unit/*.cpp' 'tests/unit/*.h' 'tools/*.cpp' 'tools/*.h' \
             ':!tests/unit/bridge_test.cpp' ':!tests/unit/renderer_test.cpp' |
             xargs wc -l | awk '$2 != "total" && $1 > 800 {print $2 ": " $1 " lines"}')
if [ -n "$too_long" ]; then
  echo "$too_long" >&2
  echo "lint: a source file is over 800 lines; split it by job (see above)" >&2
  exit 1
fi

echo "-- clang-format"
git ls-files '*.cpp' '*.h' | xargs "$format" --dry-run --Werror

echo "-- clang-tidy (naming)"
# The build uses g++; clang reads the same commands as C++2b, with the concepts level
# libstdc++ 12 needs for <expected>.
python3 - "$build/compile_commands.json" "$root" > "$build/lint-files.txt" <<'PY'
import json, sys
root = sys.argv[2]
for e in json.load(open(sys.argv[1])):
    f = e['file']
    if f.startswith(root + '/src/') or f.startswith(root + '/tools/'):
        print(f)
PY
log=$(mktemp -d)
status=0
xargs -P "$(nproc)" -I{} sh -c '
  out="$1/$(echo "$2" | tr / _).log"
  "$3" -p "$4" --quiet --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
    --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-unknown-warning-option "$2" >"$out" 2>&1 || echo "$2" >>"$1/failed"
' sh "$log" {} "$tidy" "$build" < "$build/lint-files.txt"
if [ -s "$log/failed" ]; then
  for f in $(cat "$log/failed"); do cat "$log/$(echo "$f" | tr / _).log"; done | grep -E "error:" | sort -u >&2
  status=1
fi
rm -rf "$log"
[ $status -eq 0 ] && echo "-- names and format: clean"
exit $status
