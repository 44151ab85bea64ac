#!/usr/bin/env bash
# Builds the spreadsheet reader and template filling fuzz targets with clang (libFuzzer, ASan, UBSan),
# seeds each from the fixtures and runs them side by side. Usage: fuzz.sh [seconds per target, default 600] [targets...]
# Findings land in build-fuzz/findings/<target>/, logs in build-fuzz/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_csv fuzz_xlsx fuzz_ods fuzz_xls fuzz_xlsb fuzz_sheet_xml fuzz_fodt_fill)
build="$root/build-fuzz"
fixtures="$root/tests/fixtures"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESVANE_BUILD_FUZZ=ON -DTESVANE_BUILD_TESTS=OFF -DTESVANE_BUILD_HOST=OFF >/dev/null
cmake --build "$build" -j "${TESVANE_JOBS:-3}" --target "${targets[@]}"

seed() {  # target file...
    local dir="$build/corpus/$1"
    shift
    mkdir -p "$dir"
    for f in "$@"; do cp "$f" "$dir/"; done
}
prefixed() {  # target name prefix-byte files...: one seed of the prefix byte and the files joined by a separator
    local dir="$build/corpus/$1" name=$2 prefix=$3 separator=$4
    shift 4
    mkdir -p "$dir"
    {
        printf "$prefix"
        local first=1
        for f in "$@"; do
            [ $first -eq 1 ] || printf "$separator"
            first=0
            if [ -n "$f" ]; then cat "$f"; fi
        done
    } > "$dir/$name"
}
extract() {  # zip part → temporary file path (empty when missing)
    local out
    out=$(mktemp -p "$build/tmp")
    if unzip -p "$1" "$2" > "$out" 2>/dev/null; then echo "$out"; else echo ""; fi
}

rm -rf "$build/corpus" "$build/tmp"
mkdir -p "$build/tmp" "$build/findings" "$build/logs"
seed fuzz_csv "$fixtures"/csv/*.csv
seed fuzz_xls "$fixtures"/xls/*.xls
for f in "$fixtures"/xlsx/*.xlsx; do
    case $f in *zip_bomb*) continue ;; esac
    prefixed fuzz_xlsx "zip_$(basename "$f")" '\0' '' "$f"
    prefixed fuzz_xlsx "parts_$(basename "$f")" '\1' '\0' "$(extract "$f" xl/worksheets/sheet1.xml)" \
        "$(extract "$f" xl/sharedStrings.xml)" "$(extract "$f" xl/styles.xml)" "$(extract "$f" xl/workbook.xml)"
done
# Sheets of a few hundred rows (numbered, unnumbered, cells only numbered, with a comment), which
# the fuzz target reads in small parts.
rows_seed() {  # name row-attribute cell-attribute middle
    local name=$1 row_r=$2 cell_r=$3 middle=$4
    {
        printf '\1<?xml version="1.0"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>\n'
        for r in $(seq 1 300); do
            [ "$r" = 150 ] && printf '%s' "$middle"
            printf '<row%s><c%s t="inlineStr"><is><t>v%d</t></is></c><c%s t="s"><v>%d</v></c></row>\n' \
                "${row_r:+ r=\"$r\"}" "${cell_r:+ r=\"A$r\"}" "$r" "${cell_r:+ r=\"B$r\"}" $((r % 3))
        done
        printf '</sheetData></worksheet>\0<sst><si><t>a</t></si><si><r><t>b</t></r><rPh><t>x</t></rPh></si><si><t>c</t></si></sst>'
        printf '\0<styleSheet><cellXfs><xf numFmtId="0"/></cellXfs></styleSheet>'
    } > "$build/corpus/fuzz_xlsx/$name"
}
mkdir -p "$build/corpus/fuzz_xlsx"
rows_seed rows_numbered 1 1 ''
rows_seed rows_unnumbered '' '' ''
rows_seed cells_numbered '' 1 ''
rows_seed comment_in_middle 1 1 '<!-- <row r="1"><c r="A1"><v>9</v></c></row> -->'
for f in "$fixtures"/xlsx/cells.xlsx "$fixtures"/ods/cells.ods; do
    for part in xl/worksheets/sheet1.xml xl/sharedStrings.xml content.xml styles.xml; do
        x=$(extract "$f" "$part")
        [ -n "$x" ] && [ -s "$x" ] || continue
        for size in '\007' '\100' '\207' '\300'; do  # the last two with CR line ends
            prefixed fuzz_sheet_xml "$(basename "$f")_$(basename "$part")_$(printf %s "$size" | tr -d '\\')" "$size" '' "$x"
        done
    done
done
mkdir -p "$build/corpus/fuzz_sheet_xml"
printf '\207<a v="1\n2">x\ny\n<b>\n</b><![CDATA[\n]]>&#13;\n</a>\n' > "$build/corpus/fuzz_sheet_xml/line_ends"
for f in "$fixtures"/ods/*.ods; do
    prefixed fuzz_ods "zip_$(basename "$f")" '\0' '' "$f"
    prefixed fuzz_ods "parts_$(basename "$f")" '\1' '\0' "$(extract "$f" content.xml)" "$(extract "$f" styles.xml)"
done
for f in "$fixtures"/xlsb/*.xlsb; do
    prefixed fuzz_xlsb "zip_$(basename "$f")" '\0' '' "$f"
    prefixed fuzz_xlsb "parts_$(basename "$f")" '\1' '\377\376\375' "$(extract "$f" xl/worksheets/sheet1.bin)" \
        "$(extract "$f" xl/sharedStrings.bin)" "$(extract "$f" xl/styles.bin)" "$(extract "$f" xl/workbook.bin)"
done

# Template constructs: split and intact tokens, fields and properties, link targets, tracked
# changes, input fields, spaces around tokens; then values after NUL bytes.
fill_seeds="$build/corpus/fuzz_fodt_fill"
mkdir -p "$fill_seeds"
printf '<office:document><office:meta><meta:user-defined meta:name="e">{$a}</meta:user-defined></office:meta><office:body><office:text><text:p>头 {$a} 尾<text:span>{$名</text:span>}</text:p></office:text></office:body></office:document>\0 x \0\0{$a}' > "$fill_seeds/fields"
printf '<text:tracked-changes><text:changed-region text:id="d"><text:deletion/></text:changed-region></text:tracked-changes><text:p>{$<text:change-start text:change-id="d"/>X</text:p><text:p>Y<text:change-end text:change-id="d"/>b}</text:p>\0v\0\0w' > "$fill_seeds/tracked"
printf '<office:automatic-styles><style:style style:name="P2" style:family="paragraph" style:master-page-name="二"/></office:automatic-styles><text:tracked-changes><text:changed-region text:id="d"><text:deletion/></text:changed-region><text:changed-region text:id="e"><text:deletion/></text:changed-region></text:tracked-changes><table:table><table:table-row><table:table-cell><text:p>{$a<text:change-start text:change-id="d"/>x</text:p></table:table-cell><table:table-cell><text:p>y<text:change-end text:change-id="d"/>}</text:p></table:table-cell></table:table-row></table:table><text:section text:name="一"><text:p>a<text:change-start text:change-id="e"/>b</text:p></text:section><text:section text:name="二"><text:p text:style-name="P2">c<text:change-start text:change-id="d"/>d<text:change-end text:change-id="e"/>{$b<text:change-end text:change-id="d"/>}</text:p></text:section><text:list><text:list-item><text:p>{$名</text:p></text:list-item></text:list><text:p>}</text:p>\0v\0w\0x' > "$fill_seeds/tracked_shapes"
printf '<text:p><text:a xlink:href="?%%7B$a%%7D&amp;%%7b%%24b%%7d">{$a}</text:a><text:text-input>{$b}&#x0d;</text:text-input><text:user-defined>{$名}</text:user-defined></text:p>\0a b\0\n\0%%7B$b%%7D' > "$fill_seeds/links"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/findings/$t"
    "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=262144 \
        -artifact_prefix="$build/findings/$t/" -print_final_stats=1 "$build/corpus/$t" \
        > "$build/logs/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "${targets[$i]}: clean ($(grep -E 'stat::number_of_executed_units' "$build/logs/${targets[$i]}.log" | awk '{print $2}') runs)"
    else
        echo "${targets[$i]}: FOUND A FAULT, see $build/logs/${targets[$i]}.log"
        status=1
    fi
done
exit $status
