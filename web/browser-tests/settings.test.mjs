// The settings page: tabs, engine and component detection, the update flow; screenshots.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, excel, Harness, loadedPage, pendingOf, screenshot, settings, settle, text, until } from "./harness.mjs";

let h;
before(async () => {
  h = await Harness.open();
});
after(() => h.close());

const message = (page) => text(page, "#settings-message");
const messageClass = (page) => page.locator("#settings-message").getAttribute("class");
const visibleBody = (page) => page.locator("[data-body]:not([hidden])").getAttribute("data-body");

describe("settings page", () => {
  test("opens on appearance, keeps the chosen tab, and the header names the sections", async () => {
    const page = await h.page();
    await page.click("#settings-button");
    await until(async () => assert.equal(await page.locator(".app-header h1").innerText(), "设置"));
    assert.equal(await page.locator(".subtitle").innerText(), "外观 · 引擎与打印 · 版本检测");
    assert.equal(await page.locator("#settings-button").getAttribute("title"), "返回");
    assert.equal(await visibleBody(page), "appearance");
    assert.equal(await page.locator('[role="radiogroup"] [role="radio"]').count(), 9);
    await page.click('[data-tab="update"]');
    await until(async () => assert.equal(await visibleBody(page), "update"));
    await page.click("#settings-button");
    await until(async () => assert.equal(await page.locator(".app-header h1").innerText(), "汇单通"));
    assert.equal(await page.locator(".subtitle").innerText(), "Excel 数据源 + 模板文件 → 批量生成 PDF");
    await page.click("#settings-button");
    await until(async () => assert.equal(await visibleBody(page), "update"));
    assert.equal(await text(page, "#current-version"), "v0.1.13");
    assert.equal(await text(page, "#latest-version"), "v0.1.13已是最新");
    await page.context().close();
  });

  test("full re-detection reports both programs and a missing engine", async () => {
    const page = await h.page({ get_engine_status: { queue: [{ value: { name: "LibreOffice", path: "/usr/bin/soffice" } }, { value: { name: "", path: "" } }] } });
    await page.click("#settings-button");
    await page.click('[data-tab="engine"]');
    await until(async () => assert.equal(await text(page, "#engine-name"), "LibreOffice"));
    await page.click("#redetect-all");
    await until(async () => assert.equal(await message(page), "生成引擎：没找到（点「下载 LibreOffice」装一个）；打印组件：SumatraPDF。"));
    assert.match(await messageClass(page), /error/);
    assert.deepEqual((await calls(page, "get_engine_status")).map((a) => a.force), [false, true]);
    assert.equal(await text(page, "#engine-name"), "未检测到 LibreOffice");
    await page.getByRole("button", { name: "下载 LibreOffice" }).click();
    await until(async () => assert.match((await calls(page, "open_path")).at(-1)?.path ?? "", /^https:\/\/www\.libreoffice\.org\//));
    await page.click("#settings-button");
    await until(async () => assert.equal(await text(page, "#error-bar"), "还是没找到 LibreOffice，确认装好之后可以再点一次「重新检测」。"));
    await page.context().close();
  });

  test("a hand-picked component that is gone, then cleared", async () => {
    const page = await h.page({
      get_settings: { value: settings({ sumatraPath: "/gone/lp" }) },
      get_sumatra_status: { value: null },
      pick_sumatra_file: { value: "/opt/lp" },
    });
    await page.click("#settings-button");
    await page.click('[data-tab="engine"]');
    await until(async () => assert.equal(await text(page, "#sumatra-name"), "未检测到打印组件"));
    const buttons = await page.locator("#sumatra-section button").allInnerTexts();
    assert.deepEqual(buttons, ["重新检测", "下载 SumatraPDF", "手动指定…", "清除"]);
    assert.match(await text(page, "#sumatra-status"), /^没找到打印组件，打印会退回 LibreOffice/);
    await page.click("#redetect-sumatra");
    await until(async () => assert.equal(await message(page), "没有找到 SumatraPDF。点「下载 SumatraPDF」装一个，装好后点「重新检测」，不用重启程序。"));
    assert.match(await messageClass(page), /error/);

    await page.evaluate(() => window.__host.script("get_sumatra_status", { value: "/opt/lp" }));
    await page.click("#pick-sumatra");
    await until(async () => assert.equal(await message(page), "打印组件已指定为：/opt/lp"));
    assert.equal((await calls(page, "save_settings")).at(-1).settings.sumatraPath, "/opt/lp");
    assert.equal(await text(page, "#sumatra-status"), "当前用的是手动指定的那一份；点「清除」改回自动查找。");

    await page.click("#clear-sumatra");
    await until(async () => assert.equal(await message(page), "已改回自动查找打印组件"));
    assert.match(await messageClass(page), /ok/);
    assert.equal((await calls(page, "save_settings")).at(-1).settings.sumatraPath, "");
    // Opening the page again clears the message.
    await page.click("#settings-button");
    await page.click("#settings-button");
    await until(async () => assert.equal(await page.locator("#settings-message").count(), 0));
    await page.context().close();
  });
});

describe("update", () => {
  const UPDATE = { rid: 7, currentVersion: "0.1.13", version: "0.2.0", date: null, body: "修复打印" };

  test("the start-up check shows the bar; 稍后 hides it", async () => {
    const page = await h.page({ "plugin:updater|check": { value: UPDATE } });
    await until(async () => assert.equal(await text(page, "#update-bar .hint-text"), "发现新版本 v0.2.0（当前 v0.1.13），更新后体验更稳。"));
    await page.click("#update-bar >> text=稍后");
    await until(async () => assert.equal(await page.locator("#update-bar").count(), 0));
    await page.context().close();
  });

  test("consent, download with progress, install and restart", async () => {
    const page = await h.page({
      "plugin:updater|check": { value: UPDATE },
      "plugin:dialog|message": { value: "Ok" },
      "plugin:updater|download": { defer: true },
      "plugin:updater|install": { value: null },
      "plugin:process|restart": { defer: true },
    });
    await page.click("#update-bar >> text=立即更新");
    await until(async () => assert.equal(await pendingOf(page, "plugin:updater|download"), 1));
    const [dialog] = await calls(page, "plugin:dialog|message");
    assert.deepEqual(dialog, { title: "软件更新", message: "发现新版本 0.2.0，是否现在下载安装？\n\n修复打印", kind: "info", buttons: "OkCancel" });
    const [download] = await calls(page, "plugin:updater|download");
    assert.equal(download.rid, 7);
    await page.evaluate((id) => {
      window.__host.callback(id, { event: "Started", data: { contentLength: 400 } });
      window.__host.callback(id, { event: "Progress", data: { chunkLength: 100 } });
    }, download.onEvent);
    await until(async () => assert.equal(await text(page, "#update-bar .update-percent"), "下载中 25%"));
    await page.evaluate((id) => {
      window.__host.callback(id, { event: "Progress", data: { chunkLength: 300 } });
      window.__host.callback(id, { event: "Finished" });
    }, download.onEvent);
    await settle(page, "plugin:updater|download", true, null);
    await until(async () => assert.equal(await pendingOf(page, "plugin:process|restart"), 1));
    assert.deepEqual(await calls(page, "plugin:updater|install"), [{ rid: 7 }]);
    await page.click("#settings-button");
    await page.click('[data-tab="update"]');
    await until(async () => assert.equal(await page.locator("#check-update").innerText(), "下载中 100%"));
    assert.equal(await page.locator("#check-update").isDisabled(), true);
    await page.context().close();
  });

  test("declining keeps the bar", async () => {
    const page = await h.page({ "plugin:updater|check": { value: UPDATE }, "plugin:dialog|message": { value: "Cancel" } });
    await page.click("#settings-button");
    await page.click('[data-tab="update"]');
    await page.click("#check-update");
    await until(async () => assert.equal(await message(page), "已取消更新"));
    assert.match(await text(page, "#latest-version"), /v0\.2\.0可更新/);
    await page.click("#settings-button");
    await until(async () => assert.equal(await page.locator("#update-bar").count(), 1));
    await page.context().close();
  });

  test("a download without a content length shows 0 %", async () => {
    const page = await h.page({
      "plugin:updater|check": { value: UPDATE },
      "plugin:dialog|message": { value: "Ok" },
      "plugin:updater|download": { defer: true },
    });
    await page.click("#update-bar >> text=立即更新");
    await until(async () => assert.equal(await pendingOf(page, "plugin:updater|download"), 1));
    const [download] = await calls(page, "plugin:updater|download");
    await page.evaluate((id) => {
      window.__host.callback(id, { event: "Started", data: { contentLength: null } });
      window.__host.callback(id, { event: "Progress", data: { chunkLength: 5000 } });
    }, download.onEvent);
    await page.waitForTimeout(100);
    assert.equal(await text(page, "#update-bar .update-percent"), "下载中 0%");
    await page.context().close();
  });

  test("a failed installation and a failed check", async () => {
    const page = await h.page({
      "plugin:updater|check": { queue: [{ value: UPDATE }, { value: UPDATE }, { error: "error sending request for url (https://u.example.com/latest.json)" }] },
      "plugin:dialog|message": { value: "Ok" },
      "plugin:updater|download": { error: "signature mismatch" },
    });
    await page.click("#settings-button");
    await page.click('[data-tab="update"]');
    await page.click("#check-update");
    await until(async () => assert.equal(await message(page), "更新安装失败，请稍后重试"));
    await page.click("#check-update");
    await until(async () => assert.equal(await message(page), "检查更新失败：网络连接失败，请检查网络后重试"));
    assert.match(await messageClass(page), /error/);
    await page.context().close();
  });

  test("a manual check while the start-up check runs", async () => {
    const page = await h.page({ "plugin:updater|check": { defer: true } });
    await page.click("#settings-button");
    await page.click('[data-tab="update"]');
    await page.click("#check-update");
    await until(async () => assert.equal(await message(page), "检查更新失败：正在检查中，请稍候"));
    await settle(page, "plugin:updater|check", true, null);
    await until(async () => assert.equal(await text(page, "#latest-version"), "v0.1.13已是最新"));
    await page.context().close();
  });
});

describe("screenshots", () => {
  for (const [theme, file] of [
    ["porcelain", "main-light.png"],
    ["slate", "main-dark.png"],
  ]) {
    test(`main page in ${theme}`, async () => {
      const page = await loadedPage(
        h,
        { nameColumn: 0 },
        {
          load_excel: { value: excel({ rows: [["张三", "90"], ["李四", "85"], ["王五", "77"], ["赵六", "68"]] }) },
          detect_existing_files: { value: ["/out/001_张三.pdf", "/out/002_李四.pdf", "", ""] },
          get_sumatra_status: { value: null },
        },
      );
      await page.evaluate((t) => localStorage.setItem("app-theme", t), theme);
      await page.reload();
      await page.waitForFunction(() => window.__host.names().includes("list_printers"));
      await until(async () => assert.equal(await page.locator("#row-table tbody tr").count(), 4));
      await page.waitForTimeout(300);
      const path = await screenshot(page, file);
      assert.ok(path.endsWith(file));
      await page.context().close();
    });
  }
});
