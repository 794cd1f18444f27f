#!/usr/bin/env bash
# Makes the README's pictures from a real run of the demo: the surface in tmux at 120x40, one
# turn driven to the agent's approval dialog and then to its end, each screen captured with its
# colours (capture-pane -e), turned into HTML by aha and into PNG by headless Chromium.
#   scripts/screenshot.sh [BUILD]    (default: build; needs korvane-tui and korvane-demo-runtime)
# Writes docs/images/approval.png and docs/images/turn.png. Run it again after the look changes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out="$root/docs/images"

need=()
command -v aha >/dev/null || need+=(aha)
command -v chromium >/dev/null || need+=(chromium)
command -v tmux >/dev/null || need+=(tmux)
[ -e /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ] || need+=(fonts-dejavu-core)
if [ ${#need[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "Run: sudo apt-get install ${need[*]}" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/app" "$out"

tmux -S "$sock" -f /dev/null new-session -d -x 120 -y 40 -c "$work/app" \
  env KORVANE_RUNTIME_CMD="$build/korvane-demo-runtime" KORVANE_BOOT_SKIP=1 \
  KORVANE_PROBE_ADDRS=127.0.0.1:9 COLORTERM=truecolor TERM=xterm-256color HOME="$work" \
  "$build/korvane-tui"

wait_for() {  # TEXT: waits up to 20 s for TEXT on the screen
  for _ in $(seq 200); do
    tmux -S "$sock" capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "screenshot: \"$1\" never showed; the screen was:" >&2
  tmux -S "$sock" capture-pane -p >&2
  exit 1
}

shot() {  # NAME: the screen as docs/images/NAME.png
  tmux -S "$sock" capture-pane -p -e > "$work/$1.ans"
  {
    printf '<!DOCTYPE html><html><head><meta charset="utf-8"><style>'
    printf 'body{margin:0;background:#1a1e28}'
    printf 'pre{margin:12px;font:14px/16px "DejaVu Sans Mono",monospace;color:#c0caf5}'
    printf '</style></head><body><pre>'
    # Braille (the spinner) is not in the monospace font: its fallback glyph is held to one cell.
    aha -n < "$work/$1.ans" | python3 -c 'import re,sys; sys.stdout.write(re.sub("([\u2800-\u28ff])", r"<span style=\"display:inline-block;width:1ch\">\1</span>", sys.stdin.read()))'
    printf '</pre></body></html>'
  } > "$work/$1.html"
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/chromium" \
    --window-size=1036,664 --screenshot="$out/$1.png" "file://$work/$1.html" >/dev/null 2>&1
  echo "wrote docs/images/$1.png"
}

wait_for "Describe the outcome"
tmux -S "$sock" send-keys -l "Make LoadConfig report a missing file"
tmux -S "$sock" send-keys Enter
wait_for "APPROVE TOOL"
sleep 0.5
shot approval
tmux -S "$sock" send-keys y
wait_for "READY │ turns 1"
shot turn
