#!/usr/bin/env bash
# Every option korvane-tui's help lists is completed by each shell's completion file:
# tests/completions_test.sh PATH/TO/korvane-tui COMPLETIONS_DIR
set -euo pipefail
program=$1
dir=$2

# "  -agent command    run ..." and "  -h, -help    show ..." -> -agent, -h, -help
mapfile -t options < <("$program" -help 2>&1 | grep '^  -' | sed 's/   .*//' | tr ', ' '\n\n' | grep '^-')
[ ${#options[@]} -gt 0 ] || { echo "no options read from $program -help" >&2; exit 1; }

fail=0
missing() {
  echo "$1 does not complete $2" >&2
  fail=1
}

# bash: what the completion function offers for an empty word.
offered=$(
  # shellcheck disable=SC1091
  complete() { :; }
  source "$dir/korvane-tui.bash"
  COMP_WORDS=(korvane-tui "")
  COMP_CWORD=1
  _korvane_tui
  printf '%s\n' "${COMPREPLY[@]}"
)
for o in "${options[@]}"; do
  grep -qx -- "$o" <<<"$offered" || missing korvane-tui.bash "$o"
done

# zsh: each option is one of the brace-listed spellings of an _arguments entry.
for o in "${options[@]}"; do
  grep -qE -- "[{,]$o[,}]" "$dir/_korvane-tui" || missing _korvane-tui "$o"
done

# fish: one dash is -o NAME (old-style), a single letter -s NAME.
for o in "${options[@]}"; do
  name=${o#-}
  grep -qE -- "-[os] $name( |$)" "$dir/korvane-tui.fish" || missing korvane-tui.fish "$o"
done

# Where the shells are installed, the files parse.
if command -v zsh >/dev/null; then zsh -n "$dir/_korvane-tui" || fail=1; fi
if command -v fish >/dev/null; then fish -n "$dir/korvane-tui.fish" || fail=1; fi
bash -n "$dir/korvane-tui.bash" || fail=1
exit $fail
