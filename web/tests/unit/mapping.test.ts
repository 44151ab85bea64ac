import { describe, expect, test } from "vitest";
import { columnOptionLabels, headerHint, mappedCount, nameHint, nameValue, rebuildMapping } from "../../src/rules/mapping";
import type { ExcelData, TemplateScan } from "../../src/rules/types";

function table(over: Partial<ExcelData> = {}): ExcelData {
  return {
    sheet: "S",
    hasHeader: true,
    headerRow: 1,
    headers: ["姓名", " 成绩 ", "班级"],
    rows: [["张三", "90", "一班"]],
    total: 1,
    columnLabels: ["姓名", "成绩", "班级"],
    sampleRow: ["张三", "", "一班"],
    ...over,
  };
}

const scan = (...names: string[]): TemplateScan => ({ path: "t", vars: names.map((n) => ({ name: n, tokens: [`{$${n}}`] })), text: "" });

describe("columnOptionLabels", () => {
  test("label and sample, empty samples left out", () => {
    expect(columnOptionLabels(table())).toEqual(["姓名 · 张三", "成绩", "班级 · 一班"]);
  });

  test("a sample of 20 characters shows its first 14 and an ellipsis", () => {
    const sample = "一二三四五六七八九十壹贰叁肆伍陆柒捌玖拾";
    expect(columnOptionLabels(table({ sampleRow: [sample, "", ""] }))[0]).toBe("姓名 · 一二三四五六七八九十壹贰叁肆…");
  });

  test("a sample of exactly 14 characters is not cut", () => {
    expect(columnOptionLabels(table({ sampleRow: ["12345678901234", "", ""] }))[0]).toBe("姓名 · 12345678901234");
  });
});

describe("rebuildMapping", () => {
  test.each([
    ["trimmed header match", scan("成绩"), table(), "", [1]],
    ["no header, no match", scan("成绩"), table({ hasHeader: false }), "", [-2]],
    ["saved mapping wins over header", scan("姓名"), table(), '[{"name":"姓名","columnIndex":2}]', [2]],
    ["saved -1 counts as unmapped, header used", scan("姓名"), table(), '[{"name":"姓名","columnIndex":-1}]', [0]],
    ["saved seq", scan("学号"), table(), '[{"name":"学号","columnIndex":-3}]', [-3]],
    ["unreadable saved text falls back to headers", scan("姓名"), table(), "{", [0]],
    ["no table: saved or unmapped", scan("姓名", "x"), null, '[{"name":"x","columnIndex":1}]', [-2, 1]],
    ["saved index past the table's columns stays", scan("姓名"), table(), '[{"name":"姓名","columnIndex":9}]', [9]],
  ] as const)("%s", (_, s, t, saved, expected) => {
    const mapping = rebuildMapping(s, t, saved);
    expect(mapping.map((m) => m.columnIndex)).toEqual(expected);
    expect(mapping[0].tokens).toEqual([`{$${s.vars[0].name}}`]);
  });

  test("no scan, no entries", () => {
    expect(rebuildMapping(null, table(), "")).toEqual([]);
  });

  test("mapped count ignores unmapped entries only", () => {
    expect(mappedCount(rebuildMapping(scan("姓名", "x", "y"), table(), '[{"name":"y","columnIndex":-3}]'))).toBe(2);
  });
});

test.each([
  [["a", "b"], 4, 1, "b"],
  [["a", "b", "c"], 7, 7, ""],
  [["a"], 9, -3, "9"],
  [["a"], 2, -5, "a"],
  [[], 2, -5, ""],
])("nameValue(%j, seq %d, column %d) = %j", (cells, seq, col, out) => {
  expect(nameValue(cells, seq, col)).toBe(out);
});

describe("hints", () => {
  test.each([
    [-1, table({ headerRow: 3 }), "已自动识别：第 3 行是表头，数据从第 4 行开始"],
    [-1, table({ headerRow: 0 }), "已自动识别：没有表头，所有行都当数据"],
    [2, table(), "第 2 行是表头，数据从第 3 行开始"],
    [0, table(), "无表头，所有行都当数据"],
  ])("header row %d", (h, t, out) => {
    expect(headerHint(h, t)).toBe(out);
  });

  test.each([
    [-3, "pdf", "用行号当名字：001_1.pdf、002_2.pdf…"],
    [1, "docx", "文件名格式：001_成绩.docx"],
    [7, "pdf", "文件名格式：001_第 8 列.pdf"],
  ])("name column %d", (c, ext, out) => {
    expect(nameHint(c, table(), ext)).toBe(out);
  });
});
