#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing, and the
# tree-sitter grammars the build compiles in (npm ci in third_party/grammars, pinned by its
# package-lock.json; --ignore-scripts: nothing of Node runs, the build reads their C sources and
# queries). Idempotent. As root it runs apt-get; otherwise it prints the command to run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The grammars, once per lockfile: a copy of the lockfile installed marks what is there.
grammars() {
  local dir="$root/third_party/grammars"
  cmp -s "$dir/package-lock.json" "$dir/node_modules/.korvane-lock" 2>/dev/null && return 0
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$dir/node_modules/.korvane-lock"
}

packages=(
  build-essential cmake ninja-build pkg-config clang
  clang-16 libclang-rt-16-dev clang-tidy-16 clang-format-16
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libutf8proc-dev libmd4c-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tmux python3 iproute2 util-linux ccache
  man-db groff-base dpkg-dev
  libdtl-dev nodejs libtree-sitter-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  grammars
  exit 0
fi

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo ${cmd[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
"${cmd[@]}"
grammars
