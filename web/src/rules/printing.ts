// Rules of the print block: printable items, the batch key, resume, tooltips and texts.

import { friendlyError } from "./errors";
import { Counters } from "./generation";
import { ExcelData, PrintItem, PrintJobProgress, PrintResult, PrinterInfo, RowEntry } from "./types";

export const DEFAULT_PRINTER_LABEL = "系统默认打印机";
export const STOPPING_LINE = "正在停止打印…";

// The status line of a run before its first step.
export function printStartLine(total: number): string {
  return `正在打印 0/${total}…`;
}

export function printableItems(rows: RowEntry[]): PrintItem[] {
  return rows
    .filter((r) => (r.status === "done" || r.status === "skipped") && !!r.outputPath)
    .map((r) => ({ seq: r.seq, path: r.outputPath as string }))
    .sort((a, b) => a.seq - b.seq);
}

export function printableRange(items: PrintItem[]): { first: number; last: number } {
  if (items.length === 0) return { first: 1, last: 1 };
  return { first: items[0].seq, last: items[items.length - 1].seq };
}

export function allGenerated(c: Counters): boolean {
  return c.total > 0 && c.pending === 0 && c.failed === 0;
}

export function itemsFrom(items: PrintItem[], start: number): PrintItem[] {
  return items.filter((i) => i.seq >= start);
}

export interface BatchInputs {
  outputDir: string;
  templatePath: string;
  excelPath: string;
  table: ExcelData | null;
  outputFormat: string;
}

export function printBatchKey(s: BatchInputs): string {
  const rows = s.table?.rows ?? [];
  const first = rows.length > 0 ? rows[0].join("") : "";
  return [s.outputDir, s.templatePath, s.excelPath, String(rows.length), first, s.outputFormat].join("|");
}

export function resumeStartRow(savedSeq: number, savedKey: string, batchKey: string): number {
  return savedKey !== "" && savedKey === batchKey && savedSeq > 0 ? savedSeq : 1;
}

const OFFLINE_WORDS = ["脱机", "离线", "暂停", "offline", "paused"];

export function offlineLooking(printers: PrinterInfo[], selected: string): boolean {
  if (selected === "") return false;
  return printers.some((p) => {
    if (p.name !== selected) return false;
    const status = (p.status ?? "").toLowerCase();
    return OFFLINE_WORDS.some((w) => status.includes(w));
  });
}

export function printerOptionLabel(p: PrinterInfo): string {
  return p.status ? `${p.name}（${p.status}）` : p.name;
}

export function printerDisplayName(printer: string): string {
  return printer || DEFAULT_PRINTER_LABEL;
}

// The saved printer when the list does not hold it: the box still shows where a print would go.
export function unlistedPrinter(printers: PrinterInfo[], selected: string): string | null {
  return selected === "" || printers.some((p) => p.name === selected) ? null : selected;
}

export function missingPrinterWarning(printers: PrinterInfo[], selected: string): string {
  if (selected === "" || printers.length === 0 || printers.some((p) => p.name === selected)) return "";
  return `已保存的打印机「${selected}」不在当前列表里，可能已被删除或改名，请重新选择。`;
}

export function clampStartRow(typed: unknown, first: number, last: number): number {
  const n = typeof typed === "number" ? typed : typeof typed === "string" && typed.trim() !== "" ? Number(typed) : NaN;
  if (!Number.isFinite(n)) return first;
  return Math.min(last, Math.max(first, Math.floor(n)));
}

export interface PrintView {
  printing: boolean;
  stopping: boolean;
  generating: boolean;
  counters: Counters;
  items: PrintItem[];
  startRow: number;
  printer: string;
  label: string;
}

export function printAllowed(v: PrintView): boolean {
  return !v.printing && !v.generating && allGenerated(v.counters) && itemsFrom(v.items, v.startRow).length > 0;
}

export function printTooltip(v: PrintView): string {
  const c = v.counters;
  if (v.printing) return "正在分批送打印；效果不满意可以点「停止打印」";
  if (v.generating) return "正在生成，等生成结束再打印";
  if (c.total === 0) return "还没有数据源";
  if (c.failed > 0) return `有 ${c.failed} 行没生成出 ${v.label}（生成失败），修好后重新生成再打印`;
  if (c.pending > 0) return `还有 ${c.pending} 行没生成，先把 ${v.label} 生成完再打印`;
  const from = itemsFrom(v.items, v.startRow);
  if (from.length > 0) {
    return `从第 ${v.startRow} 行起，共 ${from.length} 份，一次最多 5 份交给「${printerDisplayName(v.printer)}」（不弹打印对话框，队列积压会先等，可随时停止）`;
  }
  return `第 ${v.startRow} 行往后已经没有 ${v.label} 了`;
}

export function printStatusHint(v: PrintView): string {
  if (v.printing) return v.stopping ? "正在停止…" : "正在送…";
  if (!allGenerated(v.counters)) return v.counters.total > 0 ? `${v.label} 还没生成完` : `还没有可打印的 ${v.label}`;
  const from = itemsFrom(v.items, v.startRow);
  if (from.length === 0) return `第 ${v.startRow} 行往后没有 ${v.label} 了`;
  return `第 ${v.startRow}–${from[from.length - 1].seq} 行 · 共 ${from.length} 份`;
}

export function resultStatusLine(r: PrintResult): string {
  const parts = [`已送 ${r.printed} 份到「${r.printer}」`];
  if (r.stopped) parts.push("已停止");
  if (r.missing > 0) parts.push(`${r.missing} 份文件已不在`);
  if (r.failed > 0) parts.push(`${r.failed} 份没送出去`);
  return "打印：" + parts.join("，");
}

function notWithdrawnCount(r: PrintResult): number {
  return r.notWithdrawn?.count ?? 0;
}

// Jobs of the run still queued after a stop print once the printer can; the print block says so.
export function notWithdrawnText(r: PrintResult): string {
  const count = notWithdrawnCount(r);
  if (count <= 0) return "";
  return `打印机队列里还有 ${count} 份没能撤回：${friendlyError(r.notWithdrawn?.reason ?? "")}`;
}

export function resultNotice(r: PrintResult, label: string): string {
  let out = "";
  if (r.missing > 0) out += `${r.missing} 份 ${label} 已不在输出目录，没有打印。`;
  if (r.failed > 0) out += `${r.failed} 份没能送进打印机。`;
  if (r.message) out += friendlyError(r.message);
  return out;
}

// The saved resume after a run: a new (seq, key), or null to leave it alone.
export function resumeAfterRun(
  r: PrintResult,
  ctx: { startRow: number; lastPrintable: number; offline: boolean; batchKey: string },
): { seq: number; key: string } | null {
  if (r.stopped) {
    // An offline printer has printed nothing, so the run starts over, unless jobs the stop could
    // not withdraw will print once it is back: then the native row, which counts them, holds.
    const fromStart = ctx.offline && notWithdrawnCount(r) === 0;
    const seq = fromStart ? ctx.startRow : r.resumeSeq > 0 ? r.resumeSeq : ctx.startRow;
    return { seq, key: ctx.batchKey };
  }
  // A failed chunk must be printed again, even when a later chunk reached the end.
  if (r.failed > 0 && r.resumeSeq > 0) return { seq: r.resumeSeq, key: ctx.batchKey };
  if (r.lastSeq > 0) {
    if (r.lastSeq < ctx.lastPrintable) {
      return { seq: r.resumeSeq > 0 ? r.resumeSeq : r.lastSeq + 1, key: ctx.batchKey };
    }
    return { seq: 0, key: "" };
  }
  return null;
}

export function jobRowsText(p: Pick<PrintJobProgress, "seq" | "seqEnd">): string {
  return p.seqEnd > p.seq ? `第 ${p.seq}–${p.seqEnd} 行` : `第 ${p.seq} 行`;
}

export interface JobProgressEffect {
  queueNotice: string;
  statusLine: string | null;
  progress: { current: number; total: number } | null;
}

function queueNoticeText(queued: number, stalled: boolean, rows: string): string {
  return stalled
    ? `打印机队列里还压着 ${queued} 份没打完，而且半天没动静 —— 打印机可能离线或卡纸了。不想等就点「停止打印」。`
    : `打印机队列里还压着 ${queued} 份没打完（超过 5 份就先不送），等它排完再送 ${rows}…`;
}

// The longest notices a run can show: their room is kept for the whole run, so a notice coming or
// going between chunks moves nothing below it.
export const QUEUE_NOTICE_ROOM = [
  queueNoticeText(99999, true, ""),
  queueNoticeText(99999, false, jobRowsText({ seq: 99995, seqEnd: 99999 })),
];

export function jobProgressEffect(p: PrintJobProgress, stopping: boolean): JobProgressEffect {
  const rows = jobRowsText(p);
  if (p.phase === "waiting") {
    const notice = queueNoticeText(p.queued, p.stalled, rows);
    return { queueNotice: notice, statusLine: stopping ? null : `等打印机队列：还有 ${p.queued} 份没打完…`, progress: null };
  }
  const line =
    p.phase === "sending"
      ? `正在送 ${rows}（已送 ${p.current}/${p.total}）…`
      : `已送 ${rows}（${p.current}/${p.total}）…`;
  return { queueNotice: "", statusLine: stopping ? null : line, progress: { current: p.current, total: p.total } };
}
