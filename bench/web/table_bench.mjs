// Benchmark of the page in chromium: render a loaded table of 10,000 rows, then apply 20,000
// "print-progress" events and 20,000 "print-job-progress" events; report times and the longest frame.
// Targets: the table in under 1 s; no frame longer than 50 ms while events are applied.
// Run: bash scripts/build_web.sh && node bench/web/table_bench.mjs

import { calls, Harness, scan, settings } from "../../web/browser-tests/harness.mjs";

const ROWS = 10_000;
const EVENTS = 20_000;
const PER_TASK = 50; // events delivered per main-loop turn, as the host batches them

const rows = Array.from({ length: ROWS }, (_, i) => [`学生${i + 1}`, String(60 + (i % 40)), `${(i % 12) + 1} 班`]);
const table = {
  sheet: "成绩",
  hasHeader: true,
  headerRow: 1,
  headers: ["姓名", "成绩", "班级"],
  rows,
  total: ROWS,
  columnLabels: ["姓名", "成绩", "班级"],
  sampleRow: rows[0],
};

const h = await Harness.open();
try {
  const page = await h.page(
    {
      get_settings: { value: settings({ templatePath: "/t/模板.docx" }) },
      scan_template: { value: scan() },
      pick_excel_file: { value: "/d/大表.xlsx" },
      load_excel: { value: table },
      detect_existing_files: { value: [] },
      start_generate: { defer: true },
      print_pdfs: { defer: true },
    },
    { height: 1000 },
  );

  // Frame watcher: the longest gap between animation frames.
  await page.evaluate(() => {
    window.__frames = { last: performance.now(), longest: 0 };
    const tick = (t) => {
      const f = window.__frames;
      f.longest = Math.max(f.longest, t - f.last);
      f.last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const resetFrames = () => page.evaluate(() => Object.assign(window.__frames, { last: performance.now(), longest: 0 }));
  const longest = () => page.evaluate(() => window.__frames.longest);

  // 1. Table render: from the picker's answer to the last row in the DOM.
  await resetFrames();
  const t0 = Date.now();
  await page.click("#pick-excel");
  // The table is drawn when its first lines are in and its body holds the height of every row.
  await page.waitForFunction(
    (n) => document.querySelector('#row-table tr[data-seq="1"]') && document.querySelector("#row-table tbody").offsetHeight >= n * 34,
    ROWS,
    { polling: "raf" },
  );
  const tableMs = Date.now() - t0;
  const tableFrame = await longest();

  // Delivers `count` events PER_TASK per turn; resolves with the time until `finished()` holds.
  const pump = (kind) =>
    page.evaluate(
      ([kind, rowsN, eventsN, perTask]) =>
        new Promise((done) => {
          const make = {
            generation: (i) => {
              const seq = (i % rowsN) + 1;
              const first = i < rowsN;
              return ["print-progress", { seq, status: first ? "processing" : "done", outputPath: first ? null : `/out/${seq}.pdf`, message: first ? "正在生成" : "已生成", current: first ? 0 : seq, total: rowsN, overallProgress: 0 }];
            },
            printing: (i) => {
              const seq = (i % rowsN) + 1;
              return ["print-job-progress", { seq, seqEnd: seq, phase: i % 2 ? "done" : "sending", ok: true, current: Math.floor(i / 2), total: rowsN, queued: 0, stalled: false }];
            },
          }[kind];
          const finished = {
            generation: () => document.querySelectorAll("#stats .stat-value")[2]?.textContent === String(rowsN),
            printing: () => document.querySelector("#status-line")?.textContent === `已送 第 ${rowsN} 行（${eventsN / 2 - 1}/${rowsN}）…`,
          }[kind];
          const start = performance.now();
          let i = 0;
          const wait = () => (finished() ? done(performance.now() - start) : requestAnimationFrame(wait));
          const step = () => {
            for (let k = 0; k < perTask && i < eventsN; k++, i++) window.__host.emit(...make(i));
            if (i < eventsN) setTimeout(step, 0);
            else wait();
          };
          step();
        }),
      [kind, ROWS, EVENTS, PER_TASK],
    );

  // 2. Generation events.
  await page.click("#start-button");
  await resetFrames();
  const genMs = await pump("generation");
  const genFrame = await longest();
  await page.evaluate(() => window.__host.emit("print-done", { processed: 10000, failed: 0, skipped: 0, total: 10000, cancelled: false, outputDir: "/out", message: "" }));

  // 3. Print steps while printing all rows.
  await page.waitForFunction(() => !document.querySelector("#print-button")?.disabled);
  await page.click("#print-button");
  await resetFrames();
  const printMs = await pump("printing");
  const printFrame = await longest();
  const sent = (await calls(page, "print_pdfs"))[0].items.length;

  const row = (name, ms, frame) => console.log(`${name.padEnd(34)} ${String(Math.round(ms)).padStart(7)} ms   longest frame ${Math.round(frame)} ms`);
  console.log(`rows ${ROWS}, events ${EVENTS} (${PER_TASK} per turn), print items ${sent}`);
  row("table render", tableMs, tableFrame);
  row("print-progress events", genMs, genFrame);
  row("print-job-progress events", printMs, printFrame);
  await page.context().close();
} finally {
  await h.close();
}
