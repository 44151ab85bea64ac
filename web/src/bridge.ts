// The one client of the desktop host's bridge (window.__TESVANE__): commands, events, facilities.

interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
}

declare global {
  interface Window {
    __TESVANE__?: HostBridge;
  }
}

function host(): HostBridge {
  const b = window.__TESVANE__;
  if (!b) throw "桥接不可用";
  return b;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await host().invoke(cmd, args)) as T;
}

// Subscribes to an event sent to any target; resolves with the function that unsubscribes.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const id = host().transformCallback((message) => {
    handler((message as { payload: T }).payload);
  });
  const eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
  return () => {
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function setWindowTheme(value: "light" | "dark" | null): Promise<unknown> {
  return invoke("plugin:window|set_theme", { label: "main", value });
}

export function messageDialog(
  title: string,
  message: string,
  kind: "info" | "warning" | "error",
  buttons: "Ok" | "OkCancel",
): Promise<string> {
  return invoke<string>("plugin:dialog|message", { title, message, kind, buttons });
}

export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export function checkUpdate(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>("plugin:updater|check");
}

export function downloadUpdate(rid: number, onEvent: (e: DownloadEvent) => void): Promise<unknown> {
  const id = host().transformCallback((e) => onEvent(e as DownloadEvent));
  return invoke("plugin:updater|download", { rid, onEvent: id });
}

export function installUpdate(rid: number): Promise<unknown> {
  return invoke("plugin:updater|install", { rid });
}

export function restartApp(): Promise<unknown> {
  return invoke("plugin:process|restart");
}
