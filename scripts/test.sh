#!/usr/bin/env bash
# Sets the machine up if needed, builds with ASan and UBSan, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=Debug -DTESVANE_SANITIZE=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$root/build-test"
ctest --output-on-failure -j "${TESVANE_TEST_JOBS:-4}" "$@"
