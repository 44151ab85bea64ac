// Run by the e2e program after every load of the real page. On the first load it starts a job
// (TESVANE_E2E_SCENARIO "generate": a generation; "print": a generation, then a print run to a
// queue that holds its jobs) and reports when the test may kill the web process; on the load after
// the kill it controls the job as a user would (pause, stop) and reports what the page shows.
(function () {
  "use strict";
  var bridge = window.__TESVANE__;
  function byId(id) { return document.getElementById(id); }
  function textOf(id) { var e = byId(id); return e ? e.textContent : null; }
  function enabled(id) { var e = byId(id); return !!e && !e.disabled; }
  function tiles() {
    return Array.prototype.map.call(document.querySelectorAll("#stats .stat-value"), function (e) { return Number(e.textContent); });
  }
  function report(step, extra) {
    var value = { step: step, statusLine: textOf("status-line"), errorBar: textOf("error-bar"), tiles: tiles() };
    for (var k in extra || {}) value[k] = extra[k];
    return bridge.invoke("e2e_report", value);
  }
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
  function status() { return textOf("status-line") || ""; }
  function loaded() { return /^已载入 \d+ 行/.test(status()) && enabled("start-button"); }

  async function startGeneration() {
    await waitFor("the table", loaded, 120);
    byId("start-button").click();
  }

  var firstLoad = {
    generate: async function () {
      await startGeneration();
      // Some rows made, most still to come.
      await waitFor("rows being made", function () {
        var m = /^生成中 (\d+)\/(\d+)/.exec(status());
        return m && Number(m[1]) >= 3;
      }, 240);
      await report("generating");
    },
    print: async function () {
      await startGeneration();
      await waitFor("the generation's end", function () { return /^完成：/.test(status()) && enabled("print-button"); }, 240);
      var start = byId("start-row");
      start.value = "3";
      // As typing does: the box takes the value on input, and settles it on change.
      start.dispatchEvent(new Event("input", { bubbles: true }));
      start.dispatchEvent(new Event("change", { bubbles: true }));
      await waitFor("the start row", function () { return byId("start-row").value === "3"; }, 10);
      byId("print-button").click();
      await waitFor("the queue wait", function () { return /^等打印机队列/.test(status()); }, 120);
      await report("print-waiting", { queueNotice: textOf("queue-notice") });
    },
  };

  var afterReload = {
    generate: async function () {
      await waitFor("the pause button", function () { return enabled("pause-button"); }, 60);
      await report("taken-up", { startEnabled: enabled("start-button"), pickEnabled: enabled("pick-excel") });
      byId("pause-button").click();
      await waitFor("the paused end", function () { return /^已暂停：/.test(status()) && enabled("start-button"); }, 240);
      await report("paused");
    },
    print: async function () {
      await waitFor("the stop button", function () { return enabled("stop-button"); }, 60);
      await report("print-taken-up", { queueNotice: textOf("queue-notice"), startEnabled: enabled("start-button") });
      byId("stop-button").click();
      await waitFor("the stopped end", function () { return /^打印：/.test(status()) && enabled("print-button"); }, 120);
      await report("print-stopped", { startRow: byId("start-row").value });
    },
  };

  (async function () {
    var scenario = "";
    try {
      scenario = await bridge.invoke("e2e_scenario");
      var load = await bridge.invoke("e2e_loads");
      await report("load", { load: load });
      await (load === 1 ? firstLoad : afterReload)[scenario]();
    } catch (e) {
      await report("failed", { reason: String(e), scenario: scenario });
    }
  })();
})();
