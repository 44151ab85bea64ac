// The progress line and the row table; rows are keyed by seq and memoised, so one event redraws one line.

import { memo } from "preact/compat";
import type { Derived, Page } from "../page";
import { progressPercent, rowCellsText, statusLabel } from "../rules/generation";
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

const TableBody = memo(
  function TableBody({ rows, ext, label, page }: { rows: RowEntry[]; ext: string; label: string; page: Page }) {
    if (rows.length === 0) {
      return (
        <tbody>
          <tr>
            <td colSpan={5} class="empty-rows">
              <Icon name="printer" />
              选择数据源后，这里会列出每一行待生成的 {label}
            </td>
          </tr>
        </tbody>
      );
    }
    const open = (p: string | null) => page.openFile(p);
    const reveal = (p: string | null) => page.reveal(p);
    return (
      <tbody>
        {rows.map((r) => (
          <RowLine key={r.seq} row={r} ext={ext} onOpen={open} onReveal={reveal} />
        ))}
      </tbody>
    );
  },
  (a, b) => a.rows === b.rows && a.ext === b.ext && a.label === b.label,
);

export function RowTable({ page, d }: { page: Page; d: Derived }) {
  return (
    <section class="panel table-panel">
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
        <TableBody rows={page.state.rows} ext={d.ext} label={d.label} page={page} />
      </table>
    </section>
  );
}
