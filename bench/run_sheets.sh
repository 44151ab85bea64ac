#!/usr/bin/env bash
# Spreadsheet loading benchmark: builds a 100,000-row x 20-column sheet (Chinese text and numbers)
# as csv, then xlsx, ods and xls with LibreOffice (xls holds at most 65,536 rows), loads each with
# our readers, then sets the xlsx load beside the time it takes only to inflate the same file's
# entries with zlib (interleaved pairs in the same run, medians; goal: at most 1.3 times that),
# and, when npm is there, reads the xlsx with SheetJS for the ratio to it.
# Usage: bench/run_sheets.sh [rows, default 100000] [pairs, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rows=${1:-100000}
pairs=${2:-5}
build="$root/build-bench"
data="$build/data"
mkdir -p "$data"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVANE_BUILD_BENCH=ON \
    -DTESVANE_BUILD_TESTS=OFF -DTESVANE_BUILD_HOST=OFF >/dev/null
cmake --build "$build" -j "${TESVANE_JOBS:-3}" --target bench_load_excel bench_inflate >/dev/null

csv="$data/big_$rows.csv"
if [ ! -s "$csv" ]; then
    awk -v rows="$rows" 'BEGIN {
        srand(7);
        split("张 王 李 赵 刘 陈 杨 黄 周 吴 徐 孙 马 朱 胡 郭 何 林 罗 高", family, " ");
        split("伟 芳 娜 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀 霞 平", given, " ");
        split("北京 上海 广州 深圳 杭州 南京 成都 武汉 西安 重庆", city, " ");
        split("语文 数学 英语 物理 化学 生物 历史 地理", subject, " ");
        printf "姓名,城市,科目";
        for (c = 4; c <= 20; c++) printf ",字段%d", c;
        printf "\n";
        for (r = 1; r < rows; r++) {
            printf "%s%s%s,%s,%s", family[int(rand()*20)+1], given[int(rand()*20)+1], given[int(rand()*20)+1],
                   city[int(rand()*10)+1], subject[int(rand()*8)+1];
            for (c = 4; c <= 20; c++) {
                if (c % 4 == 0) printf ",%d", int(rand() * 100000);
                else if (c % 4 == 1) printf ",%.2f", rand() * 1000;
                else if (c % 4 == 2) printf ",备注%d", int(rand() * 50000);
                else printf ",%s%s", city[int(rand()*10)+1], subject[int(rand()*8)+1];
            }
            printf "\n";
        }
    }' > "$csv"
fi
convert() {  # extension filter
    local out="$data/big_$rows.$1"
    if [ ! -s "$out" ]; then
        soffice --headless "-env:UserInstallation=file://$build/lo_profile" --infilter="CSV:44,34,76,1" \
            --convert-to "$2" --outdir "$data" "$csv" >/dev/null 2>&1
    fi
}
convert xlsx xlsx
convert ods ods
convert xls 'xls:MS Excel 97'
ls -l "$data"

echo "--- ours"
for ext in csv xlsx ods xls; do
    "$build/bench/bench_load_excel" "$data/big_$rows.$ext"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
xlsx="$data/big_$rows.xlsx"
echo "--- xlsx load against the inflate floor ($pairs interleaved pairs)"
: > "$build/floor.txt"
: > "$build/load.txt"
for ((i = 0; i < pairs; i++)); do
    "$build/bench/bench_inflate" "$xlsx" | tee -a /dev/stderr | awk '{ print $2 }' >> "$build/floor.txt"
    "$build/bench/bench_load_excel" "$xlsx" | tee -a /dev/stderr | awk '{ print $2 }' >> "$build/load.txt"
done 2>&1
floor=$(median < "$build/floor.txt")
load=$(median < "$build/load.txt")
awk -v l="$load" -v f="$floor" 'BEGIN { printf "xlsx median: load %.3f s, inflate only %.3f s, ratio %.2f (goal <= 1.30)\n", l, f, l / f }'
if command -v npm >/dev/null; then
    echo "--- SheetJS"
    mkdir -p "$build/sheetjs"
    cp "$root/bench/package.json" "$root/bench/package-lock.json" "$root/bench/sheetjs_read.js" "$build/sheetjs/" 2>/dev/null || true
    (cd "$build/sheetjs" && npm ci --silent --no-audit --no-fund >/dev/null 2>&1 || npm install --silent --no-audit --no-fund >/dev/null)
    sheetjs=$(node --max-old-space-size=4096 "$build/sheetjs/sheetjs_read.js" "$xlsx" | tee /dev/stderr | awk '{ print $2 }')
    awk -v s="$sheetjs" -v l="$load" 'BEGIN { printf "SheetJS %.3f s: %.1f times our median load\n", s, s / l }'
fi 2>&1
