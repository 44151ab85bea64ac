// Serves the built page, starts Debian's chromium through playwright-core, and injects a stand-in
// for the desktop host's bridge that records calls, answers from a script and emits events.

import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const distDir = resolve(process.env.TESVANE_DIST ?? join(here, "..", "..", "dist"));
export const outputDir = resolve(process.env.TESVANE_TEST_OUTPUT ?? join(here, "..", "..", "build-test", "test-output", "web"));

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium not found on PATH");
}

function serve() {
  if (!existsSync(join(distDir, "index.html"))) throw new Error(`no built page in ${distDir}`);
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    let file = normalize(join(distDir, decodeURIComponent(url.pathname)));
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(distDir, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// Runs inside the page before its script. `config` = { replies: {cmd: spec}, storage: {key: value} }.
// A spec is {value}, {error}, {defer: true} (settled later by the test), or {queue: [spec, ...]}.
function standIn(config) {
  for (const [k, v] of Object.entries(config.storage ?? {})) localStorage.setItem(k, v);
  const callbacks = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  const host = {
    calls: [],
    replies: { ...config.replies },
    pending: [],
    listeners: [],
    sounds: 0,
    firstPaintTheme: undefined,
    script(cmd, spec) {
      host.replies[cmd] = spec;
    },
    emit(event, payload) {
      for (const l of host.listeners) {
        if (l.event === event) window.__TESVANE__.runCallback(l.handler, { event, id: l.id, payload });
      }
    },
    settle(cmd, ok, value) {
      const i = host.pending.findIndex((p) => p.cmd === cmd);
      if (i < 0) throw new Error(`no pending call of ${cmd}`);
      const [p] = host.pending.splice(i, 1);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
    callback(id, value) {
      window.__TESVANE__.runCallback(id, value);
    },
    names() {
      return host.calls.map((c) => c.cmd);
    },
  };
  function answer(cmd, args, spec) {
    if (spec && spec.queue) {
      const next = spec.queue.length > 1 ? spec.queue.shift() : spec.queue[0];
      return answer(cmd, args, next);
    }
    if (spec && spec.defer) {
      return new Promise((resolve, reject) => host.pending.push({ cmd, args, resolve, reject }));
    }
    if (spec && "error" in spec) return Promise.reject(spec.error);
    return Promise.resolve(spec && "value" in spec ? structuredClone(spec.value) : null);
  }
  window.__TESVANE__ = {
    invoke(cmd, args = {}) {
      host.calls.push({ cmd, args: structuredClone(args) });
      if (cmd === "plugin:event|listen") {
        const id = nextEvent++;
        host.listeners.push({ event: args.event, handler: args.handler, id });
        if (!(cmd in host.replies)) return Promise.resolve(id);
      }
      if (cmd === "plugin:event|unlisten") {
        host.listeners = host.listeners.filter((l) => l.id !== args.eventId);
      }
      if (cmd === "plugin:app|version" && !(cmd in host.replies)) return Promise.resolve("0.1.13");
      return answer(cmd, args, host.replies[cmd]);
    },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    runCallback(id, value) {
      const cb = callbacks.get(id);
      if (!cb) return;
      if (cb.once) callbacks.delete(id);
      cb.fn(value);
    },
  };
  window.__host = host;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...a) {
    host.sounds += 1;
    return start.apply(this, a);
  };
  document.addEventListener("DOMContentLoaded", () => {
    host.firstPaintTheme = document.documentElement.getAttribute("data-theme");
  });
}

export class Harness {
  static async open() {
    const h = new Harness();
    h.server = await serve();
    h.url = `http://127.0.0.1:${h.server.address().port}/index.html`;
    h.browser = await chromium.launch({
      executablePath: chromiumPath(),
      args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
    });
    return h;
  }

  // Opens the page with the given scripted replies; resolves once the start-up has settled.
  async page(replies = {}, { storage = {}, width = 1280, height = 900, settle = true } = {}) {
    const context = await this.browser.newContext({ viewport: { width, height }, locale: "zh-CN" });
    const page = await context.newPage();
    page.on("pageerror", (e) => {
      page.__errors = (page.__errors ?? []).concat(String(e));
    });
    await page.addInitScript(standIn, { replies: { ...defaultReplies(), ...replies }, storage });
    await page.goto(this.url);
    if (settle) await page.waitForFunction(() => window.__host.names().includes("list_printers"));
    return page;
  }

  async close() {
    await this.browser?.close();
    await new Promise((ok) => this.server.close(ok));
  }
}

export function defaultReplies() {
  return {
    get_settings: { value: settings() },
    get_engine_status: { value: { name: "LibreOffice", path: "/usr/lib/libreoffice/program/soffice" } },
    get_sumatra_status: { value: "/usr/bin/lp" },
    list_printers: { value: [{ name: "Office", isDefault: true, status: "" }] },
    "plugin:updater|check": { value: null },
  };
}

export function settings(over = {}) {
  return {
    templatePath: "",
    outputDir: "/out",
    excelPath: "",
    headerRow: -1,
    mappingJson: "",
    concurrency: 5,
    overwrite: true,
    nameColumn: 0,
    outputFormat: "pdf",
    printer: "",
    printResumeSeq: 0,
    printResumeKey: "",
    sumatraPath: "",
    ...over,
  };
}

export function excel({ headers = ["姓名", "成绩"], rows = [["张三", "90"], ["李四", "85"], ["王五", "77"]], sheet = "Sheet1" } = {}) {
  return {
    sheet,
    hasHeader: headers.length > 0,
    headerRow: headers.length > 0 ? 1 : 0,
    headers,
    rows,
    total: rows.length,
    columnLabels: headers.length > 0 ? headers : rows[0].map((_, i) => String.fromCharCode(65 + i)),
    sampleRow: rows[0] ?? [],
  };
}

export function scan(names = ["姓名", "成绩"]) {
  return { path: "/t/模板.docx", vars: names.map((n) => ({ name: n, tokens: [`{$${n}}`] })), text: "" };
}

// The PDF each row gets in /out under the default name: its sequence number and first column.
export const pdfsInOut = (rows) => rows.map(([first], i) => `/out/${String(i + 1).padStart(3, "0")}_${first}.pdf`);
export const calls = (page, cmd) => page.evaluate((c) => window.__host.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
export const names = (page) => page.evaluate(() => window.__host.names());
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__host.emit(e, p), [event, payload]);
export const settle = (page, cmd, ok, value) => page.evaluate(([c, o, v]) => window.__host.settle(c, o, v), [cmd, ok, value]);
export const pendingOf = (page, cmd) => page.evaluate((c) => window.__host.pending.filter((p) => p.cmd === c).length, cmd);
export const text = (page, sel) => page.locator(sel).innerText();

export async function screenshot(page, name) {
  mkdirSync(outputDir, { recursive: true });
  const path = join(outputDir, name);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// A page with a template and a three-row table loaded, ready to generate.
export async function loadedPage(h, over = {}, replies = {}) {
  return h.page({
    get_settings: { value: settings({ templatePath: "/t/模板.docx", excelPath: "/d/成绩.xlsx", ...over }) },
    scan_template: { value: scan() },
    load_excel: { value: excel() },
    detect_existing_files: { value: ["", "", ""] },
    ...replies,
  });
}

// Retries an assertion until it holds: the page redraws once per frame, not at once.
export async function until(check, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((ok) => setTimeout(ok, 25));
    }
  }
}
