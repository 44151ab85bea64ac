// Column labels, the variable mapping, row name values and the data-source hints.

import { codePointLength, firstCodePoints, trimUnicode } from "./text";
import { parseMappingText } from "./settings";
import {
  COLUMN_SEQ,
  COLUMN_UNMAPPED,
  ExcelData,
  HEADER_ROW_AUTO,
  RowEntry,
  TemplateScan,
  VarMappingInput,
} from "./types";

const SAMPLE_CHARS = 14;

export function columnOptionLabels(table: ExcelData | null): string[] {
  if (!table) return [];
  return table.columnLabels.map((label, i) => {
    const sample = table.sampleRow[i] ?? "";
    if (sample === "") return label;
    const cut = codePointLength(sample) > SAMPLE_CHARS ? firstCodePoints(sample, SAMPLE_CHARS) + "…" : sample;
    return `${label} · ${cut}`;
  });
}

export function rebuildMapping(
  scan: TemplateScan | null,
  table: ExcelData | null,
  savedMappingText: string,
): VarMappingInput[] {
  const vars = scan?.vars ?? [];
  const saved = parseMappingText(savedMappingText);
  const headers = table && table.hasHeader ? table.headers.map(trimUnicode) : null;
  return vars.map((v) => {
    let columnIndex = COLUMN_UNMAPPED;
    const stored = saved?.get(v.name);
    if (stored !== undefined && stored !== COLUMN_UNMAPPED) {
      columnIndex = stored;
    } else if (headers) {
      const i = headers.indexOf(trimUnicode(v.name));
      if (i >= 0) columnIndex = i;
    }
    return { name: v.name, tokens: v.tokens, columnIndex };
  });
}

export function mappedCount(mapping: VarMappingInput[]): number {
  return mapping.filter((m) => m.columnIndex !== COLUMN_UNMAPPED).length;
}

export function nameValue(cells: string[], seq: number, nameColumn: number): string {
  if (nameColumn >= 0) return cells[nameColumn] ?? "";
  if (nameColumn === COLUMN_SEQ) return String(seq);
  return cells[0] ?? "";
}

export function buildRows(table: ExcelData, nameColumn: number): RowEntry[] {
  return table.rows.map((cells, i) => ({
    seq: i + 1,
    cells,
    firstValue: nameValue(cells, i + 1, nameColumn),
    status: "pending",
    outputPath: null,
    message: "等待生成",
  }));
}

export function headerHint(headerRow: number, table: ExcelData | null): string {
  if (headerRow === HEADER_ROW_AUTO) {
    const h = table?.headerRow ?? 0;
    return h >= 1 ? `已自动识别：第 ${h} 行是表头，数据从第 ${h + 1} 行开始` : "已自动识别：没有表头，所有行都当数据";
  }
  if (headerRow >= 1) return `第 ${headerRow} 行是表头，数据从第 ${headerRow + 1} 行开始`;
  return "无表头，所有行都当数据";
}

export function nameHint(nameColumn: number, table: ExcelData | null, ext: string): string {
  if (nameColumn === COLUMN_SEQ) return `用行号当名字：001_1.${ext}、002_2.${ext}…`;
  const label = table?.columnLabels[nameColumn];
  const column = label !== undefined ? label : `第 ${nameColumn + 1} 列`;
  return `文件名格式：001_${column}.${ext}`;
}

export function templateScanHint(scan: TemplateScan): string {
  const n = scan.vars.length;
  return n > 0 ? `模板识别到 ${n} 个变量` : "模板里没有找到变量（写法：{$变量名}）";
}
