// Taking the stored settings over into the page, and building the record the page saves.

import {
  AppSettings,
  COLUMN_SEQ,
  COLUMN_UNMAPPED,
  HEADER_ROW_AUTO,
  MAX_HEADER_ROW,
  OutputFormat,
  VarMappingInput,
} from "./types";

export interface PageSettings {
  templatePath: string;
  outputDir: string;
  excelPath: string;
  headerRow: number;
  concurrency: number;
  overwrite: boolean;
  nameColumn: number;
  outputFormat: OutputFormat;
  sumatraPath: string;
  printer: string;
  resumeSeq: number;
  resumeKey: string;
  savedMappingText: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

function floorNumber(v: unknown): number {
  return typeof v === "number" ? Math.floor(v) : NaN;
}

export function cleanHeaderRow(v: unknown): number {
  const n = floorNumber(v);
  if (Number.isFinite(n) && n >= 0) return Math.min(n, MAX_HEADER_ROW);
  return HEADER_ROW_AUTO;
}

// The header row the user picked: automatic stays, anything else becomes 0..50.
export function cleanChosenHeaderRow(v: number): number {
  if (v === HEADER_ROW_AUTO) return HEADER_ROW_AUTO;
  const n = Math.floor(v);
  return n > 0 ? Math.min(n, MAX_HEADER_ROW) : 0;
}

export function cleanNameColumn(v: unknown): number {
  const n = floorNumber(v);
  if (Number.isFinite(n) && (n >= 0 || n === COLUMN_SEQ)) return n;
  return 0;
}

export function cleanConcurrency(v: unknown): number {
  const n = floorNumber(v);
  return Number.isFinite(n) && n > 0 ? n : 5;
}

export function cleanSettings(raw: Partial<Record<keyof AppSettings, unknown>> | null | undefined): PageSettings {
  const s = raw ?? {};
  const seq = floorNumber(s.printResumeSeq);
  return {
    templatePath: text(s.templatePath),
    outputDir: text(s.outputDir),
    excelPath: text(s.excelPath),
    headerRow: cleanHeaderRow(s.headerRow),
    concurrency: cleanConcurrency(s.concurrency),
    overwrite: s.overwrite !== false,
    nameColumn: cleanNameColumn(s.nameColumn),
    outputFormat: s.outputFormat === "docx" ? "docx" : "pdf",
    sumatraPath: text(s.sumatraPath),
    printer: text(s.printer),
    resumeSeq: Number.isFinite(seq) ? Math.max(0, seq) : 0,
    resumeKey: text(s.printResumeKey),
    savedMappingText: text(s.mappingJson),
  };
}

export function mappingText(mapping: VarMappingInput[]): string {
  return JSON.stringify(mapping.map((m) => ({ name: m.name, columnIndex: m.columnIndex })));
}

// The saved mapping as name → column; null when the text cannot be read.
export function parseMappingText(textValue: string): Map<string, number> | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(textValue === "" ? "[]" : textValue);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  const out = new Map<string, number>();
  for (const el of parsed) {
    if (!el || typeof el !== "object" || typeof (el as { name?: unknown }).name !== "string") continue;
    const { name, columnIndex } = el as { name: string; columnIndex?: unknown };
    const valid = typeof columnIndex === "number" && Number.isFinite(columnIndex) && columnIndex !== -1;
    out.set(name, valid ? (columnIndex as number) : COLUMN_UNMAPPED);
  }
  return out;
}

export interface SettingsSource {
  templatePath: string;
  outputDir: string;
  excelPath: string;
  headerRow: number;
  mapping: VarMappingInput[];
  concurrency: number;
  overwrite: boolean;
  nameColumn: number;
  outputFormat: OutputFormat;
  printer: string;
  resumeSeq: number;
  resumeKey: string;
  sumatraPath: string;
}

export function buildAppSettings(s: SettingsSource): AppSettings {
  return {
    templatePath: s.templatePath,
    outputDir: s.outputDir,
    excelPath: s.excelPath,
    headerRow: s.headerRow,
    mappingJson: mappingText(s.mapping),
    concurrency: s.concurrency,
    overwrite: s.overwrite,
    nameColumn: s.nameColumn,
    outputFormat: s.outputFormat,
    printer: s.printer,
    printResumeSeq: s.resumeSeq,
    printResumeKey: s.resumeKey,
    sumatraPath: s.sumatraPath,
  };
}

// The settings a user chooses on the page; the saved mapping text is only ever read.
export const CHOSEN_SETTINGS = [
  "templatePath",
  "outputDir",
  "excelPath",
  "headerRow",
  "concurrency",
  "overwrite",
  "nameColumn",
  "outputFormat",
  "sumatraPath",
  "printer",
  "resumeSeq",
  "resumeKey",
] as const satisfies readonly (keyof PageSettings)[];
export type ChosenSetting = (typeof CHOSEN_SETTINGS)[number];

export function chosenIn(patch: object): ChosenSetting[] {
  return CHOSEN_SETTINGS.filter((k) => k in patch);
}

// The stored record read late: the session's own choices stay, everything else comes from the store.
// The mapping the user set by hand in the session, if any, goes after the stored one, so it wins.
export function mergeStoredSettings(
  stored: PageSettings,
  session: PageSettings,
  own: ReadonlySet<ChosenSetting>,
  handMapping: VarMappingInput[] | null,
): PageSettings {
  const merged: PageSettings = { ...stored };
  for (const k of own) (merged as unknown as Record<string, unknown>)[k] = session[k];
  if (handMapping) {
    const storedEntries = storedMappingEntries(stored.savedMappingText);
    merged.savedMappingText = JSON.stringify([...storedEntries, ...JSON.parse(mappingText(handMapping))]);
  }
  return merged;
}

function storedMappingEntries(textValue: string): unknown[] {
  try {
    const parsed: unknown = JSON.parse(textValue === "" ? "[]" : textValue);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

// A choice made while the stored settings cannot be read is not stored: saving it would write the
// page's defaults over every other stored setting.
export function unreadSaveText(readError: string): string {
  return `设置没有保存：读取设置失败：${readError}`;
}

export function failedSaveText(message: string): string {
  return `保存设置失败：${message}`;
}
