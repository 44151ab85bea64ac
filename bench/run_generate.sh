#!/usr/bin/env bash
# Generation benchmark (not run in CI). The generation job against LibreOffice alone run as
# `xargs -P n -n 5` (n workers, five files per call: the job's own design with nothing else),
# on the same filled one-page notices, each parallel slot with its own warmed profile as the
# job's workers have. Runs are interleaved A B A B so that a busy machine weighs on both alike,
# and the ratio per n is the job's median over xargs's median (goal: at most 1.05).
# Also the native work before the first conversion for 10,000 rows of a 30 KB template.
# Usage: bench/run_generate.sh [rows, default 400]
#   CONCURRENCY="4 8 16" (default)   PAIRS=3 (default, at least 3)
#   BENCH_GENERATE=path              a bench_generate built elsewhere (an earlier commit, say)
#   COMPARE_WITH=path                another bench_generate whose job runs in every round too
#                                    (before/after figures under the same load), with its ratio
#   BASELINES=1                      also (a) one call for every file, (b) one call per file,
#                                    (d) n calls with an equal share each, once per n
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
work="$build/generate"
rows=${1:-400}
concurrency_list=${CONCURRENCY:-"4 8 16"}
pairs=${PAIRS:-3}
template="$root/tests/fixtures/generation/notice_template.docx"
soffice=${TESVANE_SOFFICE:-$(command -v soffice)}
[ "$pairs" -ge 3 ] || { echo "PAIRS must be at least 3" >&2; exit 2; }

if [ -n "${BENCH_GENERATE:-}" ]; then
    bench=$BENCH_GENERATE
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVANE_BUILD_BENCH=ON \
        -DTESVANE_BUILD_TESTS=OFF -DTESVANE_BUILD_HOST=OFF >/dev/null
    cmake --build "$build" -j "${TESVANE_JOBS:-3}" --target bench_generate >/dev/null
    bench="$build/bench/bench_generate"
fi
mkdir -p "$work"

"$bench" prepare 10000 30 "$work/prepare"

# soffice with the job's flags; $1 = profile folder, $2 = output folder, the rest are files.
# A script, not a function, so that xargs can run it.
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

# Wall seconds of a command, printed with three decimals.
seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l | xargs printf '%.3f'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

fill="$work/fill_$rows"
rm -rf "$fill"
"$bench" fill "$template" "$rows" "$fill"
files=("$fill"/fodt/*.fodt)
echo "== $rows rows, $pairs pairs per n ($(nproc) CPUs)"

# Every profile is warmed once, so that no run pays for a first start.
max_n=$(printf '%s\n' $concurrency_list | sort -n | tail -1)
for slot in $(seq 0 $((max_n - 1))); do
    [ -d "$work/profile_$slot" ] || "$convert" "$work/profile_$slot" "$work/warm" "${files[0]}" || true
done

# $1 = n; $2 = the bench_generate to run (default: ours).
run_job() {
    local program=${2:-$bench}
    rm -rf "$work/job/out_${rows}_$1"
    "$program" run "$template" "$rows" "$1" "$work/job" >"$work/job_$1.txt"
    grep -q " $rows done, 0 failed" "$work/job_$1.txt" || { cat "$work/job_$1.txt" >&2; return 1; }
}

run_xargs() {
    rm -rf "$work/out_xargs"
    printf '%s\0' "${files[@]}" | xargs -0 -P "$1" -n 5 --process-slot-var=SLOT "$slot_convert" "$work/out_xargs"
    local made
    made=$(find "$work/out_xargs" -name '*.pdf' | wc -l)
    [ "$made" -eq "$rows" ] || { echo "xargs made $made of $rows" >&2; return 1; }
}

summary=()
for n in $concurrency_list; do
    mkdir -p "$work/job"
    for slot in $(seq 0 $((n - 1))); do
        name=lo_profile; [ "$slot" -gt 0 ] && name="lo_profile_$slot"
        [ -d "$work/job/$name" ] || cp -r "$work/profile_$slot" "$work/job/$name"
    done
    run_job "$n"  # the template into the job's cache, outside the timing
    job_times=() xargs_times=() other_times=()
    for pair in $(seq 1 "$pairs"); do
        line=""
        if [ -n "${COMPARE_WITH:-}" ]; then
            c=$(seconds_of run_job "$n" "$COMPARE_WITH")
            other_times+=("$c")
            line=$(printf '   compared job %7.2f s' "$c")
        fi
        a=$(seconds_of run_job "$n")
        b=$(seconds_of run_xargs "$n")
        job_times+=("$a") xargs_times+=("$b")
        printf 'n=%-2s pair %d: job %7.2f s   xargs -P %s -n 5 %7.2f s%s\n' "$n" "$pair" "$a" "$n" "$b" "$line"
    done
    # The job's own trace of its last run: the time from a process's end to the next start on its worker.
    grep -h "idle between" "$work/job_$n.txt" | sed "s/^job:/n=$n  job's/" || true
    job_median=$(median "${job_times[@]}")
    xargs_median=$(median "${xargs_times[@]}")
    ratio=$(echo "$job_median / $xargs_median" | bc -l | xargs printf '%.2f')
    row=$(printf '| %s | %.1f s | %.1f s | %s |' "$n" "$job_median" "$xargs_median" "$ratio")
    if [ -n "${COMPARE_WITH:-}" ]; then
        other_median=$(median "${other_times[@]}")
        row+=$(printf ' %.1f s | %.2f |' "$other_median" "$(echo "$other_median / $xargs_median" | bc -l)")
    fi
    summary+=("$row")

    if [ "${BASELINES:-0}" = 1 ]; then
        for variant in "(b) one call per file:1" "(d) an equal share each:$(( (rows + n - 1) / n ))"; do
            per_call=${variant##*:}
            rm -rf "$work/out_baseline"
            secs=$(seconds_of bash -c 'printf "%s\0" "${@:4}" | xargs -0 -P "$1" -n "$3" --process-slot-var=SLOT "$2" "$0"' \
                "$work/out_baseline" "$n" "$slot_convert" "$per_call" "${files[@]}")
            printf 'n=%-2s %-28s %7.2f s\n' "$n" "${variant%%:*}" "$secs"
        done
    fi
done
if [ "${BASELINES:-0}" = 1 ]; then
    rm -rf "$work/out_baseline"
    printf '%-33s %7.2f s\n' "(a) one soffice call" "$(seconds_of "$convert" "$work/profile_0" "$work/out_baseline" "${files[@]}")"
fi

echo
if [ -n "${COMPARE_WITH:-}" ]; then
    echo "| n | job (median) | xargs -P n -n 5 (median) | ratio | compared job (median) | its ratio |"
    echo "| --- | --- | --- | --- | --- | --- |"
else
    echo "| n | job (median) | xargs -P n -n 5 (median) | ratio |"
    echo "| --- | --- | --- | --- |"
fi
printf '%s\n' "${summary[@]}"
