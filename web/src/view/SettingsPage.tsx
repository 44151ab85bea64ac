// The settings page: appearance, engine and printing, version check.

import type { Page } from "../page";
import { SETTINGS_TABS, settingsMessageIsError, updateAvailable } from "../rules/settingsPage";
import { THEMES } from "../rules/themes";
import { Icon } from "./icons";
import { Swatch } from "./Swatch";

export function SettingsPage({ page }: { page: Page }) {
  const s = page.state;
  const isError = settingsMessageIsError(s.settingsMessage);
  return (
    <div class="settings-page">
      <nav class="settings-nav" aria-label="设置">
        {SETTINGS_TABS.map((t) => (
          <button class={`nav-item ${s.settingsTab === t.key ? "active" : ""}`} data-tab={t.key} aria-current={s.settingsTab === t.key} onClick={() => page.selectTab(t.key)}>
            <Icon name={t.icon} />
            {t.label}
          </button>
        ))}
      </nav>
      <div class="settings-main">
        {s.settingsMessage && (
          <div class={`settings-message ${isError ? "error" : "ok"}`} id="settings-message">
            <Icon name={isError ? "cross" : "check"} />
            <span>{s.settingsMessage}</span>
          </div>
        )}
        <div hidden={s.settingsTab !== "appearance"} data-body="appearance">
          <AppearanceTab page={page} />
        </div>
        <div hidden={s.settingsTab !== "engine"} data-body="engine">
          <EngineTab page={page} />
        </div>
        <div hidden={s.settingsTab !== "update"} data-body="update">
          <UpdateTab page={page} />
        </div>
      </div>
    </div>
  );
}

function AppearanceTab({ page }: { page: Page }) {
  const s = page.state;
  return (
    <section class="settings-section">
      <h3>界面主题</h3>
      <p class="desc">共 9 套配色，点击立即生效并自动记住。切换到浅色主题时，系统标题栏会同步转为明亮模式。</p>
      <div class="theme-cards" role="radiogroup" aria-label="配色主题">
        {THEMES.map((t) => (
          <div
            class={`theme-card ${t.key === s.theme ? "current" : ""}`}
            role="radio"
            tabIndex={0}
            aria-checked={t.key === s.theme}
            data-theme-key={t.key}
            onClick={() => page.chooseTheme(t.key)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") page.chooseTheme(t.key);
            }}
          >
            <Swatch theme={t} />
            <div class="card-text">
              <strong>{t.label}</strong>
              <span>{t.note}</span>
            </div>
            {t.key === s.theme && <Icon name="check" class="check" />}
          </div>
        ))}
      </div>
    </section>
  );
}

function EngineTab({ page }: { page: Page }) {
  const s = page.state;
  const engine = s.engine;
  const found = !!engine?.name;
  const engineDesc = !engine
    ? "正在检测本机的 LibreOffice…"
    : found
      ? "生成走 LibreOffice：无头运行、绝不弹窗，可以多实例并发出图。"
      : "本机没检测到 LibreOffice。生成和读模板都靠它，装好后点「重新检测」，不用重启程序。";
  const sumatraStatus = s.sumatraFound
    ? s.sumatraPath
      ? "当前用的是手动指定的那一份；点「清除」改回自动查找。"
      : "已装好：打印会走它，出来的就是 PDF 原样（印章、条码、精细矢量图都不走样）。"
    : "没找到打印组件，打印会退回 LibreOffice —— 简单文字文档没问题，印章、条码、 精细矢量图这些可能打走样。装好 SumatraPDF（或「手动指定…」指向已解压的 SumatraPDF.exe）后点「重新检测」，不用重启程序。";
  return (
    <>
      <section class="settings-section" id="engine-section">
        <h3>生成引擎</h3>
        <p class="desc">{engineDesc}</p>
        <div class="kv">
          <span class="k">当前使用</span>
          <span class="v" id="engine-name">{found ? engine!.name : "未检测到 LibreOffice"}</span>
        </div>
        {engine?.path && (
          <code class="path" title={engine.path}>
            {engine.path}
          </code>
        )}
        <div class="button-row">
          <button class="btn" id="redetect-all" onClick={() => page.redetectAll()}>重新检测</button>
          {!found && (
            <button class="btn" onClick={() => page.openLibreOfficeDownload()}>下载 LibreOffice</button>
          )}
        </div>
        <p class="note">上面的「重新检测」会把生成引擎和打印组件一起查一遍，装完东西点一下就行，不用重启程序。</p>
      </section>
      <section class="settings-section" id="sumatra-section">
        <h3>打印组件</h3>
        <p class="desc">
          <strong>可选</strong>
          ：装上它，打印走它自己渲染 PDF，出来的就是 PDF 原样 （印章、条码、精细矢量图都不走样）。没装也能打 —— 会退回 LibreOffice， 简单文字文档看不出差别。
        </p>
        <div class="kv">
          <span class="k">当前使用</span>
          <span class="v" id="sumatra-name">{s.sumatraFound ? "SumatraPDF" : "未检测到打印组件"}</span>
        </div>
        {s.sumatraFound && (
          <code class="path" title={s.sumatraFound}>
            {s.sumatraFound}
          </code>
        )}
        <div class="button-row">
          <button class="btn" id="redetect-sumatra" onClick={() => page.redetectSumatra()}>重新检测</button>
          {!s.sumatraFound && (
            <>
              <button class="btn" onClick={() => page.openSumatraDownload()}>下载 SumatraPDF</button>
              <button class="btn" id="pick-sumatra" onClick={() => page.pickSumatra()}>手动指定…</button>
            </>
          )}
          {s.sumatraPath && (
            <button class="btn" id="clear-sumatra" onClick={() => page.clearSumatra()}>清除</button>
          )}
        </div>
        <p class="note" id="sumatra-status">{sumatraStatus}</p>
      </section>
    </>
  );
}

function UpdateTab({ page }: { page: Page }) {
  const s = page.state;
  const newer = updateAvailable(s.version, s.latest);
  return (
    <section class="settings-section">
      <h3>版本检测</h3>
      <p class="desc">启动时自动检查更新，也可手动检测。发现新版本后自动下载安装并重启。</p>
      <div class="kv">
        <span class="k">当前版本</span>
        <span class="v" id="current-version">{s.version ? `v${s.version}` : "读取中…"}</span>
      </div>
      <div class="kv">
        <span class="k">生成引擎</span>
        <span class="v">{s.engine?.name ? s.engine.name : "未检测到 LibreOffice"}</span>
      </div>
      <div class="kv">
        <span class="k">最新版本</span>
        <span class="v" id="latest-version">
          {s.latest ? `v${s.latest}` : "未检测"}
          {newer ? <span class="badge accent">可更新</span> : s.latest ? <span class="badge">已是最新</span> : null}
        </span>
      </div>
      <div class="button-row">
        <button class="btn primary" id="check-update" disabled={s.updating} onClick={() => page.manualUpdate()}>
          {s.updating ? (
            <>
              <Icon name="refresh" class="spin" />
              下载中 {s.updatePercent}%
            </>
          ) : (
            "检查更新"
          )}
        </button>
      </div>
      {s.updating && (
        <div class="update-progress" id="update-progress">
          <div class="track">
            <div class="fill" style={{ width: `${s.updatePercent}%` }} />
          </div>
          <span>{s.updatePercent}%</span>
        </div>
      )}
    </section>
  );
}
