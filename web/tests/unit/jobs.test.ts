import { describe, expect, test } from "vitest";
import {
  adoptedPrintView,
  adoptGenerationRows,
  generationBelongs,
  JobFollow,
  JobRecord,
  jobsOf,
  LoadedBatch,
  printBelongs,
} from "../../src/rules/jobs";
import type { RowEntry } from "../../src/rules/types";

function row(seq: number, cells: string[], status = "pending"): RowEntry {
  return { seq, cells, firstValue: cells[0] ?? "", status, outputPath: null, message: "" };
}

const loaded: LoadedBatch = {
  templatePath: "/t/a.docx",
  outputDir: "/out",
  outputFormat: "pdf",
  rows: [row(1, ["张三", "90"]), row(2, ["李四", "85"]), row(3, ["王五", "77"])],
};

describe("JobFollow", () => {
  test("an own start binds the first id newer than every job heard of", () => {
    const f = new JobFollow();
    f.heardOf(5);
    expect(f.accepts("generate", 6)).toBe(false);
    f.expectOwn("generate");
    expect(f.accepts("generate", 4)).toBe(false);
    expect(f.accepts("generate", 5)).toBe(false);
    expect(f.accepts("generate", 6)).toBe(true);
    expect(f.idOf("generate")).toBe(6);
    expect(f.accepts("generate", 7)).toBe(false);
    // The other kind follows nothing.
    expect(f.accepts("print", 6)).toBe(false);
  });

  test("a followed job takes only its own events; events without an id are taken as its", () => {
    const f = new JobFollow();
    f.follow("print", 3);
    expect(f.accepts("print", 3)).toBe(true);
    expect(f.accepts("print", 2)).toBe(false);
    expect(f.accepts("print", undefined)).toBe(true);
    expect(f.isNew(3)).toBe(false);
    expect(f.isNew(4)).toBe(true);
  });

  const progress = (jobId: number, eventNo: number) => ({ kind: "generate" as const, name: "print-progress", payload: { jobId, eventNo } });

  test("while the page asks, other jobs' events are kept; the answer's job gets those past its record", () => {
    const f = new JobFollow();
    expect(f.take(progress(7, 1))).toBe(false);
    f.asked();
    for (const [id, n] of [[7, 2], [6, 9], [7, 3], [7, 4]]) expect(f.take(progress(id, n))).toBe(false);
    f.follow("generate", 7, 3);
    // Event 2 and 3 are in the record; job 6 is not followed.
    expect(f.answered()).toEqual([progress(7, 4)]);
    // Nothing is kept once the answer is in; a late copy of a recorded event is dropped.
    expect(f.take(progress(6, 10))).toBe(false);
    expect(f.take(progress(7, 3))).toBe(false);
    expect(f.take(progress(7, 5))).toBe(true);
    expect(f.answered()).toEqual([]);
  });

  test("an own start follows its events from the first", () => {
    const f = new JobFollow();
    f.follow("generate", 7, 40);
    f.expectOwn("generate");
    expect(f.take(progress(8, 1))).toBe(true);
  });
});

describe("whether a job is the loaded table's", () => {
  const batch = { template: "/t/a.docx", outputDir: "/out", outputFormat: "PDF ", seqs: [2, 3], rows: [["李四", "85"], ["王五", "77"]] };
  test.each([
    ["the same rows", {}, true],
    ["another template", { template: "/t/b.docx" }, false],
    ["another folder", { outputDir: "/other" }, false],
    ["another format", { outputFormat: "word" }, false],
    ["a row with other cells", { rows: [["李四", "85"], ["赖浩", "77"]] }, false],
    ["a row number the table lacks", { seqs: [2, 9] }, false],
  ])("generation: %s", (_what, over, expected) => {
    expect(generationBelongs({ ...batch, ...over }, loaded)).toBe(expected);
  });

  test.each([
    ["the rows' files", [{ seq: 1, path: "/out/001_张三.pdf" }, { seq: 3, path: "/out/003_王五.pdf" }], true],
    ["a folder with a trailing slash", [{ seq: 2, path: "/out//002_李四.pdf" }], true],
    ["another list's person under that row", [{ seq: 2, path: "/out/002_赖浩.pdf" }], false],
    ["another folder", [{ seq: 1, path: "/old/001_张三.pdf" }], false],
    ["a row the table lacks", [{ seq: 51, path: "/out/051_赖浩.pdf" }], false],
  ])("print: %s", (_what, items, expected) => {
    expect(printBelongs({ printer: "", items }, loaded)).toBe(expected);
  });
});

describe("the view of a job taken up", () => {
  test("the rows sent start pending, then take the states reported", () => {
    const rows = [row(1, ["张三"], "done"), row(2, ["李四"], "failed"), row(3, ["王五"], "done")];
    const batch = { template: "", outputDir: "", outputFormat: "pdf", seqs: [2, 3], rows: [] };
    const next = adoptGenerationRows(rows, batch, [{ seq: 3, status: "processing", outputPath: null, message: "正在生成" }]);
    expect(next.map((r) => [r.status, r.message])).toEqual([
      ["done", ""],
      ["pending", "等待生成"],
      ["processing", "正在生成"],
    ]);
  });

  const job = (progress: unknown, stopping = false) =>
    ({ id: 1, kind: "print", running: true, batch: { printer: "", items: [{ seq: 1, path: "a" }, { seq: 2, path: "b" }] }, rows: [], progress, result: null, error: null, pausing: false, stopping }) as JobRecord;
  test.each([
    ["no step yet", job(null), { statusLine: "正在打印 0/2…", queueNotice: "", printProgress: { current: 0, total: 2 } }],
    [
      "a queue wait",
      job({ seq: 1, seqEnd: 2, phase: "waiting", ok: false, current: 1, total: 2, queued: 6, stalled: false }),
      { statusLine: "等打印机队列：还有 6 份没打完…", queueNotice: "打印机队列里还压着 6 份没打完（超过 5 份就先不送），等它排完再送 第 1–2 行…", printProgress: { current: 1, total: 2 } },
    ],
    ["a stop asked for", job({ seq: 1, seqEnd: 2, phase: "sending", ok: false, current: 0, total: 2, queued: 0, stalled: false }, true), { statusLine: "正在停止打印…", queueNotice: "", printProgress: { current: 0, total: 2 } }],
  ])("print: %s", (_what, record, expected) => {
    expect(adoptedPrintView(record)).toEqual(expected);
  });

  test("the answer lists the jobs of both kinds that are there", () => {
    const g = { id: 2, kind: "generate", batch: {} };
    expect(jobsOf({ generate: g, print: null })).toEqual([g]);
    expect(jobsOf(null)).toEqual([]);
  });
});
