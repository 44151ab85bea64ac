// Rules of the job the page follows: which events belong to it, whether a job the native side
// reports belongs to the loaded table, and the view of such a job rebuilt from its record.

import { rowFileName } from "./fileNames";
import { PAUSING_LINE, progressStatusLine, resetSentRows, rowsToSend, startStatusLine } from "./generation";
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
  // The number of the job's last event the record holds (events carry theirs as `eventNo`).
  eventNo?: number;
}

// What get_job_state answers for waitEnd: the job's end alone.
export interface JobEnd {
  id: number;
  kind: JobKind;
  running: boolean;
  result: GenerateDone | PrintResult | null;
  error: string | null;
}

export function isJobEnd(value: unknown): value is JobEnd {
  if (typeof value !== "object" || value === null) return false;
  const e = value as Partial<JobEnd>;
  return typeof e.id === "number" && (e.kind === "generate" || e.kind === "print");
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

// An event as the page got it, with the kind of job it belongs to.
export interface JobEvent {
  kind: JobKind;
  name: string;
  payload: { jobId?: unknown; eventNo?: unknown };
}

// The job of each kind the page follows, so that another job's events never reach its rows.
// A job the page starts itself gets its id with its first event: the first id newer than every
// job the page has heard of. A job taken up from its record starts after the record's last event;
// the events of jobs not followed that come while the page asks which jobs run are kept, so the
// answer's jobs get those their records lack.
export class JobFollow {
  private known = 0;
  private followed: Record<JobKind, number | "own" | null> = { generate: null, print: null };
  private covered: Record<JobKind, number> = { generate: 0, print: 0 };
  private asking = 0;
  private held: JobEvent[] = [];

  // The page has asked for a job of this kind; its id is not known yet.
  expectOwn(kind: JobKind): void {
    this.followed[kind] = "own";
    this.covered[kind] = 0;
  }

  // Follows no job of this kind: a start refused as already running began none.
  forget(kind: JobKind): void {
    this.followed[kind] = null;
  }

  // `covered`: the number of the job's last event already shown (its record's).
  follow(kind: JobKind, id: number, covered = 0): void {
    this.followed[kind] = id;
    this.covered[kind] = covered;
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

  // Whether the page applies the event now: the followed job's, past what its record held. Another
  // job's event that comes while the page asks is kept for the answer.
  take(event: JobEvent): boolean {
    if (this.accepts(event.kind, event.payload.jobId)) return !this.recorded(event);
    if (this.asking > 0) this.held.push(event);
    return false;
  }

  // Whether the followed job's record already held this event.
  private recorded(event: JobEvent): boolean {
    const n = event.payload.eventNo;
    return typeof n === "number" && n <= this.covered[event.kind];
  }

  // The page asks the native side which jobs run.
  asked(): void {
    this.asking += 1;
  }

  // The answer has been taken up: the kept events of the jobs followed now, in the order they came,
  // to apply again; once no question is out, the others are dropped.
  answered(): JobEvent[] {
    this.asking = Math.max(0, this.asking - 1);
    const mine = (e: JobEvent) => typeof e.payload.jobId === "number" && e.payload.jobId === this.idOf(e.kind);
    const replay = this.held.filter((e) => mine(e) && !this.recorded(e));
    this.held = this.asking > 0 ? this.held.filter((e) => !mine(e)) : [];
    return replay;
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

// `rows`: the table's rows as this page found them, when the job is for this table. Before the
// job's first event the line is its start's: every row sent again when none was left to make.
export function adoptedGenerationLine(job: JobRecord, rows: RowEntry[] | null): string {
  if (job.pausing) return PAUSING_LINE;
  const progress = job.progress as GenerateProgress | null;
  if (progress) return progressStatusLine(progress);
  const seqs = (job.batch as GenerationBatch).seqs;
  const sentAgain = rows !== null && seqs.length === rows.length && !rowsToSend(rows).remaining;
  return startStatusLine({ rows: seqs, remaining: !sentAgain });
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
