import { describe, expect, test } from "vitest";
import { countRows } from "../../src/rules/generation";
import {
  clampStartRow,
  itemsFrom,
  jobProgressEffect,
  missingPrinterWarning,
  notWithdrawnText,
  offlineLooking,
  printableItems,
  printableRange,
  printAllowed,
  printBatchKey,
  printStatusHint,
  printTooltip,
  PrintView,
  resultNotice,
  resultStatusLine,
  resumeAfterRun,
  resumeStartRow,
  unlistedPrinter,
} from "../../src/rules/printing";
import type { ExcelData, PrintResult, RowEntry } from "../../src/rules/types";

function rows(n: number, status = "done"): RowEntry[] {
  return Array.from({ length: n }, (_, i) => ({
    seq: i + 1,
    cells: [],
    firstValue: "",
    status,
    outputPath: status === "done" || status === "skipped" ? `/o/${i + 1}.pdf` : null,
    message: "",
  }));
}

function view(r: RowEntry[], over: Partial<PrintView> = {}): PrintView {
  return {
    printing: false,
    stopping: false,
    generating: false,
    counters: countRows(r),
    items: printableItems(r),
    startRow: 1,
    printer: "",
    label: "PDF",
    ...over,
  };
}

describe("items and tooltips", () => {
  test("rows 1 to 10 generated, start row 4: rows 4 to 10", () => {
    const r = rows(10);
    const v = view(r, { startRow: 4, printer: "Office" });
    expect(itemsFrom(v.items, 4).map((i) => i.seq)).toEqual([4, 5, 6, 7, 8, 9, 10]);
    expect(printTooltip(v)).toBe("从第 4 行起，共 7 份，一次最多 5 份交给「Office」（不弹打印对话框，队列积压会先等，可随时停止）");
    expect(printStatusHint(v)).toBe("第 4–10 行 · 共 7 份");
    expect(printAllowed(v)).toBe(true);
  });

  test("skipped rows with a path print, done rows without one do not", () => {
    const r = rows(3);
    r[0] = { ...r[0], status: "skipped" };
    r[2] = { ...r[2], outputPath: null };
    expect(printableItems(r).map((i) => i.seq)).toEqual([1, 2]);
    expect(printableRange(printableItems(r))).toEqual({ first: 1, last: 2 });
    expect(printableRange([])).toEqual({ first: 1, last: 1 });
  });

  test.each([
    [{ printing: true }, "正在分批送打印；效果不满意可以点「停止打印」", "正在送…"],
    [{ printing: true, stopping: true }, "正在分批送打印；效果不满意可以点「停止打印」", "正在停止…"],
    [{ generating: true }, "正在生成，等生成结束再打印", null],
    [{ startRow: 12 }, "第 12 行往后已经没有 PDF 了", "第 12 行往后没有 PDF 了"],
    [{ printer: "" }, "从第 1 行起，共 10 份，一次最多 5 份交给「系统默认打印机」（不弹打印对话框，队列积压会先等，可随时停止）", null],
  ])("%j", (over, tip, hint) => {
    const v = view(rows(10), over);
    expect(printTooltip(v)).toBe(tip);
    if (hint) expect(printStatusHint(v)).toBe(hint);
  });

  test("a failed row disables printing", () => {
    const r = rows(5);
    r[3] = { ...r[3], status: "failed", outputPath: null };
    const v = view(r);
    expect(printAllowed(v)).toBe(false);
    expect(printTooltip(v)).toBe("有 1 行没生成出 PDF（生成失败），修好后重新生成再打印");
    expect(printStatusHint(v)).toBe("PDF 还没生成完");
  });

  test("pending rows and no rows", () => {
    const r = rows(3);
    r[1] = { ...r[1], status: "pending", outputPath: null };
    expect(printTooltip(view(r, { label: "Word" }))).toBe("还有 1 行没生成，先把 Word 生成完再打印");
    expect(printTooltip(view([]))).toBe("还没有数据源");
    expect(printStatusHint(view([]))).toBe("还没有可打印的 PDF");
  });
});

describe("start row", () => {
  test.each([
    ["999", 1, 40, 40],
    ["abc", 3, 40, 3],
    ["", 3, 40, 3],
    ["0", 3, 40, 3],
    ["7.9", 1, 40, 7],
  ])("typed %j in %d..%d", (typed, first, last, out) => {
    expect(clampStartRow(typed, first, last)).toBe(out);
  });
});

describe("batch key and resume start", () => {
  const table = { rows: [["张三", "90"], ["李四", "85"]] } as unknown as ExcelData;
  const key = printBatchKey({ outputDir: "/o", templatePath: "/t.docx", excelPath: "/d.xlsx", table, outputFormat: "pdf" });

  test("fields joined with |", () => {
    expect(key).toBe("/o|/t.docx|/d.xlsx|2|张三90|pdf");
    expect(printBatchKey({ outputDir: "", templatePath: "", excelPath: "", table: null, outputFormat: "docx" })).toBe("|||0||docx");
  });

  test.each([
    [5, key, 5],
    [5, "/o|/t.docx|/other.xlsx|2|张三90|pdf", 1],
    [0, key, 1],
    [5, "", 1],
  ])("saved %d under %s", (seq, savedKey, out) => {
    expect(resumeStartRow(seq, savedKey, key)).toBe(out);
  });
});

describe("resume after a run", () => {
  const base: PrintResult = { printer: "P", total: 10, printed: 0, missing: 0, failed: 0, stopped: false, lastSeq: 0, resumeSeq: 0, message: "" };
  const ctx = { startRow: 3, lastPrintable: 10, offline: false, batchKey: "K" };

  test.each([
    ["stopped offline saves the start row", { stopped: true, resumeSeq: 6 }, { offline: true }, { seq: 3, key: "K" }],
    ["stopped with resumeSeq", { stopped: true, resumeSeq: 6 }, {}, { seq: 6, key: "K" }],
    ["stopped with resumeSeq 0 saves the start row", { stopped: true }, {}, { seq: 3, key: "K" }],
    ["ended at 7 of 10 saves 8", { lastSeq: 7 }, {}, { seq: 8, key: "K" }],
    ["ended at 7 with resumeSeq 5 saves 5", { lastSeq: 7, resumeSeq: 5 }, {}, { seq: 5, key: "K" }],
    ["reaching the last row clears", { lastSeq: 10 }, {}, { seq: 0, key: "" }],
    ["lastSeq 0 leaves it alone", {}, {}, null],
    ["a failed chunk is kept even at the end", { lastSeq: 10, failed: 2, resumeSeq: 4 }, {}, { seq: 4, key: "K" }],
    ["a failed only chunk is kept", { failed: 5, resumeSeq: 3 }, {}, { seq: 3, key: "K" }],
    [
      "stopped offline with jobs left in the queue keeps the native row",
      { stopped: true, resumeSeq: 6, notWithdrawn: { count: 5, reason: "x" } },
      { offline: true },
      { seq: 6, key: "K" },
    ],
    ["stopped offline with nothing left saves the start row", { stopped: true, resumeSeq: 6, notWithdrawn: { count: 0, reason: "" } }, { offline: true }, { seq: 3, key: "K" }],
  ] as const)("%s", (_, over, ctxOver, out) => {
    expect(resumeAfterRun({ ...base, ...over }, { ...ctx, ...ctxOver })).toEqual(out);
  });
});

describe("result texts", () => {
  test("status line and notice", () => {
    const r: PrintResult = { printer: "Office", total: 5, printed: 3, missing: 1, failed: 1, stopped: true, lastSeq: 3, resumeSeq: 4, message: "打印机「Office」队列里已有 2 份" };
    expect(resultStatusLine(r)).toBe("打印：已送 3 份到「Office」，已停止，1 份文件已不在，1 份没送出去");
    expect(resultNotice(r, "PDF")).toBe("1 份 PDF 已不在输出目录，没有打印。1 份没能送进打印机。打印机「Office」队列里已有 2 份");
    expect(resultStatusLine({ ...r, stopped: false, missing: 0, failed: 0 })).toBe("打印：已送 3 份到「Office」");
    expect(resultNotice({ ...r, missing: 0, failed: 0, message: "" }, "PDF")).toBe("");
  });

  test.each([
    ["nothing left", undefined, ""],
    ["a count of 0", { count: 0, reason: "" }, ""],
    ["jobs left", { count: 10, reason: "撤单没能执行（退出码 1：Get-Jobs: No such file or directory）" }, "打印机队列里还有 10 份没能撤回：撤单没能执行（退出码 1：Get-Jobs: No such file or directory）"],
    ["a network reason", { count: 2, reason: "撤单没能执行（退出码 1：Get-Jobs: Connection refused）" }, "打印机队列里还有 2 份没能撤回：网络连接失败，请检查网络后重试"],
  ] as const)("jobs a stop could not withdraw: %s", (_, notWithdrawn, out) => {
    const r: PrintResult = { printer: "P", total: 10, printed: 10, missing: 0, failed: 0, stopped: true, lastSeq: 10, resumeSeq: 11, message: "" };
    expect(notWithdrawnText({ ...r, notWithdrawn })).toBe(out);
  });
});

describe("printers", () => {
  const printers = [
    { name: "Office", isDefault: true, status: "空闲" },
    { name: "Lab", isDefault: false, status: "Offline" },
    { name: "Desk", isDefault: false, status: "已暂停" },
  ];

  test.each([
    ["Lab", true],
    ["Desk", true],
    ["Office", false],
    ["", false],
    ["lab", false],
  ])("%s offline-looking: %s", (name, out) => {
    expect(offlineLooking(printers, name)).toBe(out);
  });

  test("a saved printer that is no longer listed", () => {
    expect(missingPrinterWarning(printers, "Gone")).toBe("已保存的打印机「Gone」不在当前列表里，可能已被删除或改名，请重新选择。");
    expect(missingPrinterWarning(printers, "Office")).toBe("");
    expect(missingPrinterWarning([], "Gone")).toBe("");
    expect(missingPrinterWarning(printers, "")).toBe("");
    // The box keeps the saved name as an option of its own whenever the list lacks it.
    expect(unlistedPrinter(printers, "Gone")).toBe("Gone");
    expect(unlistedPrinter([], "Gone")).toBe("Gone");
    expect(unlistedPrinter(printers, "Office")).toBeNull();
    expect(unlistedPrinter([], "")).toBeNull();
  });
});

describe("job progress", () => {
  const p = { seq: 6, seqEnd: 10, phase: "waiting", ok: false, current: 5, total: 10, queued: 7, stalled: false };
  test.each([
    [p, false, "打印机队列里还压着 7 份没打完（超过 5 份就先不送），等它排完再送 第 6–10 行…", "等打印机队列：还有 7 份没打完…"],
    [{ ...p, stalled: true }, false, "打印机队列里还压着 7 份没打完，而且半天没动静 —— 打印机可能离线或卡纸了。不想等就点「停止打印」。", "等打印机队列：还有 7 份没打完…"],
    [{ ...p, phase: "sending", queued: 0 }, false, "", "正在送 第 6–10 行（已送 5/10）…"],
    [{ ...p, phase: "done", seqEnd: 6, current: 6 }, false, "", "已送 第 6 行（6/10）…"],
    [{ ...p, phase: "sending" }, true, "", null],
  ])("%j stopping=%s", (ev, stopping, notice, line) => {
    const e = jobProgressEffect(ev, stopping);
    expect(e.queueNotice).toBe(notice);
    expect(e.statusLine).toBe(line);
  });
});
