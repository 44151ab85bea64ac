// Start-up order, settings cleaning, themes at boot and while switching.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, excel, Harness, loadedPage, names, pdfsInOut, settings, text, until } from "./harness.mjs";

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

  test("a failed settings read is shown and nothing is saved afterwards", async () => {
    const page = await h.page({ get_settings: { error: "database is locked" } });
    assert.equal(await text(page, "#error-bar"), "读取设置失败：database is locked");
    // Changing a setting must not overwrite the stored record with defaults.
    await page.selectOption("#concurrency", "8");
    await page.waitForTimeout(100);
    assert.equal((await calls(page, "save_settings")).length, 0);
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
