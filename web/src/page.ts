// The page's state and every flow that changes it; the view only reads the state and calls these.

import * as bridge from "./bridge";
import type { UpdateInfo } from "./bridge";
import { errorText, friendlyError } from "./rules/errors";
import {
  applyDetected,
  applyProgress,
  buildGenerateRequest,
  countRows,
  Counters,
  detectNames,
  detectReport,
  doneStatusLine,
  loadedStatusLine,
  PAUSING_LINE,
  progressStatusLine,
  resetRowOutputs,
  resetSentRows,
  rowsToSend,
  settleProcessingRows,
  startStatusLine,
} from "./rules/generation";
import {
  adoptedGenerationLine,
  adoptedPrintView,
  adoptGenerationRows,
  generationBelongs,
  GenerationBatch,
  isJobEnd,
  JobEnd,
  JobEvent,
  JobFollow,
  JobKind,
  JobRecord,
  jobsOf,
  LoadedBatch,
  PrintBatch,
  printBelongs,
} from "./rules/jobs";
import { buildRows, nameValue, rebuildMapping, templateScanHint } from "./rules/mapping";
import {
  clampStartRow,
  itemsFrom,
  jobProgressEffect,
  notWithdrawnText,
  offlineLooking,
  printableItems,
  printStartLine,
  printableRange,
  printBatchKey,
  resultNotice,
  resultStatusLine,
  resumeAfterRun,
  resumeStartRow,
  STOPPING_LINE,
} from "./rules/printing";
import { SerialQueue, Ticket } from "./rules/sequencing";
import {
  buildAppSettings,
  ChosenSetting,
  chosenIn,
  cleanChosenHeaderRow,
  cleanNameColumn,
  cleanSettings,
  failedSaveText,
  mergeStoredSettings,
  PageSettings,
  unreadSaveText,
} from "./rules/settings";
import {
  DownloadProgress,
  fullRedetectMessage,
  LIBREOFFICE_DOWNLOAD,
  SettingsTab,
  SUMATRA_DOWNLOAD,
  sumatraRedetectMessage,
  updatePrompt,
} from "./rules/settingsPage";
import { readSavedTheme, THEME_STORAGE_KEY, themeAttribute, windowThemeOf } from "./rules/themes";
import {
  EngineStatus,
  ExcelData,
  formatExt,
  formatLabel,
  GenerateDone,
  GenerateProgress,
  HEADER_ROW_AUTO,
  OutputFormat,
  PrinterInfo,
  PrintItem,
  PrintJobProgress,
  PrintResult,
  RowEntry,
  TemplateScan,
  VarMappingInput,
} from "./rules/types";
import { playClick } from "./sound";

// The settings part of the state is the cleaned record that start-up takes over.
export interface PageState extends PageSettings {
  theme: string;
  themeMenuOpen: boolean;
  settingsShown: boolean;
  settingsTab: SettingsTab;
  settingsMessage: string;
  table: ExcelData | null;
  scan: TemplateScan | null;
  scanHint: string;
  mapping: VarMappingInput[];
  rows: RowEntry[];
  printers: PrinterInfo[];
  printerError: string;
  tableLoading: boolean;
  scanning: boolean;
  printersLoading: boolean;
  generating: boolean;
  detecting: boolean;
  pausing: boolean;
  printing: boolean;
  stopping: boolean;
  statusLine: string;
  errorBar: string;
  printNotice: string;
  queueNotice: string;
  // The last stop's jobs that are still queued: they stay news until the next run.
  withdrawWarning: string;
  printProgress: { current: number; total: number } | null;
  startRow: number;
  engine: EngineStatus | null;
  sumatraFound: string;
  version: string;
  latest: string;
  updating: boolean;
  updatePercent: number;
  updateDismissed: boolean;
  settingsLoading: boolean;
  // False until the native side has said which job runs: nothing is offered to start or load before.
  jobsChecked: boolean;
}

export function initialState(theme: string): PageState {
  return {
    theme,
    themeMenuOpen: false,
    settingsShown: false,
    settingsTab: "appearance",
    settingsMessage: "",
    templatePath: "",
    outputDir: "",
    excelPath: "",
    headerRow: HEADER_ROW_AUTO,
    concurrency: 5,
    overwrite: true,
    outputFormat: "pdf",
    nameColumn: 0,
    printer: "",
    sumatraPath: "",
    resumeSeq: 0,
    resumeKey: "",
    savedMappingText: "",
    table: null,
    scan: null,
    scanHint: "",
    mapping: [],
    rows: [],
    printers: [],
    printerError: "",
    tableLoading: false,
    scanning: false,
    printersLoading: false,
    generating: false,
    detecting: false,
    pausing: false,
    printing: false,
    stopping: false,
    statusLine: "就绪",
    errorBar: "",
    printNotice: "",
    queueNotice: "",
    withdrawWarning: "",
    printProgress: null,
    startRow: 1,
    engine: null,
    sumatraFound: "",
    version: "",
    latest: "",
    updating: false,
    updatePercent: 0,
    updateDismissed: false,
    settingsLoading: false,
    jobsChecked: false,
  };
}

// Values derived from the state that several panels show.
export interface Derived {
  ext: string;
  label: string;
  counters: Counters;
  items: PrintItem[];
  first: number;
  last: number;
  // The start row in use: the chosen one, kept inside the printable rows.
  startRow: number;
  batchKey: string;
}

// What a print run's end is judged by: the batch as it was when the run started.
interface PrintContext {
  startRow: number;
  lastPrintable: number;
  // null when the run is not this table's: its resume row is then not this batch's to save.
  batchKey: string | null;
  printer: string;
  label: string;
}

// The refusals that mean a job of that kind already runs, which the page then follows.
const ALREADY_GENERATING = "已有任务在运行";
const ALREADY_PRINTING = "正在打印，请等这一批送完。";

type UpdateCheck =
  | { kind: "available"; update: UpdateInfo }
  | { kind: "latest" }
  | { kind: "error"; message: string };

export class Page {
  state: PageState;
  private listeners = new Set<() => void>();
  private unlisten: Array<() => void> = [];
  private saves = new SerialQueue();
  private settingsRead = false;
  // While the stored settings are unread: why the read failed, what the user chose meanwhile, and
  // the read in flight that saves wait for.
  private readError = "";
  private readErrorBar = "";
  private ownChoices = new Set<ChosenSetting>();
  private mappedByHand = false;
  private rereading: Promise<boolean> | null = null;
  // Start-up's end, which a choice made while it loads waits for to be saved.
  private loadingOver: Promise<void>;
  private endLoading: () => void = () => undefined;
  private saveAfterLoading: Promise<string> | null = null;
  private tableTicket = new Ticket();
  private scanTicket = new Ticket();
  private detectTicket = new Ticket();
  // Bumped whenever rows, names or the output folder change, so an older output check is dropped.
  private outputEpoch = 0;
  private lastResumeStart = 1;
  private lastBatchKey: string;
  private generation: "idle" | "running" | "rejected" | "ended" = "idle";
  // The jobs whose events this page applies, and whether the followed generation's end was seen.
  private jobs = new JobFollow();
  private generationDoneSeen = false;
  // False while the followed generation was started for another table: its rows are not these.
  private generationOwnsRows = true;
  // The latest output check, which a job's rows are laid over when the page takes a job up.
  private detection: Promise<void> = Promise.resolve();
  private checkingUpdate = false;
  private derivedFor: PageState | null = null;
  private derivedValue: Derived | null = null;
  private rowFactsFor: RowEntry[] | null = null;
  private rowFacts: { counters: Counters; items: PrintItem[] } | null = null;

  constructor(theme: string = readSavedTheme(safeStorage())) {
    this.state = initialState(theme);
    this.lastBatchKey = this.batchKey();
    this.loadingOver = new Promise((done) => (this.endLoading = done));
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  set(patch: Partial<PageState>): void {
    if (!this.settingsRead) for (const k of chosenIn(patch)) this.ownChoices.add(k);
    this.state = { ...this.state, ...patch };
    // The start row follows every change of the resume start row, and a new batch starts at its
    // own resume row: a row chosen for another table may not exist in this one.
    const key = this.batchKey();
    const resume = this.resumeStart();
    if (resume !== this.lastResumeStart || key !== this.lastBatchKey) {
      // A notice about the last run's printer or files says nothing about another batch.
      const stale = key !== this.lastBatchKey ? { printNotice: "" } : {};
      this.lastResumeStart = resume;
      this.lastBatchKey = key;
      this.state = { ...this.state, ...stale, startRow: resume };
    }
    for (const fn of this.listeners) fn();
  }

  derived(): Derived {
    const s = this.state;
    if (this.derivedFor === s && this.derivedValue) return this.derivedValue;
    // Counting 10,000 rows is worth skipping when only a status text changed.
    if (this.rowFactsFor !== s.rows || !this.rowFacts) {
      this.rowFacts = { counters: countRows(s.rows), items: printableItems(s.rows) };
      this.rowFactsFor = s.rows;
    }
    const { counters, items } = this.rowFacts;
    const range = printableRange(items);
    this.derivedValue = {
      ext: formatExt(s.outputFormat),
      label: formatLabel(s.outputFormat),
      counters,
      items,
      first: range.first,
      last: range.last,
      startRow: clampStartRow(s.startRow, range.first, range.last),
      batchKey: this.batchKey(),
    };
    this.derivedFor = s;
    return this.derivedValue;
  }

  private batchKey(): string {
    const s = this.state;
    return printBatchKey({
      outputDir: s.outputDir,
      templatePath: s.templatePath,
      excelPath: s.excelPath,
      table: s.table,
      outputFormat: s.outputFormat,
    });
  }

  private resumeStart(): number {
    return resumeStartRow(this.state.resumeSeq, this.state.resumeKey, this.batchKey());
  }

  // ---- shell, themes, start-up ----

  applyTheme(key: string): void {
    this.set({ theme: key });
    const attr = themeAttribute(key);
    const root = document.documentElement;
    if (attr) root.setAttribute("data-theme", attr);
    else root.removeAttribute("data-theme");
    try {
      bridge.setWindowTheme(windowThemeOf(key)).catch(() => undefined);
    } catch {
      // the window keeps its theme
    }
    try {
      safeStorage()?.setItem(THEME_STORAGE_KEY, key);
    } catch {
      // not remembered
    }
  }

  async start(): Promise<void> {
    this.applyTheme(this.state.theme);
    await this.subscribe3();
    try {
      this.set({ version: String(await bridge.appVersion()) });
    } catch {
      // version stays unknown
    }
    try {
      this.set({ engine: await bridge.invoke<EngineStatus>("get_engine_status", { force: false }) });
    } catch {
      // status stays unread
    }
    void this.readSumatra();
    this.set({ settingsLoading: true });
    try {
      const raw = await bridge.invoke<Record<string, unknown>>("get_settings");
      // A choice made before the answer came stays over the stored value.
      this.settingsRead = true;
      const s = this.state;
      this.set(mergeStoredSettings(cleanSettings(raw), s, this.ownChoices, this.mappedByHand ? s.mapping : null));
      await this.loadSavedFiles(false);
      this.set({ startRow: this.resumeStart() });
    } catch (e) {
      if (!this.settingsRead) this.readError = friendlyError(e);
      this.readErrorBar = `读取设置失败：${friendlyError(e)}`;
      this.set({ errorBar: this.readErrorBar });
    } finally {
      this.set({ settingsLoading: false });
      this.endLoading();
    }
    void this.silentUpdateCheck();
    void this.loadPrinters(false);
    void this.takeUpJobs();
  }

  private async subscribe3(): Promise<void> {
    for (const event of ["print-progress", "print-done", "print-job-progress"]) {
      try {
        this.unlisten.push(await bridge.listen(event, (p: unknown) => this.onEvent(event, p)));
      } catch {
        // without the event the page still works from the replies
      }
    }
  }

  private onEvent(event: string, payload: unknown): void {
    if (event === "print-progress") this.onProgress(payload as GenerateProgress);
    else if (event === "print-done") this.onDone(payload as GenerateDone);
    else if (event === "print-job-progress") this.onJobProgress(payload as PrintJobProgress);
  }

  // Whether the page applies a job's event now (see JobFollow.take).
  private takes(kind: JobKind, name: string, payload: unknown): boolean {
    const p = typeof payload === "object" && payload !== null ? (payload as JobEvent["payload"]) : {};
    return this.jobs.take({ kind, name, payload: p });
  }

  dispose(): void {
    for (const off of this.unlisten) off();
    this.unlisten = [];
  }

  // The saved template, and the saved spreadsheet unless the scan loaded it already. `save`: false
  // at start-up, which stores nothing of its own.
  private async loadSavedFiles(save: boolean): Promise<void> {
    if (this.state.templatePath && !this.state.scan) await this.loadTemplate(this.state.templatePath, save);
    // A template error from the scan above must stay visible.
    if (this.state.excelPath && !this.state.table) await this.loadTable(this.state.excelPath, true, save);
  }

  // Resolves with "" once stored, else with the failure text it showed. A choice made while
  // start-up loads is stored once loading is over, over the values it took.
  async saveSettings(): Promise<string> {
    if (this.state.settingsLoading) {
      this.saveAfterLoading ??= this.loadingOver.then(() => {
        this.saveAfterLoading = null;
        return this.saveSettings();
      });
      return this.saveAfterLoading;
    }
    // Saving without the stored record would write defaults over it, so the read is tried again.
    if (!this.settingsRead && !(await this.readStoredAgain())) {
      this.readErrorBar = unreadSaveText(this.readError);
      return this.saveFailed(this.readErrorBar);
    }
    const s = this.state;
    const record = buildAppSettings({ ...s, mapping: s.mapping });
    try {
      await this.saves.push(() => bridge.invoke("save_settings", { settings: record }));
      return "";
    } catch (e) {
      return this.saveFailed(failedSaveText(friendlyError(e)));
    }
  }

  private saveFailed(text: string): string {
    this.set({ errorBar: text });
    return text;
  }

  private readStoredAgain(): Promise<boolean> {
    this.rereading ??= this.takeOverStoredSettings().finally(() => (this.rereading = null));
    return this.rereading;
  }

  // A late read: the stored record comes in under the session's own choices, then the page goes on
  // as after a normal start-up, with the saved files loaded and the rows following the new values.
  private async takeOverStoredSettings(): Promise<boolean> {
    let raw: Record<string, unknown>;
    try {
      raw = await bridge.invoke<Record<string, unknown>>("get_settings");
    } catch (e) {
      this.readError = friendlyError(e);
      return false;
    }
    this.settingsRead = true;
    const s = this.state;
    const merged = mergeStoredSettings(cleanSettings(raw), s, this.ownChoices, this.mappedByHand ? s.mapping : null);
    const patch: Partial<PageState> = { ...merged, mapping: rebuildMapping(s.scan, s.table, merged.savedMappingText) };
    // A bar saying the settings could not be read is out of date now.
    if (s.errorBar === this.readErrorBar) patch.errorBar = "";
    const rowsChange = merged.nameColumn !== s.nameColumn || merged.outputDir !== s.outputDir || merged.outputFormat !== s.outputFormat;
    if (rowsChange) {
      this.outputEpoch += 1;
      const rows = merged.outputDir !== s.outputDir || merged.outputFormat !== s.outputFormat ? resetRowOutputs(s.rows) : s.rows;
      patch.rows = rows.map((r) => ({ ...r, firstValue: nameValue(r.cells, r.seq, merged.nameColumn) }));
    }
    this.set(patch);
    const table = this.state.table;
    await this.loadSavedFiles(true);
    // A table loaded just now has checked its outputs itself.
    if (rowsChange && this.state.table === table) void this.detectExisting(false);
    return true;
  }

  toggleThemeMenu(open?: boolean): void {
    this.set({ themeMenuOpen: open ?? !this.state.themeMenuOpen });
  }

  chooseTheme(key: string): void {
    this.applyTheme(key);
    this.set({ themeMenuOpen: false });
  }

  toggleSettings(): void {
    if (this.state.settingsShown) this.set({ settingsShown: false });
    else this.set({ settingsShown: true, settingsMessage: "" });
  }

  selectTab(tab: SettingsTab): void {
    this.set({ settingsTab: tab });
  }

  dismissUpdate(): void {
    this.set({ updateDismissed: true });
  }

  // ---- data source, template, mapping ----

  async pickExcel(): Promise<void> {
    try {
      const path = await bridge.invoke<string | null>("pick_excel_file");
      if (path) await this.loadTable(path);
    } catch (e) {
      this.set({ errorBar: friendlyError(e) });
    }
  }

  // `save`: false for start-up's own load (see loadSavedFiles).
  async loadTable(path: string, keepError = false, save = true): Promise<void> {
    if (!path) return;
    const ticket = this.tableTicket.next();
    this.set({ tableLoading: true, statusLine: "正在读取表格…", ...(keepError ? {} : { errorBar: "" }) });
    try {
      const data = await bridge.invoke<ExcelData>("load_excel", {
        path,
        headerRow: this.state.headerRow,
        wantVars: (this.state.scan?.vars ?? []).map((v) => v.name),
      });
      if (!this.tableTicket.isCurrent(ticket)) return;
      this.outputEpoch += 1;
      // The table on screen was read with this header row: a late settings read keeps it.
      if (!this.settingsRead) this.ownChoices.add("headerRow");
      const s = this.state;
      this.set({
        table: data,
        excelPath: path,
        rows: buildRows(data, s.nameColumn),
        mapping: rebuildMapping(s.scan, data, s.savedMappingText),
        statusLine: loadedStatusLine(data),
      });
      if (save) await this.saveSettings();
      this.detection = this.detectExisting(false);
    } catch (e) {
      if (!this.tableTicket.isCurrent(ticket)) return;
      this.outputEpoch += 1;
      this.set({ table: null, rows: [], errorBar: friendlyError(e), statusLine: "读取表格失败" });
    } finally {
      if (this.tableTicket.isCurrent(ticket)) this.set({ tableLoading: false });
    }
  }

  clearTable(): void {
    if (this.state.generating || this.state.printing) return;
    this.tableTicket.invalidate();
    this.outputEpoch += 1;
    const s = this.state;
    this.set({
      table: null,
      excelPath: "",
      rows: [],
      tableLoading: false,
      mapping: rebuildMapping(s.scan, null, s.savedMappingText),
      errorBar: "",
      statusLine: "就绪",
    });
    void this.saveSettings();
  }

  async pickTemplate(): Promise<void> {
    try {
      const path = await bridge.invoke<string | null>("pick_template_file");
      if (path) await this.loadTemplate(path);
    } catch (e) {
      this.set({ errorBar: friendlyError(e) });
    }
  }

  rescanTemplate(): Promise<void> {
    return this.loadTemplate(this.state.templatePath);
  }

  async loadTemplate(path: string, save = true): Promise<void> {
    if (!path) return;
    const ticket = this.scanTicket.next();
    this.set({ scanning: true, errorBar: "" });
    try {
      const scan = await bridge.invoke<TemplateScan>("scan_template", { path });
      if (!this.scanTicket.isCurrent(ticket)) return;
      const s = this.state;
      this.set({
        scan,
        templatePath: path,
        mapping: rebuildMapping(scan, s.table, s.savedMappingText),
        scanHint: templateScanHint(scan),
      });
      if (save) await this.saveSettings();
      if (this.state.excelPath) await this.loadTable(this.state.excelPath, false, save);
    } catch (e) {
      if (!this.scanTicket.isCurrent(ticket)) return;
      this.set({ scan: null, scanHint: "", errorBar: friendlyError(e) });
    } finally {
      if (this.scanTicket.isCurrent(ticket)) this.set({ scanning: false });
    }
  }

  async pickOutputDir(): Promise<void> {
    try {
      const dir = await bridge.invoke<string | null>("pick_output_dir");
      if (!dir) return;
      this.outputEpoch += 1;
      // Rows marked for the old folder point at its files; the check below marks the new folder's.
      // A message about the old folder or its last run goes with it, as the table's and template's do.
      const s = this.state;
      const moved = dir === s.outputDir ? {} : { rows: resetRowOutputs(s.rows), statusLine: loadedStatusLine(s.table) };
      this.set({ outputDir: dir, errorBar: "", ...moved });
      await this.saveSettings();
      void this.detectExisting(false);
    } catch (e) {
      this.set({ errorBar: friendlyError(e) });
    }
  }

  changeHeaderRow(value: number): void {
    this.set({ headerRow: cleanChosenHeaderRow(value) });
    if (this.state.excelPath) void this.loadTable(this.state.excelPath);
    else void this.saveSettings();
  }

  changeNameColumn(value: number): void {
    const nameColumn = cleanNameColumn(value);
    this.outputEpoch += 1;
    this.set({
      nameColumn,
      rows: this.state.rows.map((r) => ({ ...r, firstValue: nameValue(r.cells, r.seq, nameColumn) })),
    });
    void this.saveSettings();
    void this.detectExisting(false);
  }

  changeMapping(index: number, columnIndex: number): void {
    const mapping = this.state.mapping.map((m, i) => (i === index ? { ...m, columnIndex } : m));
    if (!this.settingsRead) this.mappedByHand = true;
    this.set({ mapping });
    void this.saveSettings();
  }

  // ---- generation ----

  changeConcurrency(n: number): void {
    this.set({ concurrency: n });
    void this.saveSettings();
  }

  changeOverwrite(on: boolean): void {
    this.set({ overwrite: on });
    void this.saveSettings();
  }

  async changeFormat(format: OutputFormat): Promise<void> {
    this.outputEpoch += 1;
    // The last run's summary counted files of the other format.
    this.set({ outputFormat: format, rows: resetRowOutputs(this.state.rows), statusLine: loadedStatusLine(this.state.table) });
    await this.saveSettings();
    void this.detectExisting(false);
  }

  startGenerate(): void {
    const s = this.state;
    if (s.generating || s.printing) return;
    if (!s.templatePath) return this.set({ errorBar: "请先选择模板文件" });
    if (!s.table) return this.set({ errorBar: "请先选择数据源表格" });
    const sent = rowsToSend(s.rows);
    const request = buildGenerateRequest(s, sent.rows);
    const before = { rows: s.rows, statusLine: s.statusLine };
    this.outputEpoch += 1;
    this.generation = "running";
    this.generationDoneSeen = false;
    this.generationOwnsRows = true;
    this.jobs.expectOwn("generate");
    this.set({
      errorBar: "",
      pausing: false,
      generating: true,
      rows: resetSentRows(s.rows, sent.rows),
      statusLine: startStatusLine(sent),
    });
    bridge.invoke("start_generate", { request }).then(
      () => this.handOver("generate"),
      (e) => {
        if (errorText(e) === ALREADY_GENERATING) {
          // Another job runs, which this page did not know of (an event of it may have been taken
          // for this start's): its view stays, and is shown.
          this.jobs.forget("generate");
          this.generation = "idle";
          // Nothing is offered until the native side has said which job that is.
          this.set({ ...before, errorBar: friendlyError(e), generating: false, pausing: false, jobsChecked: false });
          void this.takeUpJobs();
          return;
        }
        this.generationRejected(e);
        this.handOver("generate");
      },
    );
  }

  // "print-done" may come before or after this; either way the run ends interrupted.
  private generationRejected(e: unknown): void {
    this.generation = this.generation === "running" ? "rejected" : "idle";
    this.set({ errorBar: friendlyError(e), statusLine: "生成中断", generating: false, pausing: false });
  }

  pauseGenerate(): void {
    this.set({ pausing: true, statusLine: PAUSING_LINE });
    bridge.invoke("pause_generate").catch((e) => this.set({ pausing: false, errorBar: friendlyError(e) }));
  }

  onProgress(p: GenerateProgress): void {
    if (!this.takes("generate", "print-progress", p)) return;
    if (!this.generationOwnsRows) {
      if (!this.state.pausing) this.set({ statusLine: progressStatusLine(p) });
      return;
    }
    const rows = applyProgress(this.state.rows, p);
    if (rows === this.state.rows) return;
    this.set(this.state.pausing ? { rows } : { rows, statusLine: progressStatusLine(p) });
  }

  onDone(d: GenerateDone): void {
    // A run ends once: its record may have told the end before the event came.
    if (!this.takes("generate", "print-done", d) || this.generationDoneSeen) return;
    this.applyDone(d);
  }

  private applyDone(d: GenerateDone): void {
    this.generationDoneSeen = true;
    const rejected = this.generation === "rejected";
    this.generation = rejected ? "idle" : "ended";
    const patch: Partial<PageState> = {
      generating: false,
      pausing: false,
      rows: this.generationOwnsRows ? settleProcessingRows(this.state.rows, d.cancelled) : this.state.rows,
    };
    if (rejected) {
      this.set(patch);
      return;
    }
    if (d.message) patch.errorBar = friendlyError(d.message);
    const done = doneStatusLine(d, this.state.rows.length > 0);
    patch.statusLine = done.line;
    this.set(patch);
    if (done.result) playClick();
  }

  async detectExisting(reporting: boolean): Promise<void> {
    const s = this.state;
    if (s.rows.length === 0 || !s.outputDir) return;
    const ticket = this.detectTicket.next();
    const epoch = this.outputEpoch;
    const { ext, label } = this.derived();
    this.set({ detecting: true });
    try {
      const answers = await bridge.invoke<unknown>("detect_existing_files", {
        outputDir: s.outputDir,
        names: detectNames(s.rows, ext),
        ext,
      });
      if (!this.detectTicket.isCurrent(ticket) || epoch !== this.outputEpoch) return;
      const { rows, count } = applyDetected(this.state.rows, answers);
      this.set(reporting ? { rows, statusLine: detectReport(count, label) } : { rows });
    } catch (e) {
      if (reporting && this.detectTicket.isCurrent(ticket)) this.set({ errorBar: friendlyError(e) });
    } finally {
      if (this.detectTicket.isCurrent(ticket)) this.set({ detecting: false });
    }
  }

  openFile(path: string | null): void {
    if (!path) return;
    bridge.invoke("open_path", { path }).catch((e) => this.set({ errorBar: friendlyError(e) }));
  }

  reveal(path: string | null): void {
    if (!path) return;
    bridge.invoke("reveal_in_explorer", { path }).catch((e) => this.set({ errorBar: friendlyError(e) }));
  }

  // ---- printing ----

  async loadPrinters(refresh: boolean): Promise<void> {
    this.set({ printersLoading: true, printerError: "" });
    try {
      const answer = await bridge.invoke<PrinterInfo[]>(refresh ? "refresh_printers" : "list_printers");
      const printers = Array.isArray(answer) ? answer : [];
      // A refreshed list shows the printers as they are now, so a notice about their state is old.
      const notice = refresh ? { printNotice: "" } : {};
      this.set({ ...notice, printers, printerError: printers.length === 0 ? "系统里没有检测到打印机" : "" });
    } catch (e) {
      this.set({ printers: [], printerError: friendlyError(e) });
    } finally {
      this.set({ printersLoading: false });
    }
  }

  changePrinter(name: string): void {
    this.set(name === this.state.printer ? { printer: name } : { printer: name, printNotice: "" });
    void this.saveSettings();
  }

  changeStartRow(typed: string): void {
    playClick();
    const d = this.derived();
    this.set({ startRow: clampStartRow(typed, d.first, d.last) });
  }

  async startPrint(): Promise<void> {
    const s = this.state;
    const d = this.derived();
    const items = itemsFrom(d.items, d.startRow);
    if (items.length === 0) {
      this.set({ errorBar: `从第 ${d.startRow} 行开始没有可打印的 ${d.label}。` });
      return;
    }
    // The resume row belongs to the batch as it was when the run started.
    const ctx = { startRow: d.startRow, lastPrintable: d.last, batchKey: d.batchKey, printer: s.printer, label: d.label };
    this.jobs.expectOwn("print");
    this.set({
      errorBar: "",
      printNotice: "",
      queueNotice: "",
      withdrawWarning: "",
      printing: true,
      stopping: false,
      printProgress: { current: 0, total: items.length },
      statusLine: printStartLine(items.length),
    });
    const refusedAsRunning = await this.followPrint(bridge.invoke<PrintResult>("print_pdfs", { items, printer: ctx.printer, resumeKey: ctx.batchKey }), ctx, true);
    // Another run goes on, which this page did not know of: it is shown.
    if (refusedAsRunning) await this.takeUpJobs();
  }

  // Waits for a print run's end and shows it; true when the call was refused as another run's.
  // `ownStart`: the run is this page's own print_pdfs call, which may be refused as already running.
  private async followPrint(run: Promise<PrintResult>, ctx: PrintContext, ownStart = false): Promise<boolean> {
    let refusedAsRunning = false;
    try {
      const r = await run;
      this.set({ statusLine: resultStatusLine(r), printNotice: resultNotice(r, ctx.label), withdrawWarning: notWithdrawnText(r) });
      playClick();
      const resume =
        ctx.batchKey === null
          ? null
          : resumeAfterRun(r, {
              startRow: ctx.startRow,
              lastPrintable: ctx.lastPrintable,
              offline: offlineLooking(this.state.printers, ctx.printer),
              batchKey: ctx.batchKey,
            });
      if (resume) {
        this.set({ resumeSeq: resume.seq, resumeKey: resume.key });
        void this.saveSettings();
      }
    } catch (e) {
      refusedAsRunning = ownStart && errorText(e) === ALREADY_PRINTING;
      if (refusedAsRunning) this.jobs.forget("print");
      this.set({ errorBar: friendlyError(e), statusLine: "打印未完成" });
      playClick();
    } finally {
      // After a refusal nothing is offered until the native side has said which run that is.
      const unknown = refusedAsRunning ? { jobsChecked: false } : {};
      this.set({ printing: false, stopping: false, printProgress: null, queueNotice: "", ...unknown });
    }
    if (!refusedAsRunning) this.handOver("print");
    return refusedAsRunning;
  }

  // ---- the job in progress, for a page that loads while one runs ----

  // Asks the native side for the jobs in progress, and for ends no page has taken yet, and shows
  // each as the page that started it would now.
  async takeUpJobs(): Promise<void> {
    // The load's output check first: the job's rows are laid over what it found.
    await this.detection;
    const answer = await this.askJobState();
    for (const job of jobsOf(answer)) {
      this.jobs.heardOf(job.id);
      if (this.jobs.idOf(job.kind) === job.id) continue;
      if (job.kind === "generate") this.takeUpGeneration(job);
      else this.takeUpPrint(job);
    }
    // The events that came while the question was out and that the records lack.
    for (const e of this.jobs.answered()) this.onEvent(e.name, e.payload);
    if (!this.state.jobsChecked) this.set({ jobsChecked: true });
  }

  // get_job_state's answer, asked again after a growing pause until one comes: without it the
  // page cannot know that no job runs.
  private async askJobState(): Promise<unknown> {
    this.jobs.asked();
    for (let pause = 250; ; pause = Math.min(pause * 2, 4000)) {
      try {
        return await bridge.invoke<unknown>("get_job_state");
      } catch {
        await new Promise((later) => setTimeout(later, pause));
      }
    }
  }

  private loadedBatch(): LoadedBatch {
    const s = this.state;
    return { templatePath: s.templatePath, outputDir: s.outputDir, outputFormat: s.outputFormat, rows: s.rows };
  }

  // The end of job `id` once it has ended.
  private jobEnd(id: number): Promise<JobEnd | null> {
    return bridge.invoke<unknown>("get_job_state", { waitEnd: id }).then(
      (end) => (isJobEnd(end) ? end : null),
      () => null,
    );
  }

  private takeUpGeneration(job: JobRecord): void {
    const batch = job.batch as GenerationBatch;
    const own = generationBelongs(batch, this.loadedBatch());
    this.jobs.follow("generate", job.id, job.eventNo ?? 0);
    this.generation = "running";
    this.generationDoneSeen = false;
    this.generationOwnsRows = own;
    // An output check still under way would mark rows the job is making.
    this.outputEpoch += 1;
    this.set({
      generating: true,
      pausing: job.pausing,
      rows: own ? adoptGenerationRows(this.state.rows, batch, job.rows) : this.state.rows,
      statusLine: adoptedGenerationLine(job, own ? this.state.rows : null),
    });
    void this.jobEnd(job.id).then((end) => {
      if (this.jobs.idOf("generate") !== job.id) return;
      // The end stands in for the reply of the start this page did not make.
      if (end?.result && !this.generationDoneSeen) this.applyDone(end.result as GenerateDone);
      if (end?.error) this.generationRejected(end.error);
      else if (!end) this.set({ generating: false, pausing: false });
      this.handOver("generate");
    });
  }

  private takeUpPrint(job: JobRecord): void {
    const batch = job.batch as PrintBatch;
    const own = printBelongs(batch, this.loadedBatch());
    const d = this.derived();
    const seqs = batch.items.map((i) => i.seq);
    this.jobs.follow("print", job.id, job.eventNo ?? 0);
    this.set({ printing: true, stopping: job.stopping, ...adoptedPrintView(job) });
    const ctx: PrintContext = {
      startRow: seqs[0] ?? d.startRow,
      lastPrintable: own ? d.last : seqs.reduce((last, seq) => Math.max(last, seq), 0),
      batchKey: own ? d.batchKey : null,
      printer: batch.printer,
      label: d.label,
    };
    const run = this.jobEnd(job.id).then((end) => {
      if (!end) throw "打印任务已结束，结果没能取回";
      if (end.error !== null) throw end.error;
      return end.result as PrintResult;
    });
    void this.followPrint(run, ctx);
  }

  // The page has shown the end of the kind's job: no later page is handed it again.
  private handOver(kind: JobKind): void {
    const id = this.jobs.idOf(kind);
    if (id !== null) {
      bridge.invoke("get_job_state", { handedOver: id }).catch(() => undefined);
      return;
    }
    // The job ended before its first event told its id: it is the newest of its kind.
    bridge.invoke<unknown>("get_job_state").then(
      (answer) => {
        const job = jobsOf(answer).find((j) => j.kind === kind && !j.running);
        if (!job || !this.jobs.isNew(job.id) || this.jobs.idOf(kind) !== null) return;
        this.jobs.follow(kind, job.id);
        bridge.invoke("get_job_state", { handedOver: job.id }).catch(() => undefined);
      },
      () => undefined,
    );
  }

  stopPrint(): void {
    this.set({ stopping: true, statusLine: STOPPING_LINE });
    bridge.invoke("stop_print").catch((e) => this.set({ stopping: false, errorBar: friendlyError(e) }));
  }

  onJobProgress(p: PrintJobProgress): void {
    if (!this.takes("print", "print-job-progress", p)) return;
    // Steps of a run that has already answered would leave a stale notice behind.
    if (!this.state.printing) return;
    const effect = jobProgressEffect(p, this.state.stopping);
    const patch: Partial<PageState> = { queueNotice: effect.queueNotice };
    if (effect.progress) patch.printProgress = effect.progress;
    if (effect.statusLine !== null) patch.statusLine = effect.statusLine;
    this.set(patch);
  }

  // ---- settings page, engines, updates ----

  async readEngine(force: boolean): Promise<void> {
    try {
      this.set({ engine: await bridge.invoke<EngineStatus>("get_engine_status", { force }) });
    } catch {
      // keeps the previous status
    }
  }

  async readSumatra(): Promise<void> {
    try {
      const path = await bridge.invoke<string | null>("get_sumatra_status");
      this.set({ sumatraFound: path || "" });
    } catch {
      this.set({ sumatraFound: "" });
    }
  }

  async redetectAll(): Promise<void> {
    await this.readEngine(true);
    await this.readSumatra();
    const s = this.state;
    const found = !!s.engine?.name;
    this.set({
      settingsMessage: fullRedetectMessage(s.engine, s.sumatraFound),
      errorBar: found ? "" : "还是没找到 LibreOffice，确认装好之后可以再点一次「重新检测」。",
    });
  }

  async redetectSumatra(): Promise<void> {
    await this.readSumatra();
    this.set({ settingsMessage: sumatraRedetectMessage(this.state.sumatraFound) });
  }

  async pickSumatra(): Promise<void> {
    try {
      const path = await bridge.invoke<string | null>("pick_sumatra_file");
      if (!path) return;
      this.set({ sumatraPath: path });
      const failure = await this.saveSettings();
      await this.readSumatra();
      this.set({ settingsMessage: failure || `打印组件已指定为：${path}` });
    } catch (e) {
      this.set({ settingsMessage: friendlyError(e) });
    }
  }

  async clearSumatra(): Promise<void> {
    this.set({ sumatraPath: "" });
    const failure = await this.saveSettings();
    await this.readSumatra();
    this.set({ settingsMessage: failure || "已改回自动查找打印组件" });
  }

  openLibreOfficeDownload(): void {
    bridge.invoke("open_path", { path: LIBREOFFICE_DOWNLOAD }).catch(() => undefined);
  }

  openSumatraDownload(): void {
    bridge.invoke("open_path", { path: SUMATRA_DOWNLOAD }).catch(() => undefined);
  }

  private async checkForUpdate(): Promise<UpdateCheck> {
    if (this.checkingUpdate) return { kind: "error", message: "正在检查中，请稍候" };
    this.checkingUpdate = true;
    try {
      const update = await bridge.checkUpdate();
      return update ? { kind: "available", update } : { kind: "latest" };
    } catch (e) {
      return { kind: "error", message: errorText(e) };
    } finally {
      this.checkingUpdate = false;
    }
  }

  async silentUpdateCheck(): Promise<void> {
    const r = await this.checkForUpdate();
    if (r.kind === "available") this.set({ latest: r.update.version });
    else if (r.kind === "latest") this.set({ latest: this.state.version });
  }

  async manualUpdate(): Promise<void> {
    if (this.state.updating) return;
    this.set({ settingsMessage: "" });
    try {
      const r = await this.checkForUpdate();
      if (r.kind === "latest") {
        this.set({ latest: this.state.version, settingsMessage: "已是最新版本" });
      } else if (r.kind === "error") {
        this.set({ settingsMessage: `检查更新失败：${friendlyError(r.message)}` });
      } else {
        this.set({ latest: r.update.version, updating: true, updatePercent: 0 });
        const outcome = await this.installUpdate(r.update, (p) => this.set({ updatePercent: p }));
        this.set({ updating: false });
        if (outcome === "canceled") this.set({ settingsMessage: "已取消更新" });
        else if (outcome === "error") this.set({ settingsMessage: "更新安装失败，请稍后重试" });
      }
    } catch (e) {
      this.set({ updating: false, settingsMessage: `检查更新失败：${friendlyError(e)}` });
    }
  }

  private async installUpdate(update: UpdateInfo, onPercent: (p: number) => void): Promise<"canceled" | "error" | "done"> {
    const answer = await bridge.messageDialog("软件更新", updatePrompt(update.version, update.body), "info", "OkCancel");
    if (answer !== "Ok") return "canceled";
    try {
      const progress = new DownloadProgress();
      await bridge.downloadUpdate(update.rid, (e) => {
        if (e.event === "Started") progress.start(e.data?.contentLength);
        else if (e.event === "Progress") {
          const p = progress.chunk(e.data?.chunkLength);
          if (p !== null) onPercent(p);
        }
      });
      await bridge.installUpdate(update.rid);
      await bridge.restartApp();
      return "done";
    } catch (e) {
      console.error("更新安装失败", e);
      return "error";
    }
  }
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
