// The header: logo, heading, theme quick menu and the settings switch.

import { useLayoutEffect, useRef } from "preact/hooks";
import type { Page } from "../page";
import { SETTINGS_TABS } from "../rules/settingsPage";
import { THEMES } from "../rules/themes";
import { Icon, Logo } from "./icons";
import { Swatch } from "./Swatch";

export function Header({ page, label }: { page: Page; label: string }) {
  const s = page.state;
  const menuRef = useRef<HTMLDivElement>(null);

  // One listener for the header's life that reads the live state: a click beside the menu right
  // after it opens, before the menu is drawn, closes it too.
  useLayoutEffect(() => {
    const close = (e: MouseEvent) => {
      if (!page.state.themeMenuOpen) return;
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) page.toggleThemeMenu(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [page]);

  const heading = s.settingsShown ? "设置" : "汇单通";
  const subtitle = s.settingsShown
    ? SETTINGS_TABS.map((t) => t.label).join(" · ")
    : `Excel 数据源 + 模板文件 → 批量生成 ${label}`;

  return (
    <header class="app-header">
      <div class="brand">
        <Logo />
        <div>
          <h1>{heading}</h1>
          <p class="subtitle">{subtitle}</p>
        </div>
      </div>
      <div class="header-actions" ref={menuRef}>
        <button class="icon-btn" id="theme-button" title="切换主题" aria-haspopup="menu" aria-expanded={s.themeMenuOpen} onClick={() => page.toggleThemeMenu()}>
          <Icon name="palette" />
        </button>
        {s.themeMenuOpen && (
          <div class="theme-menu" role="menu" aria-label="配色主题">
            <div class="menu-title">配色主题</div>
            {THEMES.map((t) => (
              <button role="menuitemradio" aria-checked={t.key === s.theme} class={`menu-item ${t.key === s.theme ? "current" : ""}`} data-theme-key={t.key} onClick={() => page.chooseTheme(t.key)}>
                <Swatch theme={t} />
                <span>{t.label}</span>
                {t.key === s.theme && <Icon name="check" class="check" />}
              </button>
            ))}
          </div>
        )}
        <button class="icon-btn" id="settings-button" title={s.settingsShown ? "返回" : "设置"} onClick={() => page.toggleSettings()}>
          <Icon name={s.settingsShown ? "back" : "gear"} />
        </button>
      </div>
    </header>
  );
}
