// Clicks through the real page as a user would: waits for the demo table, generates every row,
// prints them to the default queue, and reports each step to the test through e2e_report.
(function () {
  "use strict";
  var bridge = window.__TESVANE__;
  function report(step, extra) {
    var status = document.getElementById("status-line");
    var error = document.getElementById("error-bar");
    var value = { step: step, statusLine: status ? status.textContent : null, errorBar: error ? error.textContent : null };
    for (var k in extra || {}) value[k] = extra[k];
    return bridge.invoke("e2e_report", value);
  }
  function byId(id) { return document.getElementById(id); }
  function enabled(id) { var e = byId(id); return !!e && !e.disabled; }
  function waitFor(what, test, seconds) {
    return new Promise(function (resolve, reject) {
      var deadline = Date.now() + seconds * 1000;
      var timer = setInterval(function () {
        var ok = false;
        try { ok = test(); } catch (e) { ok = false; }
        if (ok) { clearInterval(timer); resolve(); }
        else if (Date.now() > deadline) { clearInterval(timer); reject("timed out waiting for " + what); }
      }, 100);
    });
  }
  // Two frames and a little more, so that a screenshot shows what the DOM already holds.
  function painted() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(resolve, 300); }); });
    });
  }
  function statusText() { var e = byId("status-line"); return e ? e.textContent : ""; }

  (async function () {
    try {
      await waitFor("the demo table", function () { return /已载入 \d+ 行/.test(statusText()) && enabled("start-button"); }, 120);
      await painted();
      await bridge.invoke("e2e_screenshot", { name: "e2e-loaded" });
      await report("loaded");
      var before = statusText();
      byId("start-button").click();
      // A fast run may be over between two looks, so the end is told by the changed status line.
      await waitFor("the generation to end", function () {
        var line = statusText();
        return line !== before && /^(完成：|已暂停：|生成结束|生成中断)/.test(line) && enabled("start-button");
      }, 150);
      await report("generated");
      await waitFor("the print button", function () { return enabled("print-button"); }, 20);
      before = statusText();
      byId("print-button").click();
      await waitFor("the print run to end", function () {
        return /^(打印：|打印未完成)/.test(statusText()) && enabled("print-button");
      }, 90);
      await painted();
      await bridge.invoke("e2e_screenshot", { name: "e2e-printed" });
      await report("printed");
      // The settings page: the version through the host's app facility, the engine through its command.
      byId("settings-button").click();
      await waitFor("the engine tab", function () { return !!document.querySelector('[data-tab="engine"]'); }, 10);
      document.querySelector('[data-tab="engine"]').click();
      await waitFor("the engine status", function () { return !!byId("engine-name"); }, 10);
      var engine = byId("engine-name").textContent;
      document.querySelector('[data-tab="update"]').click();
      await waitFor("the version", function () { return !!byId("current-version") && byId("current-version").textContent !== "读取中…"; }, 10);
      await report("settings", { engine: engine, version: byId("current-version").textContent });
    } catch (e) {
      await report("failed", { reason: String(e) });
    }
  })();
})();
