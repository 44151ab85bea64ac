// The built page is what the host embeds: one document, one hashed script, one hashed style sheet.

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { distDir } from "./harness.mjs";

test("dist holds index.html, one script and one style sheet with hashed names", () => {
  const html = readFileSync(join(distDir, "index.html"), "utf8");
  const assets = readdirSync(join(distDir, "assets")).sort();
  assert.equal(assets.length, 2);
  assert.match(assets.find((a) => a.endsWith(".js")) ?? "", /^index-[A-Za-z0-9_-]{8}\.js$/);
  assert.match(assets.find((a) => a.endsWith(".css")) ?? "", /^style-[A-Za-z0-9_-]{8}\.css$/);
  assert.match(html, /<html lang="zh-CN">/);
  assert.match(html, /<title>汇单通<\/title>/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
  assert.equal((html.match(/<script /g) ?? []).length, 1);
  assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[^"]+\.js"><\/script>/);
  assert.equal((html.match(/<link rel="stylesheet"/g) ?? []).length, 1);
  assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/);
});
