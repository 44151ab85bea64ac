// The data source panel, the generation settings section and the variable mapping panel.

import type { Derived, Page } from "../page";
import { columnOptionLabels, headerHint, mappedCount, nameHint } from "../rules/mapping";
import { COLUMN_SEQ, COLUMN_UNMAPPED, HEADER_ROW_AUTO } from "../rules/types";
import { Icon } from "./icons";

const HEADER_CHOICES: Array<[number, string]> = [
  [HEADER_ROW_AUTO, "自动识别"],
  [0, "无表头"],
  ...Array.from({ length: 10 }, (_, i): [number, string] => [i + 1, `第 ${i + 1} 行`]),
];

export function DataSourcePanel({ page, d }: { page: Page; d: Derived }) {
  const s = page.state;
  const locked = s.generating || s.printing;
  // No other file is taken before the native side has said which job runs.
  const picking = locked || !s.jobsChecked;
  const table = s.table;
  const labels = columnOptionLabels(table);
  const mappedColumns = new Set(s.mapping.map((m) => m.columnIndex));
  return (
    <section class="panel data-panel" aria-label="数据源">
      <div class="panel-head">
        <div>
          <h2>数据源</h2>
          <p class="sub">Excel / CSV，每行生成一份 {d.label}</p>
        </div>
        <div class="panel-tools">
          <button class="btn" id="pick-excel" disabled={picking || s.tableLoading} onClick={() => page.pickExcel()}>
            {s.tableLoading ? "读取中…" : "选择表格"}
          </button>
          <button class="btn" id="clear-excel" disabled={locked || !table} onClick={() => page.clearTable()}>
            清空
          </button>
        </div>
      </div>
      {!table ? (
        <div class="empty-source">
          <p>还没有选择数据源</p>
          <button class="btn primary" id="pick-excel-empty" disabled={picking || s.tableLoading} onClick={() => page.pickExcel()}>
            选择 Excel / CSV
          </button>
        </div>
      ) : (
        <div class="source-body">
          <div class="field-row">
            <label>
              表头行
              <select id="header-row" value={String(s.headerRow)} disabled={locked} onChange={(e) => page.changeHeaderRow(Number(e.currentTarget.value))}>
                {HEADER_CHOICES.map(([v, text]) => (
                  <option value={String(v)}>{text}</option>
                ))}
              </select>
            </label>
            <span class="hint" id="header-hint">{headerHint(s.headerRow, table)}</span>
          </div>
          <div class="badges">
            <span class="badge" id="rows-badge">{table.total} 行数据</span>
            <span class="badge">{table.columnLabels.length} 列</span>
            <span class="badge">工作表 {table.sheet}</span>
          </div>
          <div class="field-row">
            <label>
              文件名取自
              <select id="name-column" value={String(s.nameColumn)} disabled={locked} onChange={(e) => page.changeNameColumn(Number(e.currentTarget.value))}>
                {labels.map((l, i) => (
                  <option value={String(i)}>{l}</option>
                ))}
                <option value={String(COLUMN_SEQ)}>序号（001_1.pdf）</option>
              </select>
            </label>
            <span class="hint" id="name-hint">{nameHint(s.nameColumn, table, d.ext)}</span>
          </div>
          <div class="path-line" title={s.excelPath}>{s.excelPath}</div>
          <div class="chips" id="column-chips">
            {labels.map((l, i) => {
              const isName = i === s.nameColumn;
              const dim = !mappedColumns.has(i);
              return (
                <span class={`chip ${isName ? "name" : ""} ${dim ? "dim" : ""}`} title={isName ? `${d.label} 文件名取自这一列` : l}>
                  {l}
                </span>
              );
            })}
          </div>
        </div>
      )}
    </section>
  );
}

export function GenerationSettings({ page }: { page: Page }) {
  const s = page.state;
  const locked = s.generating || s.printing;
  // No other file is taken before the native side has said which job runs.
  const picking = locked || !s.jobsChecked;
  return (
    <div class="section">
      <h3>生成设置</h3>
      <div class="field">
        <label for="template-path">
          模板文件（.doc / .docx） · 模板变量：<code>{"{$姓名}"}</code>
        </label>
        <div class="input-row">
          <input id="template-path" type="text" readOnly value={s.templatePath} placeholder="未选择模板" title={s.templatePath} />
          <button class="btn" id="pick-template" disabled={picking || s.scanning} onClick={() => page.pickTemplate()}>
            浏览
          </button>
          <button class="icon-btn" id="rescan-template" title="重新识别变量" disabled={locked || !s.templatePath} onClick={() => page.rescanTemplate()}>
            <Icon name="refresh" class={s.scanning ? "spin" : ""} />
          </button>
        </div>
        {s.scanHint && (
          <div class="hint" id="scan-hint" title={s.scanHint}>
            {s.scanHint}
          </div>
        )}
      </div>
      <div class="field">
        <label for="output-dir">输出目录</label>
        <div class="input-row">
          <input id="output-dir" type="text" readOnly value={s.outputDir} placeholder="未选择输出目录" title={s.outputDir} />
          <button class="btn" id="pick-output" disabled={picking} onClick={() => page.pickOutputDir()}>
            浏览
          </button>
        </div>
      </div>
    </div>
  );
}

export function MappingPanel({ page }: { page: Page }) {
  const s = page.state;
  const labels = columnOptionLabels(s.table);
  const mapped = mappedCount(s.mapping);
  const complete = s.mapping.length > 0 && mapped === s.mapping.length;
  return (
    <section class="panel mapping-panel" aria-label="变量映射">
      <div class="panel-head">
        <div>
          <h2>变量映射</h2>
          <p class="sub">把模板变量对应到表格的列</p>
        </div>
        <span class={`badge ${complete ? "accent" : ""}`} id="mapping-badge">
          {mapped}/{s.mapping.length} 已设置
        </span>
      </div>
      {s.mapping.length === 0 ? (
        <p class="empty">尚未识别到变量，请选择模板文件</p>
      ) : (
        <div class={`mapping-grid ${s.mapping.length >= 9 ? "cols-3" : "cols-2"}`} id="mapping-grid">
          {s.mapping.map((m, i) => (
            <label class="mapping-item">
              <code>{m.tokens[0] ?? m.name}</code>
              <select value={String(m.columnIndex)} disabled={s.generating} data-var={m.name} onChange={(e) => page.changeMapping(i, Number(e.currentTarget.value))}>
                <option value={String(COLUMN_UNMAPPED)} disabled>
                  请选择…
                </option>
                <option value={String(COLUMN_SEQ)}>序号</option>
                {labels.map((l, c) => (
                  <option value={String(c)}>{l}</option>
                ))}
              </select>
            </label>
          ))}
        </div>
      )}
    </section>
  );
}
