const T = window.__TESVANE__;
const out = document.getElementById("out");
const report = (value) => T.invoke("test_report", value);
const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e }));

async function main() {
  const stored = localStorage.getItem("probe");
  await report({ stage: "loaded", href: location.href, stored, bridge: typeof T });
  if (stored === null) localStorage.setItem("probe", "persisted");

  const results = {};
  results.echo = await settle(T.invoke("test_echo", { text: "汉字 & <b>" }));
  results.version = await settle(T.invoke("plugin:app|version"));
  results.refused = await settle(T.invoke("plugin:window|close"));
  results.unhandled = await settle(T.invoke("plugin:app|name"));
  results.unknown = await settle(T.invoke("no_such_command"));
  results.theme = await settle(T.invoke("plugin:window|set_theme", { label: "main", value: "dark" }));

  const got = [];
  const handler = T.transformCallback((message) => got.push(message));
  const eventId = await T.invoke("plugin:event|listen", { event: "print-progress", target: { kind: "Any" }, handler });
  await T.invoke("test_emit", { event: "print-progress", payload: { seq: 3, status: "done" } });
  for (let i = 0; i < 50 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  results.event = { eventId, got };

  // A message dialog and a file picker, answered by the test program as a user would.
  const asked = settle(T.invoke("plugin:dialog|message", {
    title: "软件更新", message: "发现新版本 0.2.0，是否现在下载安装？", kind: "info", buttons: "OkCancel" }));
  results.dialogSeen = await T.invoke("test_answer_dialog", { response: "cancel" });
  results.dialog = await asked;
  await report({ stage: "progress", step: "message dialog answered" });
  const picked = settle(T.invoke("test_pick_file"));
  results.chooserSeen = await T.invoke("test_answer_chooser");
  await report({ stage: "progress", step: "file chooser answered", seen: results.chooserSeen });
  results.picked = await picked;

  // Nothing from another origin loads: a fetch and an image aimed at the driver's loopback probe.
  const probe = await T.invoke("test_probe_address");
  const within = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r("no answer"), 3000))]);
  results.foreignFetch = await within(settle(fetch(probe + "fetch")).then((r) => r.ok));
  results.foreignImage = await within(new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = probe + "image.png";
  }));

  const opened = window.open("https://example.invalid/", "_blank");
  results.newWindow = opened === null;
  const fetched = await settle(fetch("/assets/test.css").then((r) => r.text()));
  results.fetchOwn = fetched.ok && fetched.value.startsWith("body");
  results.fallback = await settle(fetch("/some/route").then((r) => r.text()));
  results.fallback = results.fallback.ok && results.fallback.value.includes("window test");

  out.textContent = JSON.stringify(results, null, 2);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await new Promise((r) => setTimeout(r, 300));
  results.screenshot = await settle(T.invoke("test_screenshot"));
  await report({ stage: "results", results, state: await T.invoke("test_window_state") });

  // Navigation away is refused: the page stays.
  location.href = "https://example.invalid/elsewhere";
  await new Promise((r) => setTimeout(r, 500));
  await report({ stage: "navigation", href: location.href });

  // The driver starts the program a second time, which must bring this window back.
  await T.invoke("test_hide");
  hiddenOnce = true;
  await report({ stage: "hidden" });
}

let hiddenOnce = false;
document.addEventListener("visibilitychange", async () => {
  if (document.visibilityState === "visible" && hiddenOnce) {
    await report({ stage: "shown", state: await T.invoke("test_window_state") });
    setTimeout(() => T.invoke("test_close"), 1500);
  }
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

//! Resolves with the first of `got` that `test` accepts, or null after `ms`.
async function waitFor(got, test, ms) {
  for (let waited = 0; waited < ms; waited += 50) {
    const found = got.find(test);
    if (found) return found;
    await sleep(50);
  }
  return null;
}

function listen(event) {
  const got = [];
  const handler = T.transformCallback((message) => got.push(message.payload));
  return T.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler }).then(() => got);
}

// The page's process is killed while a print runs: the reloaded page gets the run's events and stops it.
async function crashScenario() {
  const load = await T.invoke("test_page_loads");
  const progress = await listen("print-progress");
  const done = await listen("print-done");
  if (load === 1) {
    T.invoke("test_print_job");  // answered long after this page is gone
    await waitFor(progress, () => true, 10000);
    await report({ stage: "crash-ready", state: await T.invoke("test_window_state") });
    return;
  }
  const seen = await waitFor(progress, () => true, 10000);
  const stop = await settle(T.invoke("stop_print"));
  const finished = await waitFor(done, () => true, 20000);
  await report({ stage: "crash-recovered", load, progressSeen: seen !== null, stop, done: finished });
}

// Two pickers asked for at once, and a choice while the second request is still settling; then
// calls right after the choice, as the page makes them once a template is chosen.
async function pickersScenario() {
  const rounds = [];
  for (let round = 0; round < 8; round++) {
    const first = settle(T.invoke(round % 2 ? "pick_template_file" : "pick_excel_file"));
    const second = settle(T.invoke("pick_template_file"));
    const seen = [await T.invoke("test_answer_chooser")];
    let answers = await settleWithin(Promise.all([first, second]), 3000);
    if (answers === "no answer") {
      // Both choosers were open: the second one is answered too.
      seen.push(await T.invoke("test_answer_chooser"));
      answers = await Promise.all([first, second]);
    }
    const open = await T.invoke("test_open_choosers");
    const after = await Promise.all([settle(T.invoke("test_echo", { round })), settle(T.invoke("get_settings"))]);
    rounds.push({ seen, answers, open, after: after.map((a) => a.ok) });
    await report({ stage: "progress", step: "picker round " + round });
  }
  await sleep(3000);  // the reported crash came seconds after a choice
  const alive = await settle(T.invoke("test_echo", { alive: true }));
  await report({ stage: "pickers", rounds, alive });
}

// Replies that come long after their call, the way a picker's does, with calls made meanwhile.
async function lateRepliesScenario() {
  const late = [settle(T.invoke("test_late_echo", { ms: 12000, n: 1 })), settle(T.invoke("test_late_echo", { ms: 16000, n: 2 }))];
  const first = await late[0];
  const between = await Promise.all([1, 2, 3].map((n) => settle(T.invoke("test_echo", { n }))));
  const second = await late[1];
  await sleep(5000);
  const alive = await settle(T.invoke("test_echo", { alive: true }));
  await report({ stage: "late-replies", first, second, between: between.map((b) => b.ok), alive });
}

// Every load counts itself natively and answers a command, while the driver kills the page's
// process and its successors.
async function reloadsScenario() {
  const load = await T.invoke("test_page_loads");
  const echo = await settle(T.invoke("test_echo", { load }));
  await report({ stage: "page-loaded", load, echo });
}

// A page that comes again after its predecessors died as they started: it writes a GLib record
// of the main thread and closes the window.
async function earlyDeathsScenario() {
  const load = await T.invoke("test_page_loads");
  const echo = await settle(T.invoke("test_echo", { load }));
  if (load > 1) await T.invoke("test_glib_record", { text: "第 " + load + " 个页面已加载" });
  await report({ stage: "page-loaded", load, echo });
  if (load > 1) await T.invoke("test_close");
}

const settleWithin = (p, ms) => Promise.race([p, sleep(ms).then(() => "no answer")]);

async function start() {
  const scenario = await T.invoke("test_scenario");
  if (scenario === "crash") return crashScenario();
  if (scenario === "pickers") return pickersScenario();
  if (scenario === "late-replies") return lateRepliesScenario();
  if (scenario === "reloads") return reloadsScenario();
  if (scenario === "early-deaths") return earlyDeathsScenario();
  if (scenario === "idle") return report({ stage: "idle" });
  return main();
}

start().catch((e) => report({ stage: "error", error: String(e) }));
