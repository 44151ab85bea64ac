#!/usr/bin/env bash
# Configures and builds one build folder. Usage: build.sh DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
if [ -f "$root/web/package.json" ]; then
  bash "$root/scripts/build_web.sh"
fi
cmake -S "$root" -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "${TESVANE_JOBS:-$(nproc)}"
