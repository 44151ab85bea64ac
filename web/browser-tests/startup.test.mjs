// Start-up order, settings cleaning, themes at boot and while switching.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, excel, Harness, loadedPage, names, pdfsInOut, pendingOf, scan, settings, settle, text, until } from "./harness.mjs";

let h;
before(async () => {
  h = await Harness.open();
});
after(() => h.close());

describe("start-up", () => {
  test("runs its steps in order and saves nothing while loading the saved files", async () => {
    const page = await loadedPage(h);
    const order = (await names(page)).filter((n) => !n.startsWith("plugin:window"));
    assert.deepEqual(order, [
      "plugin:event|listen",
      "plugin:event|listen",
      "plugin:event|listen",
      "plugin:app|version",
      "get_engine_status",
      "get_sumatra_status",
      "get_settings",
      "scan_template",
      "load_excel",
      "detect_existing_files",
      "plugin:updater|check",
      "list_printers",
      "get_job_state",
    ]);
    const listens = await calls(page, "plugin:event|listen");
    assert.deepEqual(listens.map((a) => a.event), ["print-progress", "print-done", "print-job-progress"]);
    assert.deepEqual(listens[0].target, { kind: "Any" });
    assert.deepEqual(await calls(page, "get_engine_status"), [{ force: false }]);
    // The spreadsheet is read once, after the scan, with the template's variables.
    assert.deepEqual(await calls(page, "load_excel"), [{ path: "/d/成绩.xlsx", headerRow: -1, wantVars: ["姓名", "成绩"] }]);
    assert.equal((await calls(page, "save_settings")).length, 0);
    assert.match(await text(page, "#status-line"), /已载入 3 行 · 工作表「Sheet1」/);
    await page.context().close();
  });

  test("choices made while start-up loads are saved once it is over, and only then said to be done", async () => {
    const cases = [
      { what: "while the saved template is scanned", waitFor: "scan_template", answer: () => scan() },
      {
        what: "before the stored settings are read",
        waitFor: "get_settings",
        answer: () => settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx", concurrency: 3, sumatraPath: "/old/lp" }),
      },
    ];
    for (const c of cases) {
      const page = await h.page(
        {
          get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx", concurrency: 3 }) },
          scan_template: { value: scan() },
          load_excel: { value: excel() },
          detect_existing_files: { value: ["", "", ""] },
          get_sumatra_status: { value: null },
          pick_sumatra_file: { value: "/opt/lp" },
          [c.waitFor]: { defer: true },
        },
        { settle: false },
      );
      await until(async () => assert.equal(await pendingOf(page, c.waitFor), 1));
      await page.selectOption("#concurrency", "8");
      await page.click("#settings-button");
      await page.click('[data-tab="engine"]');
      await page.click("#pick-sumatra");
      await until(async () => assert.equal((await calls(page, "pick_sumatra_file")).length, 1));
      await page.waitForTimeout(150);
      assert.equal((await calls(page, "save_settings")).length, 0, c.what);
      assert.equal(await page.locator("#settings-message").count(), 0, c.what);

      await settle(page, c.waitFor, true, c.answer());
      await until(async () => assert.equal(await text(page, "#settings-message"), "打印组件已指定为：/opt/lp"));
      const saves = await calls(page, "save_settings");
      assert.equal(saves.length, 1, c.what);
      assert.equal(saves[0].settings.concurrency, 8, c.what);
      assert.equal(saves[0].settings.sumatraPath, "/opt/lp", c.what);
      assert.equal(saves[0].settings.excelPath, "/d/成绩.xlsx", c.what);
      await page.click("#settings-button");
      assert.equal(await page.locator("#concurrency").inputValue(), "8", c.what);
      await page.context().close();
    }
  });

  test("cleans the saved values before using them", async () => {
    const page = await h.page({
      get_settings: {
        value: settings({ excelPath: "/d/a.csv", headerRow: 80, concurrency: 0, nameColumn: -2, outputFormat: "DOCX", overwrite: 0 }),
      },
      load_excel: { value: excel() },
      detect_existing_files: { value: ["", "", ""] },
    });
    assert.equal((await calls(page, "load_excel"))[0].headerRow, 50);
    assert.equal(await page.locator("#concurrency").inputValue(), "5");
    assert.equal(await page.locator("#name-column").inputValue(), "0");
    assert.equal(await page.locator("#output-format").inputValue(), "pdf");
    assert.equal(await page.locator("#overwrite").isChecked(), true);
    const detect = await calls(page, "detect_existing_files");
    assert.deepEqual(detect[0], { outputDir: "/out", names: ["001_张三", "002_李四", "003_王五"], ext: "pdf" });
    await page.context().close();
  });


  test("the template error stays visible after the start-up table load", async () => {
    const page = await h.page({
      get_settings: { value: settings({ templatePath: "/t/gone.docx", excelPath: "/d/成绩.xlsx" }) },
      scan_template: { error: "模板不存在：/t/gone.docx" },
      load_excel: { value: excel() },
      detect_existing_files: { value: ["", "", ""] },
    });
    assert.equal((await calls(page, "load_excel")).length, 1);
    assert.equal(await text(page, "#error-bar"), "模板不存在：/t/gone.docx");
    // The path stays chosen, but without a scan there is nothing to map.
    assert.equal(await text(page, "#start-hint"), "模板里没有识别到变量");
    await page.context().close();
  });

  test("the missing-engine and missing-component bars", async () => {
    let page = await h.page({ get_engine_status: { value: { name: "", path: "" } } });
    assert.match(await text(page, "#engine-bar"), /没找到 LibreOffice，生成用不了。/);
    assert.equal(await page.locator("#component-bar").count(), 0);
    await page.context().close();
    page = await h.page({ get_sumatra_status: { value: null } });
    assert.match(await text(page, "#component-bar"), /没装打印组件（SumatraPDF）/);
    await page.context().close();
  });
});

describe("a session whose settings could not be read", () => {
  const UNSTORED = "设置没有保存：读取设置失败：database is locked";
  const settingsMessage = (page) => page.locator("#settings-message");
  const getSettingsCalls = async (page) => (await calls(page, "get_settings")).length;

  test("reads again before each save; while that fails every choice says it was not stored", async () => {
    const page = await h.page({ get_settings: { error: "database is locked" }, get_sumatra_status: { value: null }, pick_sumatra_file: { value: "/opt/lp" } });
    assert.equal(await text(page, "#error-bar"), "读取设置失败：database is locked");
    const choices = [
      (p) => p.selectOption("#concurrency", "8"),
      (p) => p.locator("#overwrite").click(),
      (p) => p.selectOption("#printer", "Office"),
      (p) => p.selectOption("#output-format", "docx"),
    ];
    for (const [i, choose] of choices.entries()) {
      // Each read fails for a reason of its own, so each choice is seen to report its own save.
      const reason = `database is locked (${i + 1})`;
      await page.evaluate((e) => window.__host.script("get_settings", { error: e }), reason);
      await choose(page);
      await until(async () => assert.equal(await text(page, "#error-bar"), `设置没有保存：读取设置失败：${reason}`));
      assert.equal(await getSettingsCalls(page), i + 2);
    }
    // On the settings page the message line says it, in place of "打印组件已指定为：/opt/lp".
    await page.evaluate(() => window.__host.script("get_settings", { error: "database is locked" }));
    await page.click("#settings-button");
    await page.click('[data-tab="engine"]');
    await page.click("#pick-sumatra");
    await until(async () => assert.equal(await settingsMessage(page).innerText(), UNSTORED));
    assert.match(await settingsMessage(page).getAttribute("class"), /error/);
    await page.evaluate(() => window.__host.script("get_settings", { error: "disk I/O error" }));
    await page.locator("#clear-sumatra").click();
    await until(async () => assert.equal(await settingsMessage(page).innerText(), "设置没有保存：读取设置失败：disk I/O error"));
    assert.equal(await getSettingsCalls(page), 7);
    assert.equal((await calls(page, "save_settings")).length, 0);
    await page.context().close();
  });

  test("a save that can read the settings again goes on as after a normal start, keeping the session's choices", async () => {
    const stored = settings({
      templatePath: "/t/模板.docx",
      excelPath: "/d/成绩.xlsx",
      concurrency: 8,
      printer: "Lab",
      sumatraPath: "/opt/lp",
      mappingJson: '[{"name":"成绩","columnIndex":0}]',
    });
    const page = await h.page({
      get_settings: { queue: [{ error: "database is locked" }, { value: stored }] },
      scan_template: { value: { path: "/t/模板.docx", vars: [{ name: "姓名", tokens: ["{$姓名}"] }, { name: "成绩", tokens: ["{$成绩}"] }], text: "" } },
      load_excel: { value: excel() },
      detect_existing_files: { value: ["", "", ""] },
    });
    assert.equal(await page.locator("#concurrency").inputValue(), "5");
    await page.locator("#overwrite").click();
    await until(async () => assert.equal(await text(page, "#status-line"), "已载入 3 行 · 工作表「Sheet1」"));
    await until(async () => assert.ok((await calls(page, "save_settings")).length > 0));
    const order = await names(page);
    assert.ok(order.indexOf("save_settings") > order.lastIndexOf("get_settings"), "a save before the read worked");
    const last = (await calls(page, "save_settings")).at(-1).settings;
    assert.deepEqual(
      { ...last },
      {
        ...stored,
        overwrite: false,
        mappingJson: '[{"name":"姓名","columnIndex":0},{"name":"成绩","columnIndex":0}]',
      },
    );
    assert.equal(await page.locator("#concurrency").inputValue(), "8");
    assert.equal(await page.locator("#overwrite").isChecked(), false);
    assert.equal(await page.locator("#template-path").inputValue(), "/t/模板.docx");
    assert.equal(await page.locator("#error-bar").count(), 0);
    // From here on the session saves as a normal one, without reading again.
    await page.selectOption("#concurrency", "3");
    await until(async () => assert.equal((await calls(page, "save_settings")).at(-1).settings.concurrency, 3));
    assert.equal(await getSettingsCalls(page), 2);
    await page.context().close();
  });

  test("a rejected save says the choice was not stored, with the reason", async () => {
    const page = await h.page({ save_settings: { error: "disk I/O error" }, get_sumatra_status: { value: null }, pick_sumatra_file: { value: "/opt/lp" } });
    await page.selectOption("#concurrency", "8");
    await until(async () => assert.equal(await text(page, "#error-bar"), "保存设置失败：disk I/O error"));
    await page.click("#settings-button");
    await page.click('[data-tab="engine"]');
    await page.click("#pick-sumatra");
    await until(async () => assert.equal(await settingsMessage(page).innerText(), "保存设置失败：disk I/O error"));
    assert.match(await settingsMessage(page).getAttribute("class"), /error/);
    await page.context().close();
  });
});

test("the click sound plays for enabled controls only", async () => {
  const page = await h.page();
  const sounds = () => page.evaluate(() => window.__host.sounds);
  const before = await sounds();
  // A click on an icon inside an enabled button counts; a disabled button stays silent.
  await page.locator("#theme-button svg").dispatchEvent("click");
  await until(async () => assert.equal(await sounds(), before + 1));
  assert.equal(await page.locator("#pause-button").isDisabled(), true);
  await page.locator("#pause-button").dispatchEvent("click");
  await page.locator("#overwrite").click();
  await until(async () => assert.equal(await sounds(), before + 2));
  await page.locator(".subtitle").click();
  await page.waitForTimeout(100);
  assert.equal(await sounds(), before + 2);
  await page.context().close();
});

describe("themes", () => {
  test("the saved theme is on the root before the page script runs, and is written back", async () => {
    const page = await h.page({}, { storage: { "app-theme": "ocean" } });
    assert.equal(await page.evaluate(() => window.__host.firstPaintTheme), "ocean");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "ocean");
    assert.deepEqual(await calls(page, "plugin:window|set_theme"), [{ label: "main", value: "dark" }]);
    await page.context().close();
  });

  test("an unknown stored theme starts in slate and slate is written back", async () => {
    const page = await h.page({}, { storage: { "app-theme": "neon" } });
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);
    assert.equal(await page.evaluate(() => localStorage.getItem("app-theme")), "slate");
    await page.context().close();
  });

  test("switching from the quick menu and from the settings cards", async () => {
    const page = await h.page();
    await page.click("#theme-button");
    await until(async () => assert.equal(await page.locator(".theme-menu .menu-item").count(), 9));
    await page.click('.theme-menu [data-theme-key="jade"]');
    await until(async () => assert.equal(await page.locator(".theme-menu").count(), 0));
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "jade");
    await page.click("#theme-button");
    await page.click('.theme-menu [data-theme-key="aurora"]');
    await page.click("#settings-button");
    await page.click('[role="radiogroup"] [data-theme-key="slate"]');
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);
    assert.equal(await page.evaluate(() => localStorage.getItem("app-theme")), "slate");
    const themes = (await calls(page, "plugin:window|set_theme")).map((a) => a.value);
    assert.deepEqual(themes, ["dark", "dark", "light", "dark"]);
    // Each theme colours the page through the root variables.
    await page.click('[role="radiogroup"] [data-theme-key="ivory"]');
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, "rgb(244, 241, 233)");
    await page.context().close();
  });

  test("a click on the theme menu's outside closes it", async () => {
    const page = await h.page();
    await page.click("#theme-button");
    await until(async () => assert.equal(await page.locator(".theme-menu").count(), 1));
    await page.mouse.click(20, 400);
    await until(async () => assert.equal(await page.locator(".theme-menu").count(), 0));
    await page.context().close();
  });

  test("a click beside the theme menu right after it opens closes it, every time", async () => {
    const page = await h.page();
    const box = await page.locator("#theme-button").boundingBox();
    const menuState = () =>
      page.evaluate(() => [document.querySelectorAll(".theme-menu").length, document.querySelector("#theme-button").getAttribute("aria-expanded")]);
    for (let i = 0; i < 30; i++) {
      // Open and click beside it at once: the page may not have drawn the menu in between.
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.click(20, 400);
      await until(async () => assert.deepEqual(await menuState(), [0, "false"], `menu left open after quick click ${i + 1}`), 3000);
    }
    await page.context().close();
  });
});

test("the workspace is two columns on a wide window and one column at 980 px", async () => {
  const boxes = async (page) =>
    page.evaluate(() =>
      [".data-panel", ".control-panel", ".mapping-panel"].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width) };
      }),
    );
  let page = await h.page({}, { width: 1280 });
  let [data, control, mapping] = await boxes(page);
  assert.ok(control.x > data.x && mapping.x === data.x && mapping.y > data.y);
  assert.ok(control.w >= 330 && data.w > control.w);
  await page.context().close();
  page = await h.page({}, { width: 980 });
  [data, control, mapping] = await boxes(page);
  assert.ok(data.x === control.x && control.x === mapping.x && data.y < control.y && control.y < mapping.y);
  await page.context().close();
});

describe("hint bars while the page is scrolled", () => {
  const ROWS = Array.from({ length: 40 }, (_, i) => [`学生${i + 1}`, String(50 + i)]);
  const FILES = pdfsInOut(ROWS);
  const cases = [
    { width: 1380, height: 980, target: 'tr[data-seq="40"] button[title="打开文件"]', cmd: "open_path", error: `文件不存在：${FILES[39]}` },
    { width: 1040, height: 680, target: 'tr[data-seq="40"] button[title="打开文件"]', cmd: "open_path", error: `文件不存在：${FILES[39]}` },
    { width: 1380, height: 980, target: "#reveal-output", cmd: "reveal_in_explorer", error: "路径不存在：/out" },
    { width: 1040, height: 680, target: "#reveal-output", cmd: "reveal_in_explorer", error: "路径不存在：/out" },
  ];
  for (const c of cases) {
    test(`a failed ${c.cmd} at ${c.width}×${c.height} shows its error in view and moves nothing`, async () => {
      const page = await h.page(
        {
          get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx" }) },
          scan_template: { value: { path: "/t/模板.docx", vars: [{ name: "姓名", tokens: ["{$姓名}"] }], text: "" } },
          load_excel: { value: excel({ rows: ROWS }) },
          detect_existing_files: { value: FILES },
          [c.cmd]: { error: c.error },
        },
        { width: c.width, height: c.height },
      );
      const target = page.locator(c.target);
      // Scrolled as far down as the page goes with the control still in view.
      await until(async () => assert.equal(await page.locator('tr[data-seq="1"] .status-badge').innerText(), "已完成"));
      await page.evaluate(() => document.querySelector(".table-panel").scrollTo(0, 1e6));
      await until(async () => assert.equal(await target.isEnabled(), true));
      await target.evaluate((el) => el.scrollIntoView({ block: "end" }));
      await page.waitForTimeout(100);
      const before = await target.boundingBox();
      await target.click();
      await until(async () => assert.equal(await text(page, "#error-bar"), c.error));
      await page.waitForTimeout(100);
      const after = await target.boundingBox();
      assert.ok(Math.abs(after.y - before.y) < 1, `the control moved from ${before.y} to ${after.y}`);
      const shown = await page.evaluate(() => {
        const bar = document.querySelector("#error-bar").getBoundingClientRect();
        const hit = document.elementFromPoint(bar.x + bar.width / 2, bar.y + bar.height / 2);
        return { top: bar.top, bottom: bar.bottom, height: innerHeight, onTop: !!hit?.closest("#error-bar") };
      });
      assert.ok(shown.top >= 0 && shown.bottom <= shown.height, `the bar is at ${shown.top}–${shown.bottom}`);
      assert.equal(shown.onTop, true);
      await page.context().close();
    });
  }
});
