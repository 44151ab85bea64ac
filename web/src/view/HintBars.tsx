// The hint bars above the workspace.

import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import type { Page } from "../page";
import { updateAvailable } from "../rules/settingsPage";
import { Icon } from "./icons";

function Bar(props: { kind: string; icon: string; text: string; tooltip?: string; id: string; children?: ComponentChildren }) {
  return (
    <div class={`hint-bar ${props.kind}`} id={props.id} role={props.kind === "warning" ? "alert" : "status"}>
      <Icon name={props.icon} />
      <span class="hint-text" title={props.tooltip ?? props.text}>
        {props.text}
      </span>
      {props.children && <span class="hint-actions">{props.children}</span>}
    </div>
  );
}

// Until the user first presses a key or the pointer, nothing on the page is under their hand, and
// bars that come with the start-up simply push the page down.
let userActed = false;
for (const type of ["pointerdown", "keydown"]) {
  window.addEventListener(type, () => (userActed = true), { capture: true, once: true });
}

// The bars stay in view under the header. When they grow or shrink, the page scrolls by the same
// height, so the content under the pointer stays where it was (as far as the page can scroll).
// The height is taken as the bars are drawn, before paint, so a bar coming a frame later still counts.
function useSteadyContent() {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver !== "function") return;
    let height = el.getBoundingClientRect().height;
    const ro = new ResizeObserver(() => {
      const next = el.getBoundingClientRect().height;
      const delta = next - height;
      height = next;
      if (delta !== 0 && userActed) window.scrollBy(0, delta);
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return ref;
}

export function HintBars({ page }: { page: Page }) {
  const s = page.state;
  const showUpdate = updateAvailable(s.version, s.latest) && !s.updateDismissed;
  const ref = useSteadyContent();
  return (
    <div class="hint-bars" ref={ref}>
      {s.errorBar && <Bar id="error-bar" kind="warning" icon="alert" text={s.errorBar} />}
      {s.printNotice && <Bar id="print-notice" kind="neutral" icon="printer" text={s.printNotice} />}
      {showUpdate && (
        <Bar id="update-bar" kind="accent" icon="spark" text={`发现新版本 v${s.latest}（当前 v${s.version}），更新后体验更稳。`}>
          {s.updating ? (
            <span class="update-percent">下载中 {s.updatePercent}%</span>
          ) : (
            <>
              <button class="btn small primary" onClick={() => page.manualUpdate()}>立即更新</button>
              <button class="btn small" onClick={() => page.dismissUpdate()}>稍后</button>
            </>
          )}
        </Bar>
      )}
      {s.engine && !s.engine.name && (
        <Bar
          id="engine-bar"
          kind="warning"
          icon="printer"
          text="没找到 LibreOffice，生成用不了。装好之后点「重新检测」，不用重启程序。"
          tooltip="生成和读模板都靠 LibreOffice。已自动查过注册表、各磁盘和用户目录，都没有找到。装好后点「重新检测」即可，不用重启。"
        >
          <button class="btn small" onClick={() => page.redetectAll()}>重新检测</button>
          <button class="btn small" onClick={() => page.openLibreOfficeDownload()}>下载 LibreOffice</button>
        </Bar>
      )}
      {s.engine && !!s.engine.name && !s.sumatraFound && (
        <Bar
          id="component-bar"
          kind="neutral"
          icon="printer"
          text="没装打印组件（SumatraPDF），打印会走 LibreOffice；要打印章/条码这类精细内容建议装一个。"
          tooltip="打印会退回 LibreOffice —— 简单文字文档没问题，印章、条码、精细矢量图可能打走样。装好 SumatraPDF（或在「设置 → 引擎与打印」里手动指定）后点「重新检测」，不用重启。"
        >
          <button class="btn small" onClick={() => page.redetectSumatra()}>重新检测</button>
          <button class="btn small" onClick={() => page.openSumatraDownload()}>下载 SumatraPDF</button>
        </Bar>
      )}
    </div>
  );
}
