// The nine colour themes, their window theme, and reading the saved choice.

export interface Theme {
  key: string;
  label: string;
  note: string;
  window: "light" | "dark";
  surface: string;
  panel: string;
  text: string;
  accent: string;
  // Swatch chips: the accent, a lighter accent, a deeper accent or border tone.
  chips: [string, string, string];
}

export const THEMES: Theme[] = [
  { key: "slate", label: "玄铁夜蓝", note: "冷灰蓝底 · 默认主题", window: "dark", surface: "#0f1319", panel: "#171d25", text: "#e7edf5", accent: "#2f9ab7", chips: ["#2f9ab7", "#6cc3db", "#1f6f86"] },
  { key: "forest", label: "深林秘境", note: "夜绿底色 · 翡翠强调", window: "dark", surface: "#070c09", panel: "#0f1813", text: "#c2d6c8", accent: "#4fb576", chips: ["#4fb576", "#86d6a3", "#2f7d4e"] },
  { key: "ocean", label: "沧海夜明", note: "午夜藏蓝 · 冰蓝流光", window: "dark", surface: "#070b13", panel: "#0e1522", text: "#c0d0e4", accent: "#4ba3e0", chips: ["#4ba3e0", "#8cc8f0", "#2b6d9e"] },
  { key: "ivory", label: "鎏金雅白", note: "象牙暖白 · 青铜鎏金", window: "light", surface: "#f4f1e9", panel: "#fbf9f4", text: "#3a352b", accent: "#a67c2e", chips: ["#a67c2e", "#d4b06a", "#d9d1bf"] },
  { key: "porcelain", label: "青花瓷韵", note: "瓷白清雅 · 钴蓝点睛", window: "light", surface: "#f2f4f8", panel: "#fbfcfe", text: "#2f3a4c", accent: "#2f5fa8", chips: ["#2f5fa8", "#7096d0", "#cfd7e4"] },
  { key: "amethyst", label: "烟紫琉璃", note: "淡紫雾感 · 紫晶华贵", window: "light", surface: "#f4f1f6", panel: "#fbf8fd", text: "#3a3244", accent: "#7a4fa8", chips: ["#7a4fa8", "#a989cc", "#dcd2e6"] },
  { key: "sunrise", label: "晨曦暖橙", note: "朝霞初升 · 暖阳和煦", window: "light", surface: "#f7f3ef", panel: "#fdfbf9", text: "#3d352e", accent: "#c47a3a", chips: ["#c47a3a", "#e4ab78", "#e3d6ca"] },
  { key: "jade", label: "墨玉深黛", note: "深邃墨绿 · 玉石温润", window: "dark", surface: "#1a2421", panel: "#212d29", text: "#e8f0ec", accent: "#4da87a", chips: ["#4da87a", "#86cba6", "#2f6e4f"] },
  { key: "aurora", label: "极光薄荷", note: "清透冰蓝 · 极光空灵", window: "light", surface: "#f0f8f8", panel: "#f8fdfd", text: "#2a4040", accent: "#2aa8a8", chips: ["#2aa8a8", "#70cccc", "#c8e2e2"] },
];

export const DEFAULT_THEME = "slate";
export const THEME_STORAGE_KEY = "app-theme";

export function isThemeKey(value: unknown): value is string {
  return typeof value === "string" && THEMES.some((t) => t.key === value);
}

export function themeByKey(key: string): Theme {
  return THEMES.find((t) => t.key === key) ?? THEMES[0];
}

export function windowThemeOf(key: string): "light" | "dark" {
  return themeByKey(key).window;
}

// The data-theme attribute for a key: none for the default theme.
export function themeAttribute(key: string): string | null {
  return key === DEFAULT_THEME ? null : key;
}

export function readSavedTheme(storage: Pick<Storage, "getItem"> | null | undefined): string {
  try {
    const value = storage?.getItem(THEME_STORAGE_KEY);
    return isThemeKey(value) ? value : DEFAULT_THEME;
  } catch {
    return DEFAULT_THEME;
  }
}
