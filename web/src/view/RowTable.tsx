// The progress line and the row table. Rows are keyed by seq and memoised, so one event redraws one
// line; only the lines in view (plus a margin) are in the document, so tables of thousands of rows
// lay out as fast as short ones.

import { memo } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import type { Derived, Page } from "../page";
import { emptyRowsText, progressPercent, rowCellsText, statusLabel } from "../rules/generation";
import { rowFileName } from "../rules/fileNames";
import type { RowEntry } from "../rules/types";
import { Icon } from "./icons";

export function ProgressLine({ page, d }: { page: Page; d: Derived }) {
  const s = page.state;
  const percent = progressPercent(d.counters, s.printing, s.printProgress);
  const busy = s.generating || s.printing;
  return (
    <div class="progress-line" id="progress-line">
      <div class="progress-text">
        <span class="status-line" id="status-line" title={s.statusLine}>
          {s.statusLine}
        </span>
        <span class="percent" id="percent">
          {percent}%
        </span>
      </div>
      <div class="track">
        <div class={`fill ${busy ? "shimmer" : ""}`} style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

const BADGE: Record<string, string> = {
  pending: "neutral",
  processing: "warn",
  done: "accent",
  skipped: "neutral",
  failed: "danger",
};

interface LineProps {
  row: RowEntry;
  ext: string;
  onOpen: (path: string | null) => void;
  onReveal: (path: string | null) => void;
}

const RowLine = memo(
  function RowLine({ row, ext, onOpen, onReveal }: LineProps) {
    const cells = rowCellsText(row.cells);
    return (
      <tr data-seq={row.seq}>
        <td class="seq">{row.seq}</td>
        <td class="cells" title={cells.tooltip}>
          {cells.shown}
        </td>
        <td class="file">
          <code>{rowFileName(row.seq, row.firstValue, ext)}</code>
        </td>
        <td>
          <span class={`status-badge ${BADGE[row.status] ?? "neutral"}`} title={row.message} data-status={row.status}>
            {row.status === "processing" && <i class="dot" />}
            {statusLabel(row.status)}
          </span>
        </td>
        <td class="actions">
          <button class="icon-btn small" title="打开文件" disabled={!row.outputPath} onClick={() => onOpen(row.outputPath)}>
            <Icon name="file" />
          </button>
          <button class="icon-btn small" title="在资源管理器中定位" disabled={!row.outputPath} onClick={() => onReveal(row.outputPath)}>
            <Icon name="locate" />
          </button>
        </td>
      </tr>
    );
  },
  (a, b) => a.row === b.row && a.ext === b.ext,
);

export const ROW_HEIGHT = 34;
const OVERSCAN = 20;

interface Window {
  first: number;
  last: number;
}

const TableBody = memo(
  function TableBody({ rows, ext, empty, page, view }: { rows: RowEntry[]; ext: string; empty: string; page: Page; view: Window }) {
    if (rows.length === 0) {
      return (
        <tbody>
          <tr>
            <td colSpan={5} class="empty-rows">
              <Icon name="printer" />
              {empty}
            </td>
          </tr>
        </tbody>
      );
    }
    const open = (p: string | null) => page.openFile(p);
    const reveal = (p: string | null) => page.reveal(p);
    const first = Math.max(0, Math.min(view.first, rows.length));
    const last = Math.max(first, Math.min(view.last, rows.length));
    return (
      <tbody>
        {first > 0 && <tr class="spacer" aria-hidden="true" style={{ height: `${first * ROW_HEIGHT}px` }} />}
        {rows.slice(first, last).map((r) => (
          <RowLine key={r.seq} row={r} ext={ext} onOpen={open} onReveal={reveal} />
        ))}
        {last < rows.length && <tr class="spacer" aria-hidden="true" style={{ height: `${(rows.length - last) * ROW_HEIGHT}px` }} />}
      </tbody>
    );
  },
  (a, b) =>
    a.rows === b.rows && a.ext === b.ext && a.empty === b.empty && a.view.first === b.view.first && a.view.last === b.view.last,
);

function useVisibleRows() {
  const ref = useRef<HTMLElement>(null);
  const [view, setView] = useState<Window>({ first: 0, last: 60 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const top = Math.floor(el.scrollTop / ROW_HEIGHT) - OVERSCAN;
      const bottom = Math.ceil((el.scrollTop + el.clientHeight) / ROW_HEIGHT) + OVERSCAN;
      const next = { first: Math.max(0, top), last: Math.max(bottom, 0) };
      setView((old) => (old.first === next.first && old.last === next.last ? old : next));
    };
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener("scroll", measure);
      ro?.disconnect();
    };
  }, []);
  return [ref, view] as const;
}

export function RowTable({ page, d }: { page: Page; d: Derived }) {
  const [ref, view] = useVisibleRows();
  return (
    <section class="panel table-panel" ref={ref}>
      <table class="row-table" id="row-table">
        <thead>
          <tr>
            <th class="seq">#</th>
            <th>行数据</th>
            <th>{d.label} 文件名</th>
            <th>状态</th>
            <th>操作</th>
          </tr>
        </thead>
        <TableBody rows={page.state.rows} ext={d.ext} empty={emptyRowsText(page.state.table, d.label)} page={page} view={view} />
      </table>
    </section>
  );
}
