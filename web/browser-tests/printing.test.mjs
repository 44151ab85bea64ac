// Printing: items from the start row, progress steps, stop, resume saving, printer warnings.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, emit, excel, Harness, pdfsInOut, pendingOf, scan, settings, settle, text, until } from "./harness.mjs";

let h;
before(async () => {
  h = await Harness.open();
});
after(() => h.close());

const ROWS = Array.from({ length: 10 }, (_, i) => [`学生${i + 1}`, String(60 + i)]);
const DONE = pdfsInOut(ROWS);
const KEY = "/out|/t/模板.docx|/d/成绩.xlsx|10|学生160|pdf";

// Ten generated rows, found by the silent output check after loading.
function printable(over = {}, replies = {}) {
  return h.page({
    get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx", ...over }) },
    scan_template: { value: scan() },
    load_excel: { value: excel({ rows: ROWS }) },
    detect_existing_files: { value: DONE },
    print_pdfs: { defer: true },
    ...replies,
  });
}

const lastSave = async (page) => (await calls(page, "save_settings")).at(-1)?.settings;
const result = (over) => ({ printer: "Office", total: 7, printed: 0, missing: 0, failed: 0, stopped: false, lastSeq: 0, resumeSeq: 0, message: "", ...over });

describe("printing", () => {
  test("prints from the start row and follows the steps", async () => {
    const page = await printable();
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.fill("#start-row", "4");
    await page.press("#start-row", "Enter");
    await until(async () => assert.equal(await text(page, "#print-status"), "第 4–10 行 · 共 7 份"));
    assert.match(await page.locator("#print-button").getAttribute("title"), /^从第 4 行起，共 7 份/);
    await page.click("#print-button");
    const [args] = await calls(page, "print_pdfs");
    assert.deepEqual(args.items.map((i) => i.seq), [4, 5, 6, 7, 8, 9, 10]);
    assert.equal(args.items[0].path, DONE[3]);
    assert.equal(args.printer, "");
    // The native side keeps the resume row under the same key while the run goes.
    assert.equal(args.resumeKey, KEY);
    await until(async () => assert.equal(await text(page, "#status-line"), "正在打印 0/7…"));
    assert.equal(await page.locator("#pick-excel").isDisabled(), true);
    assert.equal(await page.locator("#pick-template").isDisabled(), true);
    assert.equal(await page.locator("#pick-output").isDisabled(), true);
    assert.equal(await page.locator("#start-button").isDisabled(), true);
    assert.equal(await page.locator("#printer").isDisabled(), true);
    await emit(page, "print-job-progress", { seq: 4, seqEnd: 8, phase: "waiting", ok: false, current: 0, total: 7, queued: 6, stalled: false });
    await until(async () => assert.equal(await text(page, "#queue-notice"), "打印机队列里还压着 6 份没打完（超过 5 份就先不送），等它排完再送 第 4–8 行…"));
    assert.equal(await text(page, "#status-line"), "等打印机队列：还有 6 份没打完…");
    await emit(page, "print-job-progress", { seq: 4, seqEnd: 8, phase: "sending", ok: false, current: 0, total: 7, queued: 0, stalled: false });
    await emit(page, "print-job-progress", { seq: 4, seqEnd: 8, phase: "done", ok: false, current: 5, total: 7, queued: 0, stalled: false });
    await until(async () => assert.equal(await text(page, "#status-line"), "已送 第 4–8 行（5/7）…"));
    assert.equal(await page.locator("#queue-notice").count(), 0);
    assert.equal(await text(page, "#percent"), "71.4%");
    await settle(page, "print_pdfs", true, result({ printed: 7, lastSeq: 10 }));
    await until(async () => assert.equal(await text(page, "#status-line"), "打印：已送 7 份到「Office」"));
    assert.equal(await page.locator("#print-button").isEnabled(), true);
    // Reaching the last row clears the saved resume.
    const saved = await lastSave(page);
    assert.equal(saved.printResumeSeq, 0);
    assert.equal(saved.printResumeKey, "");
    await page.context().close();
  });

  test("stop saves the resume row under the batch key, and a restart starts there", async () => {
    const page = await printable({}, { stop_print: { value: null } });
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.click("#print-button");
    await page.click("#stop-button");
    await until(async () => assert.equal(await page.locator("#stop-button").innerText(), "停止中…"));
    assert.equal(await page.locator("#stop-button").isDisabled(), true);
    assert.equal(await text(page, "#status-line"), "正在停止打印…");
    // Steps while stopping leave the status line alone.
    await emit(page, "print-job-progress", { seq: 1, seqEnd: 5, phase: "done", ok: true, current: 5, total: 10, queued: 0, stalled: false });
    await page.waitForTimeout(100);
    assert.equal(await text(page, "#status-line"), "正在停止打印…");
    await settle(page, "print_pdfs", true, result({ printed: 5, stopped: true, lastSeq: 5, resumeSeq: 6, missing: 1, message: "打印机「Office」队列里有 3 份旧文档" }));
    await until(async () => assert.equal(await text(page, "#status-line"), "打印：已送 5 份到「Office」，已停止，1 份文件已不在"));
    assert.equal(await text(page, "#print-notice"), "1 份 PDF 已不在输出目录，没有打印。打印机「Office」队列里有 3 份旧文档");
    const saved = await lastSave(page);
    assert.equal(saved.printResumeSeq, 6);
    assert.equal(saved.printResumeKey, KEY);
    await until(async () => assert.equal(await page.locator("#start-row").inputValue(), "6"));
    await page.context().close();

    const again = await printable({ printResumeSeq: 6, printResumeKey: KEY });
    await until(async () => assert.equal(await again.locator("#start-row").inputValue(), "6"));
    await again.context().close();
    const other = await printable({ printResumeSeq: 6, printResumeKey: KEY.replace("成绩", "别的") });
    await until(async () => assert.equal(await other.locator("#print-button").isEnabled(), true));
    assert.equal(await other.locator("#start-row").inputValue(), "1");
    await other.context().close();
  });

  test("a stop on an offline-looking printer resumes from the start row", async () => {
    const page = await printable({ printer: "Lab" }, { list_printers: { value: [{ name: "Lab", isDefault: false, status: "脱机" }] } });
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.fill("#start-row", "3");
    await page.press("#start-row", "Enter");
    await page.click("#print-button");
    assert.equal((await calls(page, "print_pdfs"))[0].printer, "Lab");
    await settle(page, "print_pdfs", true, result({ printer: "Lab", stopped: true, resumeSeq: 7, lastSeq: 6, printed: 4 }));
    await until(async () => assert.equal((await lastSave(page))?.printResumeSeq, 3));
    await page.context().close();
  });

  test("a stop while the print server is down says what may still print and resumes after it", async () => {
    // The printer looks offline, but the five queued jobs could not be withdrawn: they print once
    // the server is back, so the run resumes after them rather than at the start row.
    const page = await printable({ printer: "Lab" }, { list_printers: { value: [{ name: "Lab", isDefault: false, status: "脱机" }] }, stop_print: { value: null } });
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.click("#print-button");
    await page.click("#stop-button");
    const reason = "撤单没能执行（退出码 1：Get-Jobs: No such file or directory）";
    await settle(page, "print_pdfs", true, result({ printer: "Lab", total: 10, printed: 5, stopped: true, lastSeq: 5, resumeSeq: 6, notWithdrawn: { count: 5, reason } }));
    await until(async () => assert.equal(await text(page, "#withdraw-warning"), `打印机队列里还有 5 份没能撤回：${reason}`));
    assert.equal(await text(page, "#status-line"), "打印：已送 5 份到「Lab」，已停止");
    const saved = await lastSave(page);
    assert.equal(saved.printResumeSeq, 6);
    assert.equal(saved.printResumeKey, KEY);
    await until(async () => assert.equal(await page.locator("#start-row").inputValue(), "6"));
    // The next run starts without the old warning.
    await page.click("#print-button");
    await until(async () => assert.equal(await page.locator("#withdraw-warning").count(), 0));
    await page.context().close();
  });

  test("a failed chunk is kept for resuming even when the run reached the end", async () => {
    const page = await printable();
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.click("#print-button");
    await settle(page, "print_pdfs", true, result({ printed: 5, failed: 5, lastSeq: 10, resumeSeq: 1, message: "有 5 份没送出去" }));
    await until(async () => assert.equal((await lastSave(page))?.printResumeSeq, 1));
    assert.equal((await lastSave(page)).printResumeKey, KEY);
    // The save goes out before the next render; the status line follows with it.
    await until(async () => assert.match(await text(page, "#status-line"), /5 份没送出去$/));
    await page.context().close();
  });

  test("a refused run leaves the resume alone", async () => {
    const page = await printable();
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.click("#print-button");
    await settle(page, "print_pdfs", false, "正在生成，等生成结束再打印。");
    await until(async () => assert.equal(await text(page, "#status-line"), "打印未完成"));
    assert.equal(await text(page, "#error-bar"), "正在生成，等生成结束再打印。");
    assert.equal((await calls(page, "save_settings")).length, 0);
    await page.context().close();
  });

  test("the start row is clamped to the printable rows", async () => {
    const page = await printable();
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    const sounds = await page.evaluate(() => window.__host.sounds);
    await page.fill("#start-row", "999");
    await page.press("#start-row", "Enter");
    await until(async () => assert.equal(await page.locator("#start-row").inputValue(), "10"));
    assert.equal(await page.evaluate(() => window.__host.sounds), sounds + 1);
    await page.context().close();
  });

  test("a pending row keeps printing off", async () => {
    const page = await printable({}, { detect_existing_files: { value: DONE.map((p, i) => (i === 4 ? "" : p)) } });
    await until(async () => assert.equal(await text(page, "#print-status"), "PDF 还没生成完"));
    assert.equal(await page.locator("#print-button").isDisabled(), true);
    assert.equal(await page.locator("#print-button").getAttribute("title"), "还有 1 行没生成，先把 PDF 生成完再打印");
    await page.context().close();
  });
});

describe("start row and batches", () => {
  const BIG = Array.from({ length: 200 }, (_, i) => [`学生${i + 1}`, String(i % 100)]);
  const BIG_FILES = pdfsInOut(BIG);
  const SMALL = Array.from({ length: 12 }, (_, i) => [`新生${i + 1}`, "80"]);
  const SMALL_FILES = pdfsInOut(SMALL);
  const SMALL_KEY = "/out|/t/模板.docx|/d/新生.xlsx|12|新生180|pdf";
  const cases = [
    { name: "after a run that printed to the end, without a saved resume", printFirst: true, saved: {}, start: "1", status: "第 1–12 行 · 共 12 份" },
    { name: "with a saved resume of the new batch", printFirst: false, saved: { printResumeSeq: 5, printResumeKey: SMALL_KEY }, start: "5", status: "第 5–12 行 · 共 8 份" },
  ];
  for (const c of cases) {
    test(`another table starts at its own resume row: ${c.name}`, async () => {
      const page = await printable(c.saved, {
        load_excel: { value: excel({ rows: BIG }) },
        detect_existing_files: { value: BIG_FILES },
        pick_excel_file: { value: "/d/新生.xlsx" },
      });
      await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
      await page.fill("#start-row", "195");
      await page.press("#start-row", "Enter");
      await until(async () => assert.equal(await text(page, "#print-status"), "第 195–200 行 · 共 6 份"));
      if (c.printFirst) {
        await page.click("#print-button");
        await settle(page, "print_pdfs", true, result({ printed: 6, total: 6, lastSeq: 200 }));
        await until(async () => assert.equal((await lastSave(page))?.printResumeKey, ""));
      }
      await page.evaluate(
        ([rows, files]) => {
          window.__host.script("load_excel", { value: { sheet: "Sheet1", hasHeader: true, headerRow: 1, headers: ["姓名", "成绩"], rows, total: rows.length, columnLabels: ["姓名", "成绩"], sampleRow: rows[0] } });
          window.__host.script("detect_existing_files", { value: files });
        },
        [SMALL, SMALL_FILES],
      );
      await page.click("#pick-excel");
      await until(async () => assert.equal(await text(page, "#print-status"), c.status));
      assert.equal(await page.locator("#start-row").inputValue(), c.start);
      assert.equal(await page.locator("#print-button").isEnabled(), true);
      await page.context().close();
    });
  }

  test("the start row box stays inside the printable rows", async () => {
    const page = await printable();
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.fill("#start-row", "9");
    await page.press("#start-row", "Enter");
    await until(async () => assert.equal(await text(page, "#print-status"), "第 9–10 行 · 共 2 份"));
    for (const seq of [9, 10]) {
      await emit(page, "print-progress", { seq, status: "failed", outputPath: null, message: "转换失败：x", current: 1, total: 2, overallProgress: 50 });
    }
    await until(async () => assert.equal(await page.locator("#start-row").getAttribute("max"), "8"));
    assert.equal(await page.locator("#start-row").inputValue(), "8");
    await page.context().close();
  });
});

for (const width of [1280, 980]) {
  test(`the queue notice moves nothing while a run goes on at ${width} px`, async () => {
    const page = await h.page(
      {
        get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx" }) },
        scan_template: { value: scan() },
        load_excel: { value: excel({ rows: ROWS }) },
        detect_existing_files: { value: DONE },
        print_pdfs: { defer: true },
      },
      { width },
    );
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    const places = () =>
      page.evaluate(() => [".mapping-panel", "#progress-line", "#row-table"].map((sel) => Math.round(document.querySelector(sel).getBoundingClientRect().top)));
    await page.click("#print-button");
    await until(async () => assert.equal(await page.locator("#stop-button").count(), 1));
    const running = await places();
    const steps = [
      { seq: 1, seqEnd: 5, phase: "waiting", ok: false, current: 0, total: 10, queued: 6, stalled: false },
      { seq: 1, seqEnd: 5, phase: "sending", ok: false, current: 0, total: 10, queued: 0, stalled: false },
      { seq: 1, seqEnd: 5, phase: "done", ok: true, current: 5, total: 10, queued: 0, stalled: false },
      { seq: 6, seqEnd: 10, phase: "waiting", ok: false, current: 5, total: 10, queued: 7, stalled: true },
      { seq: 6, seqEnd: 10, phase: "sending", ok: false, current: 5, total: 10, queued: 0, stalled: false },
    ];
    for (const step of steps) {
      await emit(page, "print-job-progress", step);
      await until(async () => assert.equal(await page.locator("#queue-notice").count(), step.phase === "waiting" ? 1 : 0));
      assert.deepEqual(await places(), running, `after the ${step.phase} step of rows ${step.seq}–${step.seqEnd}`);
    }
    await page.context().close();
  });
}

describe("print notice", () => {
  const NOTE = "「Office」当前已停止，任务会先排在打印队列里。";
  const PRINTERS = [{ name: "Office", isDefault: true, status: "已停止" }, { name: "Lab", isDefault: false, status: "" }];
  const cases = [
    { name: "the printers are read again", act: (page) => page.click("#refresh-printers") },
    {
      name: "another table is loaded",
      act: async (page) => {
        await page.evaluate(() => window.__host.script("load_excel", { value: { sheet: "S", hasHeader: false, headerRow: 0, headers: [], rows: [["x"]], total: 1, columnLabels: ["A"], sampleRow: ["x"] } }));
        await page.click("#pick-excel");
      },
    },
    { name: "another printer is chosen", act: (page) => page.selectOption("#printer", "Lab") },
  ];
  for (const c of cases) {
    test(`a printer's state from the last run goes when ${c.name}`, async () => {
      const page = await printable(
        { printer: "Office" },
        { list_printers: { value: PRINTERS }, refresh_printers: { value: PRINTERS.map((p) => ({ ...p, status: "" })) }, pick_excel_file: { value: "/d/别的.xlsx" } },
      );
      await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
      await page.click("#print-button");
      await settle(page, "print_pdfs", true, result({ printed: 10, total: 10, lastSeq: 10, message: NOTE }));
      await until(async () => assert.equal(await text(page, "#print-notice"), NOTE));
      await c.act(page);
      await until(async () => assert.equal(await page.locator("#print-notice").count(), 0));
      await page.context().close();
    });
  }

  test("the notice stays while nothing it speaks of changed", async () => {
    const page = await printable({ printer: "Office" }, { list_printers: { value: PRINTERS } });
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    await page.click("#print-button");
    await settle(page, "print_pdfs", true, result({ printed: 10, total: 10, lastSeq: 10, message: NOTE }));
    await until(async () => assert.equal(await text(page, "#print-notice"), NOTE));
    await page.selectOption("#concurrency", "8");
    await page.click("#detect-button");
    await until(async () => assert.match(await text(page, "#status-line"), /^检测到 10 个/));
    assert.equal(await text(page, "#print-notice"), NOTE);
    await page.context().close();
  });
});

describe("printer list", () => {
  const shownPrinter = (page) => page.locator("#printer").evaluate((el) => el.selectedOptions[0]?.textContent ?? "");
  const lists = [
    { name: "lists other printers", reply: { value: [{ name: "Office", isDefault: true, status: "" }] }, hint: "已保存的打印机「Gone」不在当前列表里，可能已被删除或改名，请重新选择。" },
    { name: "is empty", reply: { value: [] }, hint: "系统里没有检测到打印机" },
    { name: "cannot be read", reply: { error: "读取打印机列表失败：helper exited with 2" }, hint: "读取打印机列表失败：helper exited with 2" },
  ];
  for (const l of lists) {
    test(`a saved printer is shown, hinted at and used while the list ${l.name}`, async () => {
      const page = await printable({ printer: "Gone" }, { list_printers: l.reply });
      await until(async () => assert.equal(await text(page, "#printer-warning"), l.hint));
      assert.equal(await page.locator("#printer").inputValue(), "Gone");
      assert.equal(await shownPrinter(page), "Gone");
      await page.click("#print-button");
      assert.equal((await calls(page, "print_pdfs"))[0].printer, "Gone");
      await page.context().close();
    });
  }

  test("no printers, an enumeration error, refresh and the option labels", async () => {
    const page = await printable({}, { list_printers: { value: [] }, refresh_printers: { error: "读取打印机列表失败：helper exited with 2" } });
    await until(async () => assert.equal(await text(page, "#printer-warning"), "系统里没有检测到打印机"));
    await page.click("#refresh-printers");
    await until(async () => assert.equal(await text(page, "#printer-warning"), "读取打印机列表失败：helper exited with 2"));
    await page.evaluate(() =>
      window.__host.script("refresh_printers", { value: [{ name: "Office", isDefault: true, status: "" }, { name: "Lab", isDefault: false, status: "Offline" }] }),
    );
    await page.click("#refresh-printers");
    await until(async () => assert.deepEqual(await page.locator("#printer option").allInnerTexts(), ["系统默认打印机", "Office", "Lab（Offline）"]));
    assert.equal(await page.locator("#printer-warning").count(), 0);
    await page.selectOption("#printer", "Lab");
    await until(async () => assert.equal((await lastSave(page))?.printer, "Lab"));
    // The save can go out before the next render; the title follows with it.
    await until(async () => assert.equal(await page.locator("#printer").getAttribute("title"), "打印到「Lab」"));
    await page.context().close();
  });

  test("while the list loads an extra option shows", async () => {
    const page = await printable({}, { list_printers: { defer: true } });
    await until(async () => assert.equal(await pendingOf(page, "list_printers"), 1));
    await until(async () => assert.deepEqual(await page.locator("#printer option").allInnerTexts(), ["系统默认打印机", "正在读取打印机…"]));
    await page.context().close();
  });
});
