#!/usr/bin/env bash
# Sets the machine up if needed, builds the program and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESVANE_BUILD_TESTS=OFF
exec "$root/build/tesvane" "$@"
