// Rules of the generation panel, the progress line and the row table.

import { rowFileName, stripExtension } from "./fileNames";
import {
  COLUMN_UNMAPPED,
  ExcelData,
  GenerateDone,
  GenerateProgress,
  RowEntry,
  VarMappingInput,
} from "./types";

export const STATUS_LABELS: Record<string, string> = {
  pending: "待生成",
  processing: "生成中",
  done: "已完成",
  skipped: "已跳过",
  failed: "失败",
};

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

// The status line while a pause waits for the files being made.
export const PAUSING_LINE = "正在暂停…（正在生成的那几个做完就停）";

export const CONCURRENCY_CHOICES = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16];

export interface Counters {
  total: number;
  pending: number;
  processing: number;
  done: number;
  skipped: number;
  failed: number;
}

export function countRows(rows: RowEntry[]): Counters {
  const c: Counters = { total: rows.length, pending: 0, processing: 0, done: 0, skipped: 0, failed: 0 };
  for (const r of rows) {
    if (r.status === "pending") c.pending += 1;
    else if (r.status === "processing") c.processing += 1;
    else if (r.status === "done") c.done += 1;
    else if (r.status === "skipped") c.skipped += 1;
    else if (r.status === "failed") c.failed += 1;
  }
  return c;
}

export interface StartInputs {
  generating: boolean;
  table: ExcelData | null;
  rows: RowEntry[];
  templatePath: string;
  mapping: VarMappingInput[];
}

export function startHint(s: StartInputs): string {
  if (s.generating) return "";
  if (!s.table) return "请先选择数据源表格";
  if (!s.templatePath) return "请先选择模板文件";
  if (s.mapping.length === 0) return "模板里没有识别到变量";
  const unmapped = s.mapping.filter((m) => m.columnIndex === COLUMN_UNMAPPED).length;
  if (unmapped > 0) return `还有 ${unmapped} 个变量没设置映射`;
  return "";
}

export function startAllowed(s: StartInputs): boolean {
  return (
    !s.generating &&
    !!s.table &&
    s.rows.length > 0 &&
    s.templatePath !== "" &&
    s.mapping.length > 0 &&
    s.mapping.every((m) => m.columnIndex !== COLUMN_UNMAPPED)
  );
}

export function startLabel(c: Counters): string {
  return c.pending > 0 && c.pending < c.total ? "继续生成" : "开始生成";
}

export function startTooltip(c: Counters): string {
  return c.pending < c.total ? "接着生成还没生成的行（已完成 / 已跳过的不再重复生成）" : "开始生成全部行";
}

// The rows a start sends: those not done or skipped, else all of them again.
export function rowsToSend(rows: RowEntry[]): { rows: RowEntry[]; remaining: boolean } {
  const open = rows.filter((r) => r.status !== "done" && r.status !== "skipped");
  return open.length > 0 ? { rows: open, remaining: true } : { rows, remaining: false };
}

export function startStatusLine(sent: { rows: readonly unknown[]; remaining: boolean }): string {
  return sent.remaining ? `正在生成剩余的 ${sent.rows.length} 行…` : "正在生成…";
}

export interface RequestInputs {
  templatePath: string;
  outputDir: string;
  mapping: VarMappingInput[];
  concurrency: number;
  overwrite: boolean;
  nameColumn: number;
  outputFormat: string;
}

export function buildGenerateRequest(s: RequestInputs, sent: RowEntry[]) {
  return {
    template: s.templatePath,
    outputDir: s.outputDir,
    rows: sent.map((r) => r.cells),
    seqs: sent.map((r) => r.seq),
    varMap: s.mapping.map((m) => ({ name: m.name, tokens: m.tokens, columnIndex: m.columnIndex })),
    concurrency: s.concurrency,
    overwrite: s.overwrite,
    nameColumn: s.nameColumn,
    outputFormat: s.outputFormat,
  };
}

// Every row a start sends begins again as pending, without an output file.
export function resetSentRows(rows: RowEntry[], sent: RowEntry[]): RowEntry[] {
  const seqs = new Set(sent.map((r) => r.seq));
  return rows.map((r) =>
    seqs.has(r.seq) ? { ...r, status: "pending", outputPath: null, message: "等待生成" } : r,
  );
}

// Index of the row with this seq; rows are numbered 1..n in order, so the lookup is direct.
export function rowIndexOf(rows: RowEntry[], seq: number): number {
  const i = seq - 1;
  if (i >= 0 && i < rows.length && rows[i].seq === seq) return i;
  return rows.findIndex((r) => r.seq === seq);
}

// Applies one "print-progress"; returns the same array when no row has that seq.
export function applyProgress(rows: RowEntry[], p: GenerateProgress): RowEntry[] {
  const i = rowIndexOf(rows, p.seq);
  if (i < 0) return rows;
  const old = rows[i];
  const next = rows.slice();
  next[i] = {
    ...old,
    status: p.status,
    message: p.message,
    outputPath: p.outputPath ? p.outputPath : old.outputPath,
  };
  return next;
}

export function progressStatusLine(p: GenerateProgress): string {
  return `生成中 ${p.current}/${p.total} · ${p.message}`;
}

export function settleProcessingRows(rows: RowEntry[], cancelled: boolean): RowEntry[] {
  const message = cancelled ? "已暂停，未生成" : "未处理";
  let changed = false;
  const next = rows.map((r) => {
    if (r.status !== "processing") return r;
    changed = true;
    return { ...r, status: "pending", message };
  });
  return changed ? next : rows;
}

// The status line after "print-done", and whether the run reported a result (click sound).
export function doneStatusLine(d: GenerateDone, hasRows: boolean): { line: string; result: boolean } {
  if (d.total === 0 && d.processed === 0 && d.failed === 0 && d.skipped === 0) {
    return { line: hasRows ? "生成结束（无成功记录）" : "就绪", result: false };
  }
  const skipped = d.skipped > 0 ? `，跳过 ${d.skipped}` : "";
  const line = d.cancelled
    ? `已暂停：完成 ${d.processed}，失败 ${d.failed}${skipped}，其余待生成（再点「开始生成」继续）`
    : `完成：成功 ${d.processed}，失败 ${d.failed}${skipped}`;
  return { line, result: true };
}

// The status line of a loaded table, also shown once a last run's summary speaks of files elsewhere.
export function loadedStatusLine(table: ExcelData | null): string {
  return table ? `已载入 ${table.total} 行 · 工作表「${table.sheet}」` : "就绪";
}

// After a change of format or output folder the rows' files belong to another batch: every row
// starts again as pending, and the silent output check marks those found in the new place.
export function resetRowOutputs(rows: RowEntry[]): RowEntry[] {
  return rows.map((r) => ({ ...r, status: "pending", outputPath: null, message: "未处理" }));
}

export function detectNames(rows: RowEntry[], ext: string): string[] {
  return rows.map((r) => stripExtension(rowFileName(r.seq, r.firstValue, ext)));
}

// Marks rows whose output exists; never unmarks and leaves running rows alone.
export function applyDetected(rows: RowEntry[], answers: unknown): { rows: RowEntry[]; count: number } {
  const list = Array.isArray(answers) ? answers : [];
  let count = 0;
  const next = rows.map((r, i) => {
    const path = list[i];
    if (typeof path !== "string" || path === "" || r.status === "processing") return r;
    count += 1;
    return { ...r, status: "done", outputPath: path, message: "已存在（之前生成过）" };
  });
  return { rows: count > 0 ? next : rows, count };
}

export function detectReport(count: number, label: string): string {
  return count > 0 ? `检测到 ${count} 个已完成的 ${label}，已标记（不会重复生成）` : `输出目录里没有已生成的 ${label}`;
}

// One decimal place, halves up.
export function percentOf(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.round((done / total) * 1000) / 10;
}

export function progressPercent(
  c: Counters,
  printing: boolean,
  print: { current: number; total: number } | null,
): number {
  if (printing && print) return percentOf(print.current, Math.max(1, print.total));
  return percentOf(c.done + c.failed + c.skipped, c.total);
}

export function rowCellsText(cells: string[]): { shown: string; tooltip: string } {
  return { shown: cells.filter((c) => c !== "").join(" · "), tooltip: cells.join(" · ") };
}

// What the row table says without rows: a loaded sheet may have nothing below its header.
export function emptyRowsText(table: ExcelData | null, label: string): string {
  if (table) return `工作表「${table.sheet}」里没有数据行，请检查表格内容或「表头行」设置`;
  return `选择数据源后，这里会列出每一行待生成的 ${label}`;
}
