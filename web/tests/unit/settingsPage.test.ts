import { describe, expect, test } from "vitest";
import { SerialQueue, Ticket } from "../../src/rules/sequencing";
import {
  DownloadProgress,
  fullRedetectMessage,
  settingsMessageIsError,
  sumatraRedetectMessage,
  updateAvailable,
  updatePrompt,
} from "../../src/rules/settingsPage";
import { readSavedTheme, THEMES, themeAttribute, windowThemeOf } from "../../src/rules/themes";

describe("settings message look", () => {
  test.each([
    ["已改回自动查找打印组件", false],
    ["已是最新版本", false],
    [sumatraRedetectMessage(""), true],
    [fullRedetectMessage({ name: "", path: "" }, "/x"), true],
    [fullRedetectMessage({ name: "LibreOffice", path: "/x" }, "/y"), false],
    ["检查更新失败：网络连接失败，请检查网络后重试", true],
    ["请选择文件", true],
    ["请稍候", false],
    ["不能打开", true],
  ])("%s → error %s", (text, isError) => {
    expect(settingsMessageIsError(text)).toBe(isError);
  });
});

test("full re-detection message", () => {
  expect(fullRedetectMessage({ name: "LibreOffice", path: "/p" }, "")).toBe("生成引擎：LibreOffice；打印组件：没找到（点「下载 SumatraPDF」装一个）。");
  expect(fullRedetectMessage(null, "/lp")).toBe("生成引擎：没找到（点「下载 LibreOffice」装一个）；打印组件：SumatraPDF。");
});

test.each([
  ["0.1.13", "0.1.14", true],
  ["0.1.13", "0.1.13", false],
  ["", "0.1.14", false],
  ["0.1.13", "", false],
])("update available %s → %s: %s", (v, l, out) => {
  expect(updateAvailable(v, l)).toBe(out);
});

test("update prompt with and without notes", () => {
  expect(updatePrompt("0.2.0", "修复打印")).toBe("发现新版本 0.2.0，是否现在下载安装？\n\n修复打印");
  expect(updatePrompt("0.2.0", null)).toBe("发现新版本 0.2.0，是否现在下载安装？");
});

describe("download progress", () => {
  test("share of the announced length, capped at 100", () => {
    const p = new DownloadProgress();
    p.start(300);
    expect(p.chunk(100)).toBe(33);
    expect(p.chunk(101)).toBe(67);
    expect(p.chunk(500)).toBe(100);
  });

  test("no length: nothing to report", () => {
    const p = new DownloadProgress();
    p.start(null);
    expect(p.chunk(100)).toBeNull();
  });
});

describe("themes", () => {
  test("nine keys, slate first", () => {
    expect(THEMES.map((t) => t.key)).toEqual(["slate", "forest", "ocean", "ivory", "porcelain", "amethyst", "sunrise", "jade", "aurora"]);
  });

  test.each([
    ["jade", "dark"],
    ["aurora", "light"],
    ["slate", "dark"],
    ["ivory", "light"],
  ])("%s window theme %s", (key, w) => {
    expect(windowThemeOf(key)).toBe(w);
  });

  test("slate has no attribute", () => {
    expect(themeAttribute("slate")).toBeNull();
    expect(themeAttribute("ocean")).toBe("ocean");
  });

  test.each([
    ["ocean", "ocean"],
    ["neon", "slate"],
    [null, "slate"],
  ])("stored %s reads as %s", (stored, key) => {
    expect(readSavedTheme({ getItem: () => stored })).toBe(key);
  });

  test("unreadable storage reads as slate", () => {
    expect(
      readSavedTheme({
        getItem: () => {
          throw new Error("denied");
        },
      }),
    ).toBe("slate");
  });
});

describe("ordering helpers", () => {
  test("queued jobs finish in order even when an earlier one is slower", async () => {
    const q = new SerialQueue();
    const done: number[] = [];
    const slow = q.push(() => new Promise((ok) => setTimeout(() => ok(done.push(1)), 30)));
    const fast = q.push(async () => done.push(2));
    await Promise.all([slow, fast]);
    expect(done).toEqual([1, 2]);
  });

  test("a failed job does not stop the queue", async () => {
    const q = new SerialQueue();
    await expect(q.push(() => Promise.reject("x"))).rejects.toBe("x");
    await expect(q.push(async () => 5)).resolves.toBe(5);
  });

  test("only the newest ticket is current", () => {
    const t = new Ticket();
    const a = t.next();
    const b = t.next();
    expect(t.isCurrent(a)).toBe(false);
    expect(t.isCurrent(b)).toBe(true);
    t.invalidate();
    expect(t.isCurrent(b)).toBe(false);
  });
});
