import { describe, expect, test } from "vitest";
import {
  applyDetected,
  applyProgress,
  buildGenerateRequest,
  countRows,
  detectNames,
  doneStatusLine,
  percentOf,
  progressPercent,
  resetSentRows,
  rowsToSend,
  settleProcessingRows,
  startAllowed,
  startHint,
  startLabel,
  startStatusLine,
  startTooltip,
  statusLabel,
} from "../../src/rules/generation";
import type { ExcelData, RowEntry } from "../../src/rules/types";

function rows(statuses: string[]): RowEntry[] {
  return statuses.map((status, i) => ({
    seq: i + 1,
    cells: [`n${i + 1}`, ""],
    firstValue: `n${i + 1}`,
    status,
    outputPath: status === "done" ? `/o/${i + 1}.pdf` : null,
    message: "",
  }));
}

const table = { rows: [[]], total: 1 } as unknown as ExcelData;
const mapped = [{ name: "a", tokens: ["{$a}"], columnIndex: 0 }];

describe("start", () => {
  test.each([
    [{ generating: true }, ""],
    [{ table: null }, "请先选择数据源表格"],
    [{ templatePath: "" }, "请先选择模板文件"],
    [{ mapping: [] }, "模板里没有识别到变量"],
    [{ mapping: [...mapped, { name: "b", tokens: [], columnIndex: -2 }, { name: "c", tokens: [], columnIndex: -2 }] }, "还有 2 个变量没设置映射"],
    [{}, ""],
  ])("hint for %j", (over, hint) => {
    const s = { generating: false, table, rows: rows(["pending"]), templatePath: "t", mapping: mapped, ...over };
    expect(startHint(s)).toBe(hint);
    expect(startAllowed(s)).toBe(hint === "" && !s.generating);
  });

  test("a table without rows cannot start", () => {
    expect(startAllowed({ generating: false, table, rows: [], templatePath: "t", mapping: mapped })).toBe(false);
  });

  test.each([
    [["pending", "pending"], "开始生成", "开始生成全部行"],
    [["done", "pending"], "继续生成", "接着生成还没生成的行（已完成 / 已跳过的不再重复生成）"],
    [["done", "skipped"], "开始生成", "接着生成还没生成的行（已完成 / 已跳过的不再重复生成）"],
  ])("label and tooltip for %j", (st, label, tip) => {
    const c = countRows(rows(st));
    expect(startLabel(c)).toBe(label);
    expect(startTooltip(c)).toBe(tip);
  });

  test("3 of 10 done sends the other 7 with their numbers", () => {
    const r = rows(["done", "pending", "done", "failed", "pending", "skipped", "pending", "pending", "processing", "pending"]);
    const sent = rowsToSend(r);
    expect(sent.rows.map((x) => x.seq)).toEqual([2, 4, 5, 7, 8, 9, 10]);
    expect(startStatusLine(sent)).toBe("正在生成剩余的 7 行…");
  });

  test("all done or skipped sends every row again", () => {
    const sent = rowsToSend(rows(["done", "skipped"]));
    expect(sent.rows.map((x) => x.seq)).toEqual([1, 2]);
    expect(startStatusLine(sent)).toBe("正在生成…");
  });

  test("the request has its keys in order and the rows it sends start over", () => {
    const r = rows(["done", "failed"]);
    const req = buildGenerateRequest(
      { templatePath: "t", outputDir: "o", mapping: mapped, concurrency: 4, overwrite: false, nameColumn: -3, outputFormat: "docx" },
      [r[1]],
    );
    expect(Object.keys(req)).toEqual(["template", "outputDir", "rows", "seqs", "varMap", "concurrency", "overwrite", "nameColumn", "outputFormat"]);
    expect(req.rows).toEqual([["n2", ""]]);
    expect(req.seqs).toEqual([2]);
    const reset = resetSentRows(rows(["done", "done"]), [rows(["done", "done"])[1]]);
    expect(reset[0]).toMatchObject({ status: "done", outputPath: "/o/1.pdf" });
    expect(reset[1]).toMatchObject({ status: "pending", outputPath: null });
  });
});

describe("events", () => {
  const event = { seq: 2, status: "done", outputPath: "/o/002.pdf", message: "已生成", current: 1, total: 2, overallProgress: 50 };

  test("progress updates the row with that seq only", () => {
    const before = rows(["processing", "processing"]);
    const after = applyProgress(before, event);
    expect(after[1]).toMatchObject({ status: "done", outputPath: "/o/002.pdf", message: "已生成" });
    expect(after[0]).toBe(before[0]);
  });

  test("an unknown seq changes nothing", () => {
    const before = rows(["pending"]);
    expect(applyProgress(before, { ...event, seq: 99 })).toBe(before);
  });

  test("an empty output path keeps the row's earlier path", () => {
    const before = rows(["done"]);
    expect(applyProgress(before, { ...event, seq: 1, status: "failed", outputPath: null }).at(0)?.outputPath).toBe("/o/1.pdf");
  });

  test.each([
    [true, "已暂停，未生成"],
    [false, "未处理"],
  ])("rows left processing when cancelled=%s", (cancelled, message) => {
    const r = settleProcessingRows([...rows(["processing", "pending"]).map((x, i) => (i === 1 ? { ...x, message: "已暂停，未生成" } : x))], cancelled);
    expect(r[0]).toMatchObject({ status: "pending", message });
    expect(r[1].message).toBe("已暂停，未生成");
  });

  const done = { processed: 0, failed: 0, skipped: 0, total: 0, cancelled: false, outputDir: "", message: "" };
  test.each([
    [done, true, "生成结束（无成功记录）", false],
    [done, false, "就绪", false],
    [{ ...done, processed: 3, failed: 1, total: 4 }, true, "完成：成功 3，失败 1", true],
    [{ ...done, processed: 3, skipped: 2, total: 5 }, true, "完成：成功 3，失败 0，跳过 2", true],
    [{ ...done, processed: 1, total: 5, cancelled: true }, true, "已暂停：完成 1，失败 0，其余待生成（再点「开始生成」继续）", true],
  ])("done %j", (d, hasRows, line, result) => {
    expect(doneStatusLine(d, hasRows)).toEqual({ line, result });
  });
});

describe("output check", () => {
  test("names are the file names without extension", () => {
    const r = rows(["pending"]);
    r[0].firstValue = "a.b";
    expect(detectNames(r, "pdf")).toEqual(["001_a.b"]);
  });

  test("marks found rows except running ones, never unmarks", () => {
    const before = rows(["failed", "processing", "done", "pending"]);
    const { rows: after, count } = applyDetected(before, ["/o/1.pdf", "/o/2.pdf", "", "/o/4.pdf", "/o/5.pdf"]);
    expect(count).toBe(2);
    expect(after.map((r) => r.status)).toEqual(["done", "processing", "done", "done"]);
    expect(after[0].message).toBe("已存在（之前生成过）");
    expect(after[2]).toBe(before[2]);
  });

  test("missing answers count as empty", () => {
    const before = rows(["pending", "pending"]);
    expect(applyDetected(before, ["/o/1.pdf"]).count).toBe(1);
    expect(applyDetected(before, null).rows).toBe(before);
  });
});

describe("percent", () => {
  test.each([
    [3, 7, 42.9],
    [1, 16, 6.3],
    [0, 0, 0],
    [2, 3, 66.7],
    [5, 5, 100],
  ])("%d of %d", (a, b, p) => {
    expect(percentOf(a, b)).toBe(p);
  });

  test("printing uses the print progress", () => {
    const c = countRows(rows(["done", "done"]));
    expect(progressPercent(c, true, { current: 1, total: 3 })).toBe(33.3);
    expect(progressPercent(c, true, { current: 0, total: 0 })).toBe(0);
    expect(progressPercent(c, false, { current: 1, total: 3 })).toBe(100);
  });
});

test.each([
  ["pending", "待生成"],
  ["processing", "生成中"],
  ["done", "已完成"],
  ["skipped", "已跳过"],
  ["failed", "失败"],
  ["weird", "weird"],
])("status %s reads %s", (s, label) => {
  expect(statusLabel(s)).toBe(label);
});
