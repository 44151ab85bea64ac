// Records exchanged with the native side, as the commands send and take them.

export interface AppSettings {
  templatePath: string;
  outputDir: string;
  excelPath: string;
  headerRow: number;
  mappingJson: string;
  concurrency: number;
  overwrite: boolean;
  nameColumn: number;
  outputFormat: string;
  printer: string;
  printResumeSeq: number;
  printResumeKey: string;
  sumatraPath: string;
}

export interface ExcelData {
  sheet: string;
  hasHeader: boolean;
  headerRow: number;
  headers: string[];
  rows: string[][];
  total: number;
  columnLabels: string[];
  sampleRow: string[];
}

export interface TemplateVar {
  name: string;
  tokens: string[];
}

export interface TemplateScan {
  path: string;
  vars: TemplateVar[];
  text: string;
}

export interface VarMappingInput {
  name: string;
  tokens: string[];
  columnIndex: number;
}

export interface GenerateProgress {
  seq: number;
  status: string;
  outputPath: string | null;
  message: string;
  current: number;
  total: number;
  overallProgress: number;
  jobId?: number;
}

export interface GenerateDone {
  processed: number;
  failed: number;
  skipped: number;
  total: number;
  cancelled: boolean;
  outputDir: string;
  message: string;
  jobId?: number;
}

export interface PrintItem {
  seq: number;
  path: string;
}

export interface PrinterInfo {
  name: string;
  isDefault: boolean;
  status: string;
}

export interface PrintResult {
  printer: string;
  total: number;
  printed: number;
  missing: number;
  failed: number;
  stopped: boolean;
  lastSeq: number;
  resumeSeq: number;
  message: string;
  // This run's jobs a stop could not withdraw from the queue (they may still print), and why.
  notWithdrawn?: { count: number; reason: string };
}

export interface PrintJobProgress {
  seq: number;
  seqEnd: number;
  phase: string;
  ok: boolean;
  current: number;
  total: number;
  queued: number;
  stalled: boolean;
  jobId?: number;
}

export interface EngineStatus {
  name: string;
  path: string;
}

export type RowStatus = "pending" | "processing" | "done" | "skipped" | "failed";

// One line of the row table.
export interface RowEntry {
  seq: number;
  cells: string[];
  firstValue: string;
  status: string;
  outputPath: string | null;
  message: string;
}

export type OutputFormat = "pdf" | "docx";

export const HEADER_ROW_AUTO = -1;
export const MAX_HEADER_ROW = 50;
export const COLUMN_UNMAPPED = -2;
export const COLUMN_SEQ = -3;

export function formatExt(format: OutputFormat): string {
  return format === "docx" ? "docx" : "pdf";
}

export function formatLabel(format: OutputFormat): string {
  return format === "docx" ? "Word" : "PDF";
}
