import { describe, expect, test } from "vitest";
import {
  buildAppSettings,
  cleanChosenHeaderRow,
  cleanSettings,
  mappingText,
  mergeStoredSettings,
  parseMappingText,
} from "../../src/rules/settings";

describe("cleanSettings", () => {
  test.each([
    ["headerRow", 80, "headerRow", 50],
    ["headerRow", -7, "headerRow", -1],
    ["headerRow", 2.9, "headerRow", 2],
    ["headerRow", "3", "headerRow", -1],
    ["headerRow", 0, "headerRow", 0],
    ["nameColumn", -3, "nameColumn", -3],
    ["nameColumn", -2, "nameColumn", 0],
    ["nameColumn", 4.7, "nameColumn", 4],
    ["nameColumn", null, "nameColumn", 0],
    ["concurrency", 0, "concurrency", 5],
    ["concurrency", undefined, "concurrency", 5],
    ["concurrency", 8, "concurrency", 8],
    ["overwrite", false, "overwrite", false],
    ["overwrite", 0, "overwrite", true],
    ["overwrite", "false", "overwrite", true],
    ["outputFormat", "docx", "outputFormat", "docx"],
    ["outputFormat", "DOCX", "outputFormat", "pdf"],
    ["outputFormat", "word", "outputFormat", "pdf"],
    ["printResumeSeq", 7.8, "resumeSeq", 7],
    ["printResumeSeq", -4, "resumeSeq", 0],
    ["printResumeSeq", "9", "resumeSeq", 0],
    ["printer", 12, "printer", ""],
    ["mappingJson", undefined, "savedMappingText", ""],
  ] as const)("%s = %j → %s %j", (key, value, field, expected) => {
    expect(cleanSettings({ [key]: value })[field]).toEqual(expected);
  });

  test("a missing record gives the initial values", () => {
    expect(cleanSettings(null)).toMatchObject({ templatePath: "", headerRow: -1, concurrency: 5, overwrite: true, nameColumn: 0 });
  });
});

test.each([
  [-1, -1],
  [0, 0],
  [3.6, 3],
  [70, 50],
  [-5, 0],
])("chosen header row %d → %d", (v, out) => {
  expect(cleanChosenHeaderRow(v)).toBe(out);
});

describe("mapping text", () => {
  test("written without spaces, name then columnIndex", () => {
    expect(mappingText([{ name: "姓名", tokens: ["{$姓名}"], columnIndex: 0 }, { name: "b", tokens: [], columnIndex: -3 }])).toBe(
      '[{"name":"姓名","columnIndex":0},{"name":"b","columnIndex":-3}]',
    );
  });

  test.each([
    ["", []],
    ['[{"name":"a","columnIndex":2}]', [["a", 2]]],
    ['[{"name":"a","columnIndex":-1}]', [["a", -2]]],
    ['[{"name":"a","columnIndex":"2"}]', [["a", -2]]],
    ['[{"name":"a"}]', [["a", -2]]],
    ['[{"name":"a","columnIndex":1},{"name":"a","columnIndex":4}]', [["a", 4]]],
    ['[{"columnIndex":1},7,null]', []],
  ])("%s", (text, entries) => {
    expect([...parseMappingText(text)!.entries()]).toEqual(entries);
  });

  test.each(["{", '{"name":"a"}', "nope"])("unreadable %s gives no saved mapping", (text) => {
    expect(parseMappingText(text)).toBeNull();
  });
});

test("the saved record has its keys in the stored order", () => {
  const record = buildAppSettings({
    templatePath: "t",
    outputDir: "o",
    excelPath: "e",
    headerRow: 1,
    mapping: [],
    concurrency: 5,
    overwrite: true,
    nameColumn: 0,
    outputFormat: "pdf",
    printer: "",
    resumeSeq: 3,
    resumeKey: "k",
    sumatraPath: "",
  });
  expect(Object.keys(record)).toEqual([
    "templatePath",
    "outputDir",
    "excelPath",
    "headerRow",
    "mappingJson",
    "concurrency",
    "overwrite",
    "nameColumn",
    "outputFormat",
    "printer",
    "printResumeSeq",
    "printResumeKey",
    "sumatraPath",
  ]);
  expect(record.printResumeSeq).toBe(3);
});

describe("mergeStoredSettings", () => {
  const stored = cleanSettings({ templatePath: "/t/a.docx", concurrency: 8, printer: "Lab", mappingJson: '[{"name":"姓名","columnIndex":2}]' });
  const session = { ...cleanSettings(null), concurrency: 3, overwrite: false, printer: "Office" };
  const entry = (name: string, columnIndex: number) => ({ name, tokens: [`{$${name}}`], columnIndex });

  test("the session's own choices stay, the rest comes from the store", () => {
    const merged = mergeStoredSettings(stored, session, new Set(["overwrite", "printer"] as const), null);
    expect(merged).toEqual({ ...stored, overwrite: false, printer: "Office" });
  });

  test.each([
    ["after the stored entries, so it wins", '[{"name":"姓名","columnIndex":2}]', '[{"name":"姓名","columnIndex":2},{"name":"姓名","columnIndex":-3}]'],
    ["alone when the stored text cannot be read", "{oops", '[{"name":"姓名","columnIndex":-3}]'],
  ])("a mapping set by hand goes %s", (_, storedText, expected) => {
    const merged = mergeStoredSettings({ ...stored, savedMappingText: storedText }, session, new Set(), [entry("姓名", -3)]);
    expect(merged.savedMappingText).toBe(expected);
    expect(parseMappingText(merged.savedMappingText)?.get("姓名")).toBe(-3);
  });
});
