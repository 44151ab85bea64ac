// Texts and choices of the settings page and the update flow.

import { EngineStatus } from "./types";

export const SETTINGS_TABS = [
  { key: "appearance", label: "外观", icon: "palette" },
  { key: "engine", label: "引擎与打印", icon: "server" },
  { key: "update", label: "版本检测", icon: "refresh" },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]["key"];

export const LIBREOFFICE_DOWNLOAD = "https://www.libreoffice.org/download/download-libreoffice/";
export const SUMATRA_DOWNLOAD = "https://www.sumatrapdfreader.org/download-free-pdf-viewer";

export function settingsMessageIsError(text: string): boolean {
  return /失败|不能|不存在|没找到|没有找到|请(?:先|填写|输入|选择)/.test(text);
}

export function fullRedetectMessage(engine: EngineStatus | null, sumatraFound: string): string {
  const e = engine && engine.name ? engine.name : "没找到（点「下载 LibreOffice」装一个）";
  const c = sumatraFound ? "SumatraPDF" : "没找到（点「下载 SumatraPDF」装一个）";
  return `生成引擎：${e}；打印组件：${c}。`;
}

export function sumatraRedetectMessage(found: string): string {
  return found
    ? `已找到打印组件：${found}`
    : "没有找到 SumatraPDF。点「下载 SumatraPDF」装一个，装好后点「重新检测」，不用重启程序。";
}

export function updateAvailable(version: string, latest: string): boolean {
  return version !== "" && latest !== "" && version !== latest;
}

export function updatePrompt(version: string, notes: string | null | undefined): string {
  const head = `发现新版本 ${version}，是否现在下载安装？`;
  return notes ? `${head}\n\n${notes}` : head;
}

// Download progress: the share of the announced length, 0 while no length is known.
export class DownloadProgress {
  private length = 0;
  private received = 0;

  start(contentLength: number | null | undefined): void {
    this.length = typeof contentLength === "number" && contentLength > 0 ? contentLength : 0;
    this.received = 0;
  }

  // Returns the percent to show, or null when no length is known.
  chunk(size: number): number | null {
    this.received += typeof size === "number" ? size : 0;
    if (this.length <= 0) return null;
    return Math.min(100, Math.round((this.received * 100) / this.length));
  }
}
