// Output names must match the generation job's own rule; the shared table holds the cases.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import { rowFileName, sanitizeFileName, stripExtension } from "../../src/rules/fileNames";

const table = JSON.parse(
  readFileSync(fileURLToPath(new URL("../../../tests/fixtures/names/file_names.json", import.meta.url)), "utf8"),
) as {
  sanitize: Array<{ in: string; out: string }>;
  rowFileName: Array<{ seq: number; value: string; ext?: string; name: string }>;
};

describe("sanitizeFileName", () => {
  test.each(table.sanitize)("$in", (c) => {
    expect(sanitizeFileName(c.in)).toBe(c.out);
  });
});

describe("rowFileName", () => {
  test.each(table.rowFileName)("row $seq: $value", (c) => {
    const ext = c.ext ?? "pdf";
    const full = rowFileName(c.seq, c.value, ext);
    // The table may list whole names or the stem without the extension.
    expect(c.name.endsWith(`.${ext}`) ? full : stripExtension(full)).toBe(c.name);
  });

  test("the extension follows the format", () => {
    expect(rowFileName(3, "张三", "docx")).toBe("003_张三.docx");
  });

  test("a missing name value gives the number alone", () => {
    expect(rowFileName(12, undefined, "pdf")).toBe("012.pdf");
  });
});

describe("stripExtension", () => {
  test.each([
    ["001_a.b.pdf", "001_a.b"],
    ["001.pdf", "001"],
    ["001_a..pdf", "001_a."],
  ])("%s", (name, stem) => {
    expect(stripExtension(name)).toBe(stem);
  });
});
