// Mapping, generating, pausing, the end of a run in either order, and output detection.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, emit, excel, Harness, loadedPage, pendingOf, scan, settings, settle, text, until } from "./harness.mjs";

let h;
before(async () => {
  h = await Harness.open();
});
after(() => h.close());

const statuses = (page) => page.locator("#row-table tbody .status-badge").allInnerTexts();
const lastSave = async (page) => (await calls(page, "save_settings")).at(-1)?.settings;

describe("mapping", () => {
  test("variables map to headers automatically and a change is saved", async () => {
    const page = await loadedPage(h, {}, { load_excel: { value: excel({ headers: [" 姓名 ", "成绩"] }) }, scan_template: { value: scan(["姓名", "成绩", "班级"]) } });
    await until(async () => assert.equal(await text(page, "#mapping-badge"), "2/3 已设置"));
    assert.equal(await text(page, "#start-hint"), "还有 1 个变量没设置映射");
    assert.equal(await page.locator("#start-button").isDisabled(), true);
    await page.selectOption('select[data-var="班级"]', "-3");
    await until(async () => assert.equal(await text(page, "#mapping-badge"), "3/3 已设置"));
    assert.equal(
      (await lastSave(page)).mappingJson,
      '[{"name":"姓名","columnIndex":0},{"name":"成绩","columnIndex":1},{"name":"班级","columnIndex":-3}]',
    );
    assert.equal(await page.locator("#start-button").isEnabled(), true);
    await page.context().close();
  });

  test("nine variables give three columns, eight give two", async () => {
    const nine = ["a", "b", "c", "d", "e", "f", "g", "h", "i"];
    let page = await loadedPage(h, {}, { scan_template: { value: scan(nine) } });
    await until(async () => assert.match(await page.locator("#mapping-grid").getAttribute("class"), /cols-3/));
    await page.context().close();
    page = await loadedPage(h, {}, { scan_template: { value: scan(nine.slice(0, 8)) } });
    await until(async () => assert.match(await page.locator("#mapping-grid").getAttribute("class"), /cols-2/));
    await page.context().close();
  });

  test("choosing a template reloads the loaded table once with its variables", async () => {
    const page = await loadedPage(h, {}, { pick_template_file: { value: "/t/新模板.docx" } });
    await page.evaluate(() => window.__host.script("scan_template", { value: { path: "/t/新模板.docx", vars: [{ name: "学号", tokens: ["{$学号}"] }], text: "" } }));
    await page.click("#pick-template");
    await until(async () => assert.equal((await calls(page, "load_excel")).length, 2));
    assert.deepEqual((await calls(page, "load_excel"))[1].wantVars, ["学号"]);
    const saved = await lastSave(page);
    assert.equal(saved.templatePath, "/t/新模板.docx");
    await page.context().close();
  });

  test("a late table answer is not applied over a newer one", async () => {
    const page = await loadedPage(h, {}, { pick_excel_file: { value: "/d/新.xlsx" } });
    await page.evaluate(() => window.__host.script("load_excel", { defer: true }));
    await page.selectOption("#header-row", "2");
    await until(async () => assert.equal(await pendingOf(page, "load_excel"), 1));
    await page.selectOption("#header-row", "0");
    await until(async () => assert.equal(await pendingOf(page, "load_excel"), 2));
    // The newer answer arrives first, then the stale one.
    await page.evaluate(() => {
      const [older, newer] = window.__host.pending.splice(0, 2);
      newer.resolve({ sheet: "新", hasHeader: false, headerRow: 0, headers: [], rows: [["x"]], total: 1, columnLabels: ["A"], sampleRow: ["x"] });
      setTimeout(() => older.resolve({ sheet: "旧", hasHeader: true, headerRow: 2, headers: ["h"], rows: [["1"], ["2"]], total: 2, columnLabels: ["h"], sampleRow: ["1"] }), 50);
    });
    // The older answer comes 50 ms later; give it time to arrive, then the newer one must stand.
    await page.waitForTimeout(200);
    await until(async () => {
      assert.match(await text(page, "#status-line"), /已载入 1 行 · 工作表「新」/);
      assert.equal(await page.locator("#row-table tbody tr").count(), 1);
    });
    await page.context().close();
  });
});

describe("generation", () => {
  async function ready(replies = {}) {
    return loadedPage(h, { nameColumn: 0 }, replies);
  }

  test("the start sends the open rows, events move them, done ends the run", async () => {
    const page = await ready({ start_generate: { defer: true } });
    await emit(page, "print-progress", { seq: 1, status: "done", outputPath: "/out/001_张三.pdf", message: "已生成", current: 1, total: 3, overallProgress: 33.3 });
    await until(async () => assert.equal(await page.locator("#start-button").innerText(), "继续生成"));
    await page.click("#start-button");
    const [{ request }] = await calls(page, "start_generate");
    assert.deepEqual(Object.keys(request), ["template", "outputDir", "rows", "seqs", "varMap", "concurrency", "overwrite", "nameColumn", "outputFormat"]);
    assert.deepEqual(request.seqs, [2, 3]);
    assert.deepEqual(request.rows, [["李四", "85"], ["王五", "77"]]);
    assert.deepEqual(request.varMap[0], { name: "姓名", tokens: ["{$姓名}"], columnIndex: 0 });
    await until(async () => assert.equal(await text(page, "#status-line"), "正在生成剩余的 2 行…"));
    assert.equal(await page.locator("#pick-excel").isDisabled(), true);
    assert.equal(await page.locator("#pause-button").isEnabled(), true);
    await emit(page, "print-progress", { seq: 2, status: "processing", outputPath: null, message: "正在生成", current: 0, total: 2, overallProgress: 0 });
    await emit(page, "print-progress", { seq: 99, status: "done", outputPath: "/x", message: "已生成", current: 1, total: 2, overallProgress: 50 });
    await until(async () => assert.deepEqual(await statuses(page), ["已完成", "生成中", "待生成"]));
    assert.equal(await text(page, "#status-line"), "生成中 0/2 · 正在生成");
    await emit(page, "print-progress", { seq: 2, status: "failed", outputPath: null, message: "转换失败：x", current: 1, total: 2, overallProgress: 50 });
    await emit(page, "print-progress", { seq: 3, status: "processing", outputPath: null, message: "正在生成", current: 1, total: 2, overallProgress: 50 });
    await emit(page, "print-done", { processed: 0, failed: 1, skipped: 0, total: 2, cancelled: false, outputDir: "/out", message: "提示：模板里没有找到 成绩，这些变量被跳过" });
    // Row 3 read "待生成" before it ran too, so the frame that drew the end is the one with the summary.
    await until(async () => assert.equal(await text(page, "#status-line"), "完成：成功 0，失败 1"));
    assert.deepEqual(await statuses(page), ["已完成", "失败", "待生成"]);
    assert.equal(await text(page, "#error-bar"), "提示：模板里没有找到 成绩，这些变量被跳过");
    assert.equal(await page.locator('tr[data-seq="3"] .status-badge').getAttribute("title"), "未处理");
    assert.equal(await page.evaluate(() => window.__host.sounds), 2);
    await settle(page, "start_generate", true, null);
    assert.equal(await page.locator("#pick-excel").isEnabled(), true);
    await page.context().close();
  });

  test("starting again resets the rows it sends", async () => {
    const page = await ready({ start_generate: { defer: true } });
    for (const seq of [1, 2, 3]) {
      await emit(page, "print-progress", { seq, status: "done", outputPath: `/out/${seq}.pdf`, message: "已生成", current: seq, total: 3, overallProgress: 0 });
    }
    await until(async () => assert.equal(await page.locator("#start-button").innerText(), "开始生成"));
    await page.click("#start-button");
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "待生成", "待生成"]));
    assert.equal(await text(page, "#status-line"), "正在生成…");
    assert.equal(await page.locator('tr[data-seq="1"] button[title="打开文件"]').isDisabled(), true);
    await page.context().close();
  });

  test("pause: rows left running return to pending", async () => {
    const page = await ready({ start_generate: { defer: true }, pause_generate: { value: null } });
    await page.click("#start-button");
    await emit(page, "print-progress", { seq: 1, status: "processing", outputPath: null, message: "正在生成", current: 0, total: 3, overallProgress: 0 });
    await emit(page, "print-progress", { seq: 2, status: "pending", outputPath: null, message: "已暂停，未生成", current: 0, total: 3, overallProgress: 0 });
    await page.click("#pause-button");
    await until(async () => assert.equal(await page.locator("#pause-button").innerText(), "暂停中…"));
    assert.equal(await text(page, "#status-line"), "正在暂停…（正在生成的那几个做完就停）");
    assert.equal((await calls(page, "pause_generate")).length, 1);
    // While pausing, events change rows but not the status line.
    await emit(page, "print-progress", { seq: 3, status: "processing", outputPath: null, message: "正在生成", current: 0, total: 3, overallProgress: 0 });
    await until(async () => assert.deepEqual(await statuses(page), ["生成中", "待生成", "生成中"]));
    assert.equal(await text(page, "#status-line"), "正在暂停…（正在生成的那几个做完就停）");
    await emit(page, "print-done", { processed: 1, failed: 0, skipped: 0, total: 3, cancelled: true, outputDir: "/out", message: "" });
    await until(async () => assert.equal(await text(page, "#status-line"), "已暂停：完成 1，失败 0，其余待生成（再点「开始生成」继续）"));
    assert.equal(await page.locator('tr[data-seq="1"] .status-badge').getAttribute("title"), "已暂停，未生成");
    assert.equal(await page.locator("#pause-button").innerText(), "暂停");
    await page.context().close();
  });

  for (const order of ["done first", "rejection first"]) {
    test(`a failed job ends interrupted whichever comes first (${order})`, async () => {
      const page = await ready({ start_generate: { defer: true } });
      await page.click("#start-button");
      await until(async () => assert.equal(await pendingOf(page, "start_generate"), 1));
      const done = { processed: 0, failed: 0, skipped: 0, total: 0, cancelled: false, outputDir: "", message: "" };
      if (order === "done first") {
        await emit(page, "print-done", done);
        await settle(page, "start_generate", false, "读取模板缓存失败");
      } else {
        await settle(page, "start_generate", false, "读取模板缓存失败");
        // The refusal is taken before the late print-done comes.
        await until(async () => assert.equal(await text(page, "#error-bar"), "读取模板缓存失败"));
        await emit(page, "print-done", done);
      }
      await until(async () => {
        assert.equal(await text(page, "#status-line"), "生成中断");
        assert.equal(await text(page, "#error-bar"), "读取模板缓存失败");
        assert.equal(await page.locator("#start-button").isEnabled(), true);
        assert.equal(await page.locator("#pause-button").isDisabled(), true);
      });
      await page.context().close();
    });
  }

  test("a local refusal without a table", async () => {
    const page = await h.page({ get_settings: { value: settings({ templatePath: "/t/a.docx" }) }, scan_template: { value: scan() } });
    assert.equal(await page.locator("#start-button").isDisabled(), true);
    assert.equal(await text(page, "#start-hint"), "请先选择数据源表格");
    await page.context().close();
  });
});

describe("output detection", () => {
  test("after loading, existing files mark rows done; the report counts them", async () => {
    const page = await loadedPage(h, {}, { detect_existing_files: { value: ["/out/001_张三.pdf", "", ""] } });
    await until(async () => assert.deepEqual(await statuses(page), ["已完成", "待生成", "待生成"]));
    assert.equal(await page.locator('tr[data-seq="1"] .status-badge').getAttribute("title"), "已存在（之前生成过）");
    await page.evaluate(() => window.__host.script("detect_existing_files", { value: ["/out/001_张三.pdf", "/out/002_李四.pdf", ""] }));
    await page.click("#detect-button");
    await until(async () => assert.equal(await text(page, "#status-line"), "检测到 2 个已完成的 PDF，已标记（不会重复生成）"));
    await page.evaluate(() => window.__host.script("detect_existing_files", { value: ["", "", ""] }));
    await page.click("#detect-button");
    await until(async () => assert.equal(await text(page, "#status-line"), "输出目录里没有已生成的 PDF"));
    // Rows are never unmarked.
    assert.deepEqual(await statuses(page), ["已完成", "已完成", "待生成"]);
    await page.context().close();
  });

  test("a format change resets the rows and checks the new format", async () => {
    const page = await loadedPage(h, {}, { detect_existing_files: { value: ["/out/001_张三.pdf", "", ""] } });
    await until(async () => assert.deepEqual(await statuses(page), ["已完成", "待生成", "待生成"]));
    await page.evaluate(() => window.__host.script("detect_existing_files", { value: ["", "", "/out/003_王五.docx"] }));
    await page.selectOption("#output-format", "docx");
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "待生成", "已完成"]));
    const last = (await calls(page, "detect_existing_files")).at(-1);
    assert.equal(last.ext, "docx");
    assert.equal((await lastSave(page)).outputFormat, "docx");
    assert.equal(await page.locator("#row-table thead th").nth(2).innerText(), "Word 文件名");
    await page.context().close();
  });

  test("a check answered after the rows changed is dropped", async () => {
    const page = await loadedPage(h, {}, { detect_existing_files: { defer: true } });
    await until(async () => assert.equal(await pendingOf(page, "detect_existing_files"), 1));
    await page.selectOption("#name-column", "1");
    await until(async () => assert.equal(await pendingOf(page, "detect_existing_files"), 2));
    assert.deepEqual((await calls(page, "detect_existing_files"))[1].names, ["001_90", "002_85", "003_77"]);
    // The old answer (by name) arrives last and must not mark anything.
    await page.evaluate(() => {
      const [older, newer] = window.__host.pending.splice(0, 2);
      newer.resolve(["", "", ""]);
      older.resolve(["/out/001_张三.pdf", "/out/002_李四.pdf", "/out/003_王五.pdf"]);
    });
    await page.waitForTimeout(200);
    assert.deepEqual(await statuses(page), ["待生成", "待生成", "待生成"]);
    assert.equal(await page.locator("#detect-button").innerText(), "任务检测");
    await page.context().close();
  });

  test("a running row is not marked", async () => {
    const page = await loadedPage(h, {}, { start_generate: { defer: true } });
    await page.click("#start-button");
    await emit(page, "print-progress", { seq: 1, status: "processing", outputPath: null, message: "正在生成", current: 0, total: 3, overallProgress: 0 });
    await page.evaluate(() => window.__host.script("detect_existing_files", { value: ["/out/001_张三.pdf", "/out/002_李四.pdf", ""] }));
    await page.click("#detect-button");
    await until(async () => assert.deepEqual(await statuses(page), ["生成中", "已完成", "待生成"]));
    await page.context().close();
  });
});

describe("output folder", () => {
  test("a new folder forgets the old folder's files and marks what the new one holds", async () => {
    const page = await loadedPage(h, {}, { detect_existing_files: { value: ["/out/001_张三.pdf", "/out/002_李四.pdf", ""] }, pick_output_dir: { value: "/new" } });
    await until(async () => assert.deepEqual(await statuses(page), ["已完成", "已完成", "待生成"]));
    await page.evaluate(() => window.__host.script("detect_existing_files", { value: ["", "/new/002_李四.pdf", ""] }));
    await page.click("#pick-output");
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "已完成", "待生成"]));
    assert.equal((await calls(page, "detect_existing_files")).at(-1).outputDir, "/new");
    assert.equal(await page.locator('tr[data-seq="1"] button[title="打开文件"]').isDisabled(), true);
    assert.equal(await page.locator('tr[data-seq="1"] .status-badge').getAttribute("title"), "未处理");
    await page.click('tr[data-seq="2"] button[title="打开文件"]');
    await until(async () => assert.deepEqual(await calls(page, "open_path"), [{ path: "/new/002_李四.pdf" }]));
    assert.equal((await lastSave(page)).outputDir, "/new");
    await page.context().close();
  });

  test("choosing the same folder again keeps the rows", async () => {
    const page = await loadedPage(h, {}, { detect_existing_files: { value: ["/out/001_张三.pdf", "", ""] }, pick_output_dir: { value: "/out" } });
    await until(async () => assert.deepEqual(await statuses(page), ["已完成", "待生成", "待生成"]));
    await page.evaluate(() => window.__host.script("detect_existing_files", { value: ["", "", ""] }));
    await page.click("#pick-output");
    await until(async () => assert.equal((await calls(page, "detect_existing_files")).length, 2));
    await page.waitForTimeout(100);
    assert.deepEqual(await statuses(page), ["已完成", "待生成", "待生成"]);
    await page.context().close();
  });
});

describe("messages about a choice", () => {
  const FOLDER_ERROR = "输出目录无法写入：/proc（权限不够）";
  // How the message comes: a refused run, or a finished run's summary.
  const refusedRun = async (page) => {
    await page.evaluate((e) => window.__host.script("start_generate", { error: e }), FOLDER_ERROR);
    await page.click("#start-button");
    await until(async () => assert.equal(await text(page, "#error-bar"), FOLDER_ERROR));
  };
  const finishedRun = async (page) => {
    await page.click("#start-button");
    await emit(page, "print-done", { processed: 1, failed: 2, skipped: 0, total: 3, cancelled: false, outputDir: "/out", message: "" });
    await settle(page, "start_generate", true, null);
    await until(async () => assert.equal(await text(page, "#status-line"), "完成：成功 1，失败 2"));
  };
  const errorGone = async (page) => until(async () => assert.equal(await page.locator("#error-bar").count(), 0));
  const cases = [
    { name: "a writable folder clears the folder's error", message: refusedRun, act: (page) => page.click("#pick-output"), gone: errorGone },
    {
      name: "another folder where every row is done clears the last run's summary",
      message: finishedRun,
      act: async (page) => {
        await page.evaluate(() => window.__host.script("detect_existing_files", { value: ["/new/001_张三.pdf", "/new/002_李四.pdf", "/new/003_王五.pdf"] }));
        await page.click("#pick-output");
        await until(async () => assert.deepEqual(await statuses(page), ["已完成", "已完成", "已完成"]));
      },
      gone: async (page) => until(async () => assert.equal(await text(page, "#status-line"), "已载入 3 行 · 工作表「Sheet1」")),
    },
    {
      name: "another format clears the last run's summary",
      message: finishedRun,
      act: (page) => page.selectOption("#output-format", "docx"),
      gone: async (page) => until(async () => assert.equal(await text(page, "#status-line"), "已载入 3 行 · 工作表「Sheet1」")),
    },
    { name: "another template clears the run's error", message: refusedRun, act: (page) => page.click("#pick-template"), gone: errorGone },
    { name: "another table clears the run's error", message: refusedRun, act: (page) => page.click("#pick-excel"), gone: errorGone },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await loadedPage(h, {}, {
        start_generate: { defer: true },
        pick_output_dir: { value: "/new" },
        pick_template_file: { value: "/t/别的.docx" },
        pick_excel_file: { value: "/d/别的.xlsx" },
      });
      await until(async () => assert.equal(await page.locator("#start-button").isEnabled(), true));
      await c.message(page);
      await c.act(page);
      await c.gone(page);
      await page.context().close();
    });
  }
});

describe("data source and row actions", () => {
  test("the row actions open and reveal the row's file, 输出目录 reveals the folder", async () => {
    const page = await loadedPage(h, {}, { detect_existing_files: { value: ["/out/001_张三.pdf", "", ""] }, open_path: { value: null }, reveal_in_explorer: { value: null } });
    const row = (seq, title) => page.locator(`tr[data-seq="${seq}"] button[title="${title}"]`);
    await until(async () => assert.equal(await row(1, "打开文件").isEnabled(), true));
    assert.equal(await row(2, "打开文件").isDisabled(), true);
    assert.equal(await row(2, "在资源管理器中定位").isDisabled(), true);
    await row(1, "打开文件").click();
    await until(async () => assert.deepEqual(await calls(page, "open_path"), [{ path: "/out/001_张三.pdf" }]));
    await row(1, "在资源管理器中定位").click();
    await until(async () => assert.deepEqual(await calls(page, "reveal_in_explorer"), [{ path: "/out/001_张三.pdf" }]));
    await page.click("#reveal-output");
    await until(async () => assert.deepEqual((await calls(page, "reveal_in_explorer")).at(-1), { path: "/out" }));
    assert.equal(await page.locator("#error-bar").count(), 0);
    await page.context().close();
  });

  test("清空 drops the table, rows and path, and saves", async () => {
    const page = await loadedPage(h, {}, { save_settings: { error: "database is locked" } });
    await until(async () => assert.equal(await page.locator("#row-table tbody tr").count(), 3));
    // An error in the bar goes with the data source.
    await page.selectOption("#concurrency", "8");
    await until(async () => assert.equal(await text(page, "#error-bar"), "保存设置失败：database is locked"));
    await page.evaluate(() => window.__host.script("save_settings", { value: null }));
    await page.click("#clear-excel");
    await until(async () => assert.equal(await text(page, ".empty-source p"), "还没有选择数据源"));
    assert.equal(await page.locator("#error-bar").count(), 0);
    assert.equal(await text(page, "#status-line"), "就绪");
    assert.equal(await text(page, "#row-table .empty-rows"), "选择数据源后，这里会列出每一行待生成的 PDF");
    assert.equal(await page.locator("#clear-excel").isDisabled(), true);
    assert.equal(await text(page, "#mapping-badge"), "0/2 已设置");
    await until(async () => assert.equal((await lastSave(page))?.excelPath, ""));
    await page.context().close();
  });

  for (const [format, label] of [
    ["pdf", "PDF"],
    ["docx", "Word"],
  ]) {
    test(`the name column's chip says the ${label} name comes from it`, async () => {
      const page = await loadedPage(h, { outputFormat: format, nameColumn: 1 });
      const chips = page.locator("#column-chips .chip");
      await until(async () => assert.equal(await chips.count(), 2));
      assert.equal(await chips.nth(1).getAttribute("title"), `${label} 文件名取自这一列`);
      assert.equal(await chips.nth(0).getAttribute("title"), "姓名 · 张三");
      await page.context().close();
    });
  }

  const EMPTY_CSV = { sheet: "成绩", hasHeader: false, headerRow: 0, headers: [], rows: [], total: 0, columnLabels: [], sampleRow: [] };
  for (const [name, table] of [
    ["an empty csv", EMPTY_CSV],
    ["a sheet with only its header", { ...excel({ rows: [] }), sheet: "成绩", sampleRow: [] }],
  ]) {
    test(`${name} says the sheet has no data rows`, async () => {
      const page = await loadedPage(h, {}, { load_excel: { value: table } });
      await until(async () => assert.equal(await text(page, "#rows-badge"), "0 行数据"));
      assert.equal(await text(page, "#row-table .empty-rows"), "工作表「成绩」里没有数据行，请检查表格内容或「表头行」设置");
      assert.equal(await page.locator("#start-button").isDisabled(), true);
      await page.context().close();
    });
  }

  test("the mapping badge counts every entry that is not unmapped", async () => {
    // The saved mapping names a column the reloaded tables no longer have.
    const mappingJson = '[{"name":"姓名","columnIndex":0},{"name":"成绩","columnIndex":5}]';
    const page = await loadedPage(
      h,
      { mappingJson },
      { load_excel: { queue: [{ value: excel() }, { error: "打开表格失败（/d/成绩.xlsx）：坏了" }, { value: excel() }] }, pick_excel_file: { value: "/d/成绩.xlsx" } },
    );
    await until(async () => assert.equal(await text(page, "#mapping-badge"), "2/2 已设置"));
    // A failed reload keeps the mapping as it was; clearing rebuilds it from the saved one.
    await page.selectOption("#header-row", "1");
    await until(async () => assert.equal(await text(page, "#status-line"), "读取表格失败"));
    assert.equal(await text(page, "#mapping-badge"), "2/2 已设置");
    await page.click("#pick-excel");
    await until(async () => assert.equal(await page.locator("#clear-excel").isEnabled(), true));
    await page.click("#clear-excel");
    await until(async () => assert.equal(await text(page, ".empty-source p"), "还没有选择数据源"));
    assert.equal(await text(page, "#mapping-badge"), "2/2 已设置");
    await page.context().close();
  });
});

test("the table's header stays over the row icons scrolled under it", async () => {
  const rows = Array.from({ length: 40 }, (_, i) => [`学生${i + 1}`, String(50 + i)]);
  const page = await loadedPage(h, {}, { load_excel: { value: excel({ rows }) }, detect_existing_files: { value: rows.map(() => "") } });
  await until(async () => assert.equal(await page.locator('tr[data-seq="4"] button').first().isDisabled(), true));
  // Scroll row 4's disabled icons to the middle of the sticky header, then ask what is on top there.
  const hit = await page.evaluate(() => {
    const panel = document.querySelector(".table-panel");
    const head = panel.querySelector("thead").getBoundingClientRect().height;
    panel.scrollTop = head + 3 * 34 + 17 - head / 2;
    const th = panel.querySelector("th:nth-child(5)").getBoundingClientRect();
    const icon = panel.querySelector('tr[data-seq="4"] button').getBoundingClientRect();
    const over = Math.abs(icon.top + icon.height / 2 - (th.top + th.height / 2)) < 4;
    const el = document.elementFromPoint(icon.left + icon.width / 2, th.top + th.height / 2);
    return { over, disabled: panel.querySelector('tr[data-seq="4"] button').disabled, top: el?.closest("th, button")?.tagName };
  });
  assert.deepEqual(hit, { over: true, disabled: true, top: "TH" });
  await page.context().close();
});

describe("markup in data", () => {
  test("a cell holding markup is shown as text", async () => {
    const evil = '<img src=x onerror="window.__pwned=1"><b>粗体</b>';
    const page = await loadedPage(h, {}, { load_excel: { value: excel({ rows: [[evil, "90"], ["李四", "85"]] }) }, detect_existing_files: { value: ["", ""] } });
    const cell = page.locator('tr[data-seq="1"] td.cells');
    await until(async () => assert.equal(await cell.innerText(), `${evil} · 90`));
    assert.equal(await page.locator("#row-table img, #row-table b").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });
});
