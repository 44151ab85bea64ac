// Rules of the job the page follows: which events belong to it, whether a job the native side
// reports belongs to the loaded table, and the view of such a job rebuilt from its record.

import { rowFileName } from "./fileNames";
import { PAUSING_LINE, progressStatusLine, resetSentRows } from "./generation";
import { jobProgressEffect, printStartLine, STOPPING_LINE } from "./printing";
import {
  formatExt,
  GenerateDone,
  GenerateProgress,
  OutputFormat,
  PrintItem,
  PrintJobProgress,
  PrintResult,
  RowEntry,
} from "./types";

export type JobKind = "generate" | "print";

export interface GenerationBatch {
  template: string;
  outputDir: string;
  outputFormat: string;
  seqs: number[];
  rows: string[][];
}

export interface PrintBatch {
  printer: string;
  items: PrintItem[];
}

export interface JobRowState {
  seq: number;
  status: string;
  outputPath: string | null;
  message: string;
}

// What get_job_state answers: the job in progress, or one whose end no page has taken yet.
export interface JobRecord {
  id: number;
  kind: JobKind;
  running: boolean;
  batch: GenerationBatch | PrintBatch;
  rows: JobRowState[];
  progress: GenerateProgress | PrintJobProgress | null;
  result: GenerateDone | PrintResult | null;
  error: string | null;
  pausing: boolean;
  stopping: boolean;
}

export function isJobRecord(value: unknown): value is JobRecord {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Partial<JobRecord>;
  return typeof r.id === "number" && (r.kind === "generate" || r.kind === "print") && typeof r.batch === "object";
}

// get_job_state's answer: the job of each kind a page that loads must show or hand its end to.
export function jobsOf(answer: unknown): JobRecord[] {
  if (typeof answer !== "object" || answer === null) return [];
  const a = answer as Record<string, unknown>;
  return [a.generate, a.print].filter(isJobRecord);
}

// The job of each kind the page follows, so that another job's events never reach its rows.
// A job the page starts itself gets its id with its first event: the first id newer than every
// job the page has heard of.
export class JobFollow {
  private known = 0;
  private followed: Record<JobKind, number | "own" | null> = { generate: null, print: null };

  // The page has asked for a job of this kind; its id is not known yet.
  expectOwn(kind: JobKind): void {
    this.followed[kind] = "own";
  }

  // Follows no job of this kind: a start refused as already running began none.
  forget(kind: JobKind): void {
    this.followed[kind] = null;
  }

  follow(kind: JobKind, id: number): void {
    this.followed[kind] = id;
    this.heardOf(id);
  }

  heardOf(id: number): void {
    if (id > this.known) this.known = id;
  }

  // Whether the page has not heard of this job before.
  isNew(id: number): boolean {
    return id > this.known;
  }

  // The id of the followed job, when it is known.
  idOf(kind: JobKind): number | null {
    const f = this.followed[kind];
    return typeof f === "number" ? f : null;
  }

  // Whether an event of this kind with this job id is the followed job's (binding an own start's
  // id on its first event). An event without an id comes from no job this page can tell apart
  // and is taken as the followed one's.
  accepts(kind: JobKind, jobId: unknown): boolean {
    if (typeof jobId !== "number") return true;
    const f = this.followed[kind];
    if (f === "own" && jobId > this.known) {
      this.follow(kind, jobId);
      return true;
    }
    return f === jobId;
  }
}

function sameCells(a: string[] | undefined, b: string[] | undefined): boolean {
  if (!a || !b || a.length !== b.length) return false;
  return a.every((cell, i) => cell === b[i]);
}

function normalizedFormat(format: string): OutputFormat {
  const f = format.trim().toLowerCase();
  return f === "docx" || f === "word" ? "docx" : "pdf";
}

export interface LoadedBatch {
  templatePath: string;
  outputDir: string;
  outputFormat: OutputFormat;
  rows: RowEntry[];
}

function rowBySeq(rows: RowEntry[]): Map<number, RowEntry> {
  return new Map(rows.map((r) => [r.seq, r]));
}

// A generation belongs to the loaded table when it was started for this template, folder and
// format, and every row it was given is the table's row of that number with the same cells.
export function generationBelongs(batch: GenerationBatch, loaded: LoadedBatch): boolean {
  if (batch.template !== loaded.templatePath || batch.outputDir !== loaded.outputDir) return false;
  if (normalizedFormat(batch.outputFormat) !== loaded.outputFormat) return false;
  const bySeq = rowBySeq(loaded.rows);
  return batch.seqs.length === batch.rows.length && batch.seqs.every((seq, i) => sameCells(bySeq.get(seq)?.cells, batch.rows[i]));
}

function splitPath(path: string): { dir: string; name: string } {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? { dir: "", name: path } : { dir: path.slice(0, cut), name: path.slice(cut + 1) };
}

function withoutTrailingSeparator(dir: string): string {
  let end = dir.length;
  while (end > 1 && (dir[end - 1] === "/" || dir[end - 1] === "\\")) end -= 1;
  return dir.slice(0, end);
}

// A print run belongs to the loaded table when each of its files is the output file of the
// table's row of that number, in the output folder.
export function printBelongs(batch: PrintBatch, loaded: LoadedBatch): boolean {
  const bySeq = rowBySeq(loaded.rows);
  const dir = withoutTrailingSeparator(loaded.outputDir);
  const ext = formatExt(loaded.outputFormat);
  return batch.items.every((item) => {
    const row = bySeq.get(item.seq);
    const { dir: itemDir, name } = splitPath(item.path);
    return !!row && withoutTrailingSeparator(itemDir) === dir && name === rowFileName(row.seq, row.firstValue, ext);
  });
}

// The rows as the page that started the generation shows them now: the rows it sent start again
// as pending, then every row state the job has reported so far.
export function adoptGenerationRows(rows: RowEntry[], batch: GenerationBatch, states: JobRowState[]): RowEntry[] {
  const sent = new Set(batch.seqs);
  const next = resetSentRows(rows, rows.filter((r) => sent.has(r.seq)));
  const index = new Map(next.map((r, i) => [r.seq, i]));
  for (const state of states) {
    const i = index.get(state.seq);
    if (i === undefined) continue;
    const old = next[i];
    next[i] = { ...old, status: state.status, message: state.message, outputPath: state.outputPath ? state.outputPath : old.outputPath };
  }
  return next;
}

export function adoptedGenerationLine(job: JobRecord): string {
  if (job.pausing) return PAUSING_LINE;
  const progress = job.progress as GenerateProgress | null;
  if (progress) return progressStatusLine(progress);
  return `正在生成剩余的 ${(job.batch as GenerationBatch).seqs.length} 行…`;
}

// The print run's progress line, queue notice and counts as its own page shows them now.
export function adoptedPrintView(job: JobRecord): {
  statusLine: string;
  queueNotice: string;
  printProgress: { current: number; total: number };
} {
  const total = (job.batch as PrintBatch).items.length;
  const progress = job.progress as PrintJobProgress | null;
  if (!progress) {
    return { statusLine: job.stopping ? STOPPING_LINE : printStartLine(total), queueNotice: "", printProgress: { current: 0, total } };
  }
  const effect = jobProgressEffect(progress, job.stopping);
  return {
    statusLine: effect.statusLine ?? STOPPING_LINE,
    queueNotice: effect.queueNotice,
    printProgress: effect.progress ?? { current: progress.current, total: progress.total },
  };
}
