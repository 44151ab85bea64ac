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

main().catch((e) => report({ stage: "error", error: String(e) }));
