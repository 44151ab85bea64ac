#!/usr/bin/env bash
# Rebuilds the first-run demo files from their committed sources with headless LibreOffice:
# 模拟成绩单.csv -> 模拟成绩单.xlsx and 通知单模板.fodt -> 通知单模板.docx.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
cd "$here"
# CSV filter options: comma, double quote, UTF-8 (76), from line 1.
soffice --headless -env:UserInstallation=file://"$profile" --infilter="CSV:44,34,76,1" \
  --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir "$here" 模拟成绩单.csv
soffice --headless -env:UserInstallation=file://"$profile" \
  --convert-to 'docx:MS Word 2007 XML' --outdir "$here" 通知单模板.fodt
