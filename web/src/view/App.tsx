// The one page component: it owns the page state and lays out the header and the two pages.

import { useEffect, useMemo, useState } from "preact/hooks";
import { Page } from "../page";
import { ControlPanel } from "./ControlPanel";
import { DataSourcePanel, MappingPanel } from "./DataPanels";
import { Header } from "./Header";
import { HintBars } from "./HintBars";
import { ProgressLine, RowTable } from "./RowTable";
import { SettingsPage } from "./SettingsPage";

// Bursts of events redraw once per frame; the timer covers windows that do not paint.
function frameScheduler(run: () => void): () => void {
  let pending = false;
  return () => {
    if (pending) return;
    pending = true;
    const fire = () => {
      if (!pending) return;
      pending = false;
      run();
    };
    requestAnimationFrame(fire);
    setTimeout(fire, 100);
  };
}

export function App() {
  const page = useMemo(() => new Page(), []);
  const [, redraw] = useState(0);

  useEffect(() => {
    const off = page.subscribe(frameScheduler(() => redraw((n) => n + 1)));
    void page.start();
    return () => {
      off();
      page.dispose();
    };
  }, [page]);

  const d = page.derived();
  return (
    <div class="app">
      <div class="top">
        <Header page={page} label={d.label} />
        {!page.state.settingsShown && <HintBars page={page} />}
      </div>
      {page.state.settingsShown ? (
        <SettingsPage page={page} />
      ) : (
        <main class="main-page">
          <div class="workspace">
            <DataSourcePanel page={page} d={d} />
            <ControlPanel page={page} d={d} />
            <MappingPanel page={page} />
          </div>
          <ProgressLine page={page} d={d} />
          <RowTable page={page} d={d} />
        </main>
      )}
    </div>
  );
}
