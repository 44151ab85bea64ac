// A page that loads while a job runs (after its web process died) shows the job as its own page
// would, keeps it under the user's control, gets its end, and never applies another job's events.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, emit, excel, Harness, pdfsInOut, pendingOf, scan, settings, settle, text, until } from "./harness.mjs";

let h;
before(async () => {
  h = await Harness.open();
});
after(() => h.close());

const statuses = (page) => page.locator("#row-table tbody .status-badge").allInnerTexts();
const tiles = (page) => page.locator("#stats .stat-value").allInnerTexts();
const ROWS = [["张三", "90"], ["李四", "85"], ["王五", "77"], ["赵六", "66"]];
const PDFS = pdfsInOut(ROWS);
const KEY = "/out|/t/模板.docx|/d/成绩.xlsx|4|张三90|pdf";

function generationJob(over = {}) {
  return {
    id: 7,
    kind: "generate",
    running: true,
    batch: { template: "/t/模板.docx", outputDir: "/out", outputFormat: "pdf", seqs: [2, 3, 4], rows: ROWS.slice(1) },
    rows: [
      { seq: 2, status: "done", outputPath: PDFS[1], message: "已生成" },
      { seq: 3, status: "processing", outputPath: null, message: "正在生成" },
    ],
    progress: { seq: 3, status: "processing", outputPath: null, message: "正在生成", current: 1, total: 3, overallProgress: 33.3, jobId: 7 },
    result: null,
    error: null,
    pausing: false,
    stopping: false,
    ...over,
  };
}

function printJob(over = {}) {
  return {
    id: 9,
    kind: "print",
    running: true,
    batch: { printer: "Office", items: ROWS.map((_, i) => ({ seq: i + 1, path: PDFS[i] })) },
    rows: [],
    progress: { seq: 1, seqEnd: 4, phase: "waiting", ok: false, current: 0, total: 4, queued: 7, stalled: false, jobId: 9 },
    result: null,
    error: null,
    pausing: false,
    stopping: false,
    ...over,
  };
}

const printResult = (over) => ({ printer: "Office", total: 4, printed: 0, missing: 0, failed: 0, stopped: false, lastSeq: 0, resumeSeq: 0, message: "", ...over });

// The page as it loads again: settings, template and table as before, the job from the native side.
// get_job_state answers the load's question, then waits for the end (settled by the test), then null.
function reloaded(state, { detected = ["", "", "", ""], printer = "Office", replies = {} } = {}) {
  return h.page({
    get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx", printer }) },
    scan_template: { value: scan() },
    load_excel: { value: excel({ rows: ROWS }) },
    detect_existing_files: { value: detected },
    list_printers: { value: [{ name: "Office", isDefault: true, status: "" }] },
    get_job_state: { queue: [{ value: state }, { defer: true }, { value: null }] },
    pause_generate: { value: null },
    stop_print: { value: null },
    ...replies,
  });
}

const jobCalls = (page) => calls(page, "get_job_state");

describe("a generation that runs while the page loads", () => {
  test("shows its rows, tiles and line, pauses, and takes its end from the event", async () => {
    const page = await reloaded({ generate: generationJob(), print: null });
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "已完成", "生成中", "待生成"]));
    assert.equal(await text(page, "#status-line"), "生成中 1/3 · 正在生成");
    assert.equal(await page.locator("#start-button").isDisabled(), true);
    assert.equal(await page.locator("#pick-excel").isDisabled(), true);
    assert.equal(await page.locator("#print-button").isDisabled(), true);
    assert.equal(await page.locator("#pause-button").isEnabled(), true);
    assert.equal(await text(page, "#percent"), "25%");
    assert.deepEqual(await tiles(page), ["4", "2", "1", "0", "0"]);
    // The page waits for this job's end.
    await until(async () => assert.equal(await pendingOf(page, "get_job_state"), 1));
    assert.deepEqual((await jobCalls(page))[1], { waitEnd: 7 });

    await page.click("#pause-button");
    await until(async () => assert.equal((await calls(page, "pause_generate")).length, 1));
    await emit(page, "print-progress", { seq: 3, status: "done", outputPath: PDFS[2], message: "已生成", current: 2, total: 3, overallProgress: 66.7, jobId: 7 });
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "已完成", "已完成", "待生成"]));
    await emit(page, "print-done", { processed: 2, failed: 0, skipped: 0, total: 3, cancelled: true, outputDir: "/out", message: "", jobId: 7 });
    await until(async () => assert.equal(await text(page, "#status-line"), "已暂停：完成 2，失败 0，其余待生成（再点「开始生成」继续）"));
    assert.equal(await page.locator("#start-button").isEnabled(), true);
    assert.equal(await page.locator("#start-button").innerText(), "继续生成");

    // The end record follows; the run is not shown twice, and its end is handed over.
    const ended = generationJob({ running: false, result: { processed: 2, failed: 0, skipped: 0, total: 3, cancelled: true, outputDir: "/out", message: "", jobId: 7 } });
    await settle(page, "get_job_state", true, ended);
    await until(async () => assert.deepEqual((await jobCalls(page)).at(-1), { handedOver: 7 }));
    assert.equal(await text(page, "#status-line"), "已暂停：完成 2，失败 0，其余待生成（再点「开始生成」继续）");
    // The pause click and the end: the end sounded once.
    assert.equal(await page.evaluate(() => window.__host.sounds), 2);
    await page.context().close();
  });

  test("before its first event it reads as its own page read when it started", async () => {
    const everyRow = { template: "/t/模板.docx", outputDir: "/out", outputFormat: "pdf", seqs: [1, 2, 3, 4], rows: ROWS };
    const cases = [
      // Every row had its file: all were sent again.
      { detected: PDFS, line: "正在生成…" },
      { detected: ["", "", "", ""], line: "正在生成剩余的 4 行…" },
    ];
    for (const c of cases) {
      const page = await reloaded({ generate: generationJob({ batch: everyRow, rows: [], progress: null }), print: null }, { detected: c.detected });
      await until(async () => assert.equal(await text(page, "#status-line"), c.line));
      await page.context().close();
    }
  });

  test("events of another job are ignored, the followed job's applied", async () => {
    const page = await reloaded({ generate: generationJob(), print: null });
    await until(async () => assert.equal(await text(page, "#status-line"), "生成中 1/3 · 正在生成"));
    // An older job's events (another table's rows) change nothing; neither does its end.
    await emit(page, "print-progress", { seq: 4, status: "done", outputPath: "/old/004_赖浩.pdf", message: "已生成", current: 50, total: 200, overallProgress: 25, jobId: 6 });
    await emit(page, "print-done", { processed: 200, failed: 0, skipped: 0, total: 200, cancelled: false, outputDir: "/old", message: "", jobId: 6 });
    await emit(page, "print-progress", { seq: 4, status: "processing", outputPath: null, message: "正在生成", current: 1, total: 3, overallProgress: 33.3, jobId: 7 });
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "已完成", "生成中", "生成中"]));
    assert.equal(await page.locator("#pause-button").isEnabled(), true);
    assert.equal(await page.locator('tr[data-seq="4"] button[title="打开文件"]').isDisabled(), true);
    await page.context().close();
  });

  test("a job for another table keeps the page locked but leaves its rows alone", async () => {
    const other = generationJob({ batch: { template: "/t/模板.docx", outputDir: "/out", outputFormat: "pdf", seqs: [1, 2], rows: [["赖浩", "1"], ["乙", "2"]] } });
    const page = await reloaded({ generate: other, print: null });
    await until(async () => assert.equal(await text(page, "#status-line"), "生成中 1/3 · 正在生成"));
    assert.deepEqual(await statuses(page), ["待生成", "待生成", "待生成", "待生成"]);
    assert.equal(await page.locator("#start-button").isDisabled(), true);
    assert.equal(await page.locator("#pick-excel").isDisabled(), true);
    await emit(page, "print-progress", { seq: 1, status: "done", outputPath: "/out/001_赖浩.pdf", message: "已生成", current: 2, total: 2, overallProgress: 100, jobId: 7 });
    await page.waitForTimeout(100);
    assert.deepEqual(await statuses(page), ["待生成", "待生成", "待生成", "待生成"]);
    await page.context().close();
  });

  test("an end no page took is shown once the page loads, error and all", async () => {
    const ended = generationJob({
      running: false,
      rows: [],
      progress: null,
      result: { processed: 0, failed: 0, skipped: 0, total: 0, cancelled: false, outputDir: "", message: "", jobId: 7 },
      error: "读取模板缓存失败",
    });
    const page = await reloaded({ generate: ended, print: null }, { replies: { get_job_state: { queue: [{ value: { generate: ended, print: null } }, { value: ended }, { value: null }] } } });
    await until(async () => assert.equal(await text(page, "#status-line"), "生成中断"));
    assert.equal(await text(page, "#error-bar"), "读取模板缓存失败");
    assert.equal(await page.locator("#start-button").isEnabled(), true);
    await until(async () => assert.deepEqual((await jobCalls(page)).at(-1), { handedOver: 7 }));
    await page.context().close();
  });

  test("a start refused for a job the page did not know of shows that job", async () => {
    const page = await h.page({
      get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx" }) },
      scan_template: { value: scan() },
      load_excel: { value: excel({ rows: ROWS }) },
      detect_existing_files: { value: ["", "", "", ""] },
      start_generate: { error: "已有任务在运行" },
      get_job_state: { queue: [{ value: { generate: null, print: null } }, { value: { generate: generationJob(), print: null } }, { defer: true }] },
    });
    await until(async () => assert.equal(await page.locator("#start-button").isEnabled(), true));
    await page.click("#start-button");
    await until(async () => assert.equal(await text(page, "#status-line"), "生成中 1/3 · 正在生成"));
    assert.equal(await text(page, "#error-bar"), "已有任务在运行");
    assert.deepEqual(await statuses(page), ["待生成", "已完成", "生成中", "待生成"]);
    assert.equal(await page.locator("#pause-button").isEnabled(), true);
    // That job's end is its own, not dropped as the refused start's.
    await emit(page, "print-done", { processed: 3, failed: 0, skipped: 0, total: 3, cancelled: false, outputDir: "/out", message: "", jobId: 7 });
    await until(async () => assert.equal(await text(page, "#status-line"), "完成：成功 3，失败 0"));
    await page.context().close();
  });

  test("a start refused while another job's events came shows that job, not an interrupted start", async () => {
    // Job 7 began after the load's answer, so the page did not know of it; its events come while
    // the page waits for its own start's reply.
    const page = await h.page({
      get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx" }) },
      scan_template: { value: scan() },
      load_excel: { value: excel({ rows: ROWS }) },
      detect_existing_files: { value: ["", "", "", ""] },
      start_generate: { defer: true },
      get_job_state: { queue: [{ value: { generate: null, print: null } }, { value: { generate: generationJob(), print: null } }, { defer: true }] },
    });
    await until(async () => assert.equal(await page.locator("#start-button").isEnabled(), true));
    await page.click("#start-button");
    await until(async () => assert.equal(await pendingOf(page, "start_generate"), 1));
    await emit(page, "print-progress", { seq: 3, status: "processing", outputPath: null, message: "正在生成", current: 1, total: 3, overallProgress: 33.3, jobId: 7 });
    await settle(page, "start_generate", false, "已有任务在运行");
    await until(async () => assert.equal(await text(page, "#status-line"), "生成中 1/3 · 正在生成"));
    assert.deepEqual(await statuses(page), ["待生成", "已完成", "生成中", "待生成"]);
    assert.equal(await page.locator("#pause-button").isEnabled(), true);
    assert.equal((await jobCalls(page)).some((c) => c && c.handedOver === 7), false);
    await page.context().close();
  });

  test("nothing is offered to start before the native side has said which job runs", async () => {
    const page = await reloaded(null, { detected: PDFS, replies: { get_job_state: { defer: true } } });
    await until(async () => assert.equal(await pendingOf(page, "get_job_state"), 1));
    assert.match(await text(page, "#status-line"), /已载入 4 行/);
    assert.equal(await page.locator("#start-button").isDisabled(), true);
    assert.equal(await page.locator("#print-button").isDisabled(), true);
    await settle(page, "get_job_state", true, { generate: null, print: null });
    await until(async () => assert.equal(await page.locator("#print-button").isEnabled(), true));
    assert.equal(await page.locator("#start-button").isEnabled(), true);
    await page.context().close();
  });

  test("the page's own start takes the first new job id and ignores older ones", async () => {
    // A print run that ended unseen, which the page takes up at load: job 5.
    const OLD_RUN = printJob({ id: 5, running: false, progress: null, result: printResult({ printed: 4, lastSeq: 4 }) });
    const page = await h.page({
      get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx" }) },
      scan_template: { value: scan() },
      load_excel: { value: excel({ rows: ROWS }) },
      detect_existing_files: { value: ["", "", "", ""] },
      start_generate: { defer: true },
      get_job_state: { queue: [{ value: { generate: null, print: OLD_RUN } }, { value: OLD_RUN }, { value: null }] },
    });
    await until(async () => assert.equal(await page.locator("#start-button").isEnabled(), true));
    await page.click("#start-button");
    // Job 4 is older than the print run the page heard of (5): not this start's.
    await emit(page, "print-progress", { seq: 1, status: "done", outputPath: PDFS[0], message: "已生成", current: 1, total: 4, overallProgress: 25, jobId: 4 });
    await emit(page, "print-progress", { seq: 2, status: "done", outputPath: PDFS[1], message: "已生成", current: 1, total: 4, overallProgress: 25, jobId: 8 });
    await emit(page, "print-progress", { seq: 3, status: "done", outputPath: "/x/003.pdf", message: "已生成", current: 2, total: 4, overallProgress: 50, jobId: 6 });
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "已完成", "待生成", "待生成"]));
    await emit(page, "print-done", { processed: 1, failed: 0, skipped: 0, total: 4, cancelled: false, outputDir: "/out", message: "", jobId: 8 });
    await until(async () => assert.equal(await text(page, "#status-line"), "完成：成功 1，失败 0"));
    await settle(page, "start_generate", true, null);
    await until(async () => assert.deepEqual((await jobCalls(page)).at(-1), { handedOver: 8 }));
    await page.context().close();
  });
});

describe("events that come while the page asks for the job", () => {
  const progress = (seq, status, current, eventNo) => ({
    seq,
    status,
    outputPath: status === "done" ? PDFS[seq - 1] : null,
    message: status === "done" ? "已生成" : "正在生成",
    current,
    total: 3,
    overallProgress: Math.round((current / 3) * 1000) / 10,
    jobId: 7,
    eventNo,
  });

  test("a late answer loses none of them, and one the record covers changes nothing", async () => {
    const page = await reloaded(null, { replies: { get_job_state: { defer: true } } });
    await until(async () => assert.equal(await pendingOf(page, "get_job_state"), 1));
    // The record was taken after its third event; these went out before the answer came.
    await emit(page, "print-progress", progress(3, "processing", 1, 3));
    await emit(page, "print-progress", progress(3, "done", 2, 4));
    await emit(page, "print-progress", progress(4, "processing", 2, 5));
    await emit(page, "print-progress", progress(4, "done", 3, 6));
    await emit(page, "print-done", { processed: 3, failed: 0, skipped: 0, total: 3, cancelled: false, outputDir: "/out", message: "", jobId: 7, eventNo: 7 });
    await settle(page, "get_job_state", true, { generate: generationJob({ eventNo: 3 }), print: null });
    await until(async () => assert.equal(await text(page, "#status-line"), "完成：成功 3，失败 0"));
    assert.deepEqual(await statuses(page), ["待生成", "已完成", "已完成", "已完成"]);
    assert.deepEqual(await tiles(page), ["4", "1", "3", "0", "0"]);
    assert.equal(await page.locator('tr[data-seq="4"] button[title="打开文件"]').isEnabled(), true);
    await page.context().close();
  });

  test("events after the answer that the record already holds are not applied again", async () => {
    const page = await reloaded(null, { replies: { get_job_state: { defer: true } } });
    await until(async () => assert.equal(await pendingOf(page, "get_job_state"), 1));
    const record = generationJob({
      eventNo: 4,
      rows: [
        { seq: 2, status: "done", outputPath: PDFS[1], message: "已生成" },
        { seq: 3, status: "done", outputPath: PDFS[2], message: "已生成" },
      ],
      progress: progress(3, "done", 2, 4),
    });
    await settle(page, "get_job_state", true, { generate: record, print: null });
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "已完成", "已完成", "待生成"]));
    await emit(page, "print-progress", progress(3, "processing", 1, 3));
    await emit(page, "print-progress", progress(4, "processing", 2, 5));
    await until(async () => assert.deepEqual(await statuses(page), ["待生成", "已完成", "已完成", "生成中"]));
    await page.context().close();
  });
});

describe("nothing is offered while the running job is unknown", () => {
  const LOCKED = ["#start-button", "#print-button", "#pick-excel", "#pick-template", "#pick-output"];
  const disabled = (page) => Promise.all(LOCKED.map((sel) => page.locator(sel).isDisabled()));
  const allLocked = LOCKED.map(() => true);

  const cases = [
    { what: "a print refused as already running", click: "#print-button", replies: { print_pdfs: { error: "正在打印，请等这一批送完。" } } },
    { what: "a start refused as already running", click: "#start-button", replies: { start_generate: { error: "已有任务在运行" } } },
  ];
  for (const c of cases) {
    test(`${c.what}: until the question after it is answered`, async () => {
      const page = await reloaded({ generate: null, print: null }, {
        detected: PDFS,
        replies: { ...c.replies, get_job_state: { queue: [{ value: { generate: null, print: null } }, { defer: true }] } },
      });
      await until(async () => assert.equal(await page.locator(c.click).isEnabled(), true));
      await page.click(c.click);
      await until(async () => assert.equal(await pendingOf(page, "get_job_state"), 1));
      await page.waitForTimeout(100);
      assert.deepEqual(await disabled(page), allLocked);
      await settle(page, "get_job_state", true, { generate: null, print: null });
      await until(async () => assert.deepEqual(await disabled(page), LOCKED.map(() => false)));
      await page.context().close();
    });
  }

  test("a question that fails at load is asked again, and only an answer unlocks", async () => {
    const page = await reloaded(null, {
      detected: PDFS,
      replies: { get_job_state: { queue: [{ error: "读取失败" }, { error: "读取失败" }, { defer: true }] } },
    });
    await until(async () => assert.equal(await pendingOf(page, "get_job_state"), 1), 20000);
    assert.equal((await jobCalls(page)).length, 3);
    assert.deepEqual(await disabled(page), allLocked);
    await settle(page, "get_job_state", true, { generate: null, print: null });
    await until(async () => assert.deepEqual(await disabled(page), LOCKED.map(() => false)));
    await page.context().close();
  });
});

describe("a print run that runs while the page loads", () => {
  test("shows its queue wait, stops, and saves the resume row from its end", async () => {
    const page = await reloaded({ generate: null, print: printJob() }, { detected: PDFS });
    await until(async () => assert.equal(await page.locator("#stop-button").isEnabled(), true));
    assert.equal(await text(page, "#status-line"), "等打印机队列：还有 7 份没打完…");
    assert.equal(await text(page, "#queue-notice"), "打印机队列里还压着 7 份没打完（超过 5 份就先不送），等它排完再送 第 1–4 行…");
    assert.equal(await page.locator("#pick-excel").isDisabled(), true);
    assert.equal(await page.locator("#start-button").isDisabled(), true);
    // Another run's steps are not this one's.
    await emit(page, "print-job-progress", { seq: 40, seqEnd: 44, phase: "sending", ok: false, current: 39, total: 200, queued: 0, stalled: false, jobId: 3 });
    await page.waitForTimeout(100);
    assert.equal(await text(page, "#status-line"), "等打印机队列：还有 7 份没打完…");
    await emit(page, "print-job-progress", { seq: 1, seqEnd: 4, phase: "sending", ok: false, current: 0, total: 4, queued: 0, stalled: false, jobId: 9 });
    await until(async () => assert.equal(await text(page, "#status-line"), "正在送 第 1–4 行（已送 0/4）…"));

    await page.click("#stop-button");
    await until(async () => assert.equal((await calls(page, "stop_print")).length, 1));
    await until(async () => assert.equal(await text(page, "#status-line"), "正在停止打印…"));
    await until(async () => assert.equal(await pendingOf(page, "get_job_state"), 1));
    await settle(page, "get_job_state", true, printJob({ running: false, result: printResult({ stopped: true, resumeSeq: 2 }) }));
    await until(async () => assert.equal(await text(page, "#status-line"), "打印：已送 0 份到「Office」，已停止"));
    const saved = (await calls(page, "save_settings")).at(-1)?.settings;
    assert.equal(saved.printResumeSeq, 2);
    assert.equal(saved.printResumeKey, KEY);
    assert.equal(await page.locator("#print-button").isEnabled(), true);
    await until(async () => assert.deepEqual((await jobCalls(page)).at(-1), { handedOver: 9 }));
    await page.context().close();
  });

  test("a run that ended while no page was loaded is handed to this one", async () => {
    const ended = printJob({ running: false, progress: null, result: printResult({ printed: 2, lastSeq: 2 }) });
    const page = await reloaded({ generate: null, print: ended }, { detected: PDFS, replies: { get_job_state: { queue: [{ value: { generate: null, print: ended } }, { value: ended }, { value: null }] } } });
    await until(async () => assert.equal(await text(page, "#status-line"), "打印：已送 2 份到「Office」"));
    // Rows 3 and 4 are still to print: the next run starts at row 3, as without the reload.
    await until(async () => assert.equal((await calls(page, "save_settings")).at(-1)?.settings.printResumeSeq, 3));
    assert.equal((await calls(page, "save_settings")).at(-1).settings.printResumeKey, KEY);
    await until(async () => assert.equal(await page.locator("#start-row").inputValue(), "3"));
    await until(async () => assert.deepEqual((await jobCalls(page)).at(-1), { handedOver: 9 }));
    await page.context().close();
  });
});
