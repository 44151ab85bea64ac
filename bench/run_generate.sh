#!/usr/bin/env bash
# Generation benchmark (not run in CI). For N rows of a one-page docx template and each concurrency
# n, the job's rows per second and peak memory, beside LibreOffice alone on the same filled files:
#   (a) one soffice call converting every file      (b) one call per file, n at a time
#   (c) xargs -P n -n 5: batches of five, n at a time (the bound the job should come within 10% of)
#   (d) n calls, each converting an equal share
# Each parallel slot gets its own profile folder, as the job's workers do. Also the native work
# before the first conversion for 10,000 rows of a 30 KB template.
# Usage: bench/run_generate.sh [rows ...] (default 200 1000); CONCURRENCY="1 4 8 16" by default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
work="$build/generate"
rows_list=${*:-"200 1000"}
concurrency_list=${CONCURRENCY:-"1 4 8 16"}
template="$root/tests/fixtures/generation/notice_template.docx"
soffice=${TESVANE_SOFFICE:-$(command -v soffice)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVANE_BUILD_BENCH=ON \
    -DTESVANE_BUILD_TESTS=OFF -DTESVANE_BUILD_HOST=OFF >/dev/null
cmake --build "$build" -j "${TESVANE_JOBS:-3}" --target bench_generate >/dev/null
bench="$build/bench/bench_generate"
mkdir -p "$work"

"$bench" prepare 10000 30 "$work/prepare"

# soffice with the job's flags; $1 = profile folder, $2 = output folder, the rest are files.
# A script, not a function, so that time(1) and xargs can run it.
convert="$work/lo_convert.sh"
cat > "$convert" <<SCRIPT
#!/usr/bin/env bash
profile=\$1 out=\$2
shift 2
exec "$soffice" --headless --nologo --norestore --nolockcheck --nodefault --nofirststartwizard \\
    "-env:UserInstallation=file://\$profile" --convert-to pdf --outdir "\$out" "\$@" >/dev/null 2>&1
SCRIPT
chmod +x "$convert"
# The same for xargs: the profile of the process slot xargs gives it ($SLOT); $1 = output folder.
slot_convert="$work/lo_slot_convert.sh"
cat > "$slot_convert" <<SCRIPT
#!/usr/bin/env bash
exec "$convert" "$work/profile_\$SLOT" "\$@"
SCRIPT
chmod +x "$slot_convert"

# Wall seconds and the peak RSS (MiB) of the largest process, for a command.
measure() {
    local label=$1
    shift
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$work/time.txt" "$@"
    end=$(date +%s.%N)
    local secs
    secs=$(echo "$end - $start" | bc -l)
    printf '%-44s %7.1f s %7.1f rows/s  peak %5d MiB\n' "$label" "$secs" "$(echo "$rows / $secs" | bc -l)" \
        "$(( $(cat "$work/time.txt") / 1024 ))"
}

for rows in $rows_list; do
    fill="$work/fill_$rows"
    rm -rf "$fill"
    "$bench" fill "$template" "$rows" "$fill"
    files=("$fill"/fodt/*.fodt)
    echo "== $rows rows"
    # Warm every profile once so no run pays for the first start.
    max_n=$(printf '%s\n' $concurrency_list | sort -n | tail -1)
    for slot in $(seq 0 $((max_n - 1))); do
        [ -d "$work/profile_$slot" ] || "$convert" "$work/profile_$slot" "$work/warm" "${files[0]}" || true
    done
    measure "(a) one soffice call" "$convert" "$work/profile_0" "$work/out_a" "${files[@]}"
    for n in $concurrency_list; do
        echo "-- concurrency $n"
        rm -rf "$work/job" "$work/out_b" "$work/out_c" "$work/out_d"
        mkdir -p "$work/job"
        for slot in $(seq 0 $((n - 1))); do
            name=lo_profile; [ "$slot" -gt 0 ] && name="lo_profile_$slot"
            [ -d "$work/job/$name" ] || cp -r "$work/profile_$slot" "$work/job/$name"
        done
        "$bench" run "$template" "$rows" "$n" "$work/job"
        measure "(b) one call per file, $n at a time" bash -c 'printf "%s\0" "${@:3}" | xargs -0 -P "$1" -n 1 --process-slot-var=SLOT "$2" "$0"' \
            "$work/out_b" "$n" "$slot_convert" "${files[@]}"
        measure "(c) xargs -P $n -n 5" bash -c 'printf "%s\0" "${@:3}" | xargs -0 -P "$1" -n 5 --process-slot-var=SLOT "$2" "$0"' \
            "$work/out_c" "$n" "$slot_convert" "${files[@]}"
        share=$(( (rows + n - 1) / n ))
        measure "(d) $n calls, an equal share each" bash -c 'printf "%s\0" "${@:4}" | xargs -0 -P "$1" -n "$3" --process-slot-var=SLOT "$2" "$0"' \
            "$work/out_d" "$n" "$slot_convert" "$share" "${files[@]}"
    done
done
