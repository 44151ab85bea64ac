// Answers that arrive late or out of order: saves one after another, stale scans dropped.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, Harness, loadedPage, pendingOf, settle, text, until } from "./harness.mjs";

let h;
before(async () => {
  h = await Harness.open();
});
after(() => h.close());

test("a save waits for the one before it, so the newest record lands last", async () => {
  const page = await loadedPage(h, {}, { save_settings: { defer: true } });
  await page.selectOption("#concurrency", "8");
  await until(async () => assert.equal(await pendingOf(page, "save_settings"), 1));
  await page.selectOption("#concurrency", "2");
  await page.click("#overwrite");
  await page.waitForTimeout(150);
  // Still one call out: the later records wait.
  assert.equal((await calls(page, "save_settings")).length, 1);
  await settle(page, "save_settings", true, null);
  await until(async () => assert.equal((await calls(page, "save_settings")).length, 2));
  await settle(page, "save_settings", false, "database is locked");
  await until(async () => assert.equal((await calls(page, "save_settings")).length, 3));
  await settle(page, "save_settings", true, null);
  const sent = (await calls(page, "save_settings")).map((c) => [c.settings.concurrency, c.settings.overwrite]);
  assert.deepEqual(sent, [
    [8, true],
    [2, true],
    [2, false],
  ]);
  assert.equal(await text(page, "#error-bar"), "保存设置失败：database is locked");
  await page.context().close();
});

test("a template scan answered after a newer one is dropped", async () => {
  const page = await loadedPage(h);
  await page.evaluate(() => window.__host.script("scan_template", { defer: true }));
  await page.click("#rescan-template");
  await until(async () => assert.equal(await pendingOf(page, "scan_template"), 1));
  // A second scan starts while the first is out and is answered first.
  await page.evaluate(() =>
    window.__host.script("scan_template", { value: { path: "/t/模板.docx", vars: [{ name: "学号", tokens: ["{$学号}"] }], text: "" } }),
  );
  await page.click("#rescan-template");
  await until(async () => assert.deepEqual(await page.locator("#mapping-grid code").allInnerTexts(), ["{$学号}"]));
  await settle(page, "scan_template", true, { path: "/t/模板.docx", vars: [{ name: "旧", tokens: ["{$旧}"] }], text: "" });
  await page.waitForTimeout(200);
  assert.deepEqual(await page.locator("#mapping-grid code").allInnerTexts(), ["{$学号}"]);
  assert.equal(await text(page, "#scan-hint"), "模板识别到 1 个变量");
  assert.deepEqual((await calls(page, "load_excel")).at(-1).wantVars, ["学号"]);
  await page.context().close();
});
