#!/usr/bin/env bash
# Times the xlsx load of one sheet in the layouts of bench/sheet_layouts.py (numbered, rows without
# numbers, cells numbered only, bare CR, a comment across a cut, UTF-16): none of them may cost
# much more than the numbered one, which is read in parts on several threads.
# Usage: bench/run_sheet_layouts.sh [rows, default 50000: the UTF-16 sheet stays under the 128 MB read whole] [runs, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rows=${1:-50000}
runs=${2:-3}
build="$root/build-bench"
data="$build/layouts_$rows"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVANE_BUILD_BENCH=ON \
    -DTESVANE_BUILD_TESTS=OFF -DTESVANE_BUILD_HOST=OFF >/dev/null
cmake --build "$build" -j "${TESVANE_JOBS:-3}" --target bench_load_excel >/dev/null
[ -s "$data/utf16.xlsx" ] || python3 "$root/bench/sheet_layouts.py" "$data" "$rows"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for layout in numbered rows_unnumbered cells_numbered_only bare_cr comment_across_cut utf16; do
    : > "$build/layout_times.txt"
    peak=0
    for ((i = 0; i < runs; i++)); do
        line=$("$build/bench/bench_load_excel" "$data/$layout.xlsx")
        echo "$line" | awk '{ print $2 }' >> "$build/layout_times.txt"
        peak=$(echo "$line" | awk -v p="$peak" '{ print ($4 > p) ? $4 : p }')
    done
    printf '%-22s median %6.3f s  peak %7.1f MB\n' "$layout" "$(median < "$build/layout_times.txt")" "$peak"
done
