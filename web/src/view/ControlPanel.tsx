// The control panel: generation settings and operations, statistics and the print block.

import type { Derived, Page } from "../page";
import {
  CONCURRENCY_CHOICES,
  startAllowed,
  startHint,
  startLabel,
  startTooltip,
} from "../rules/generation";
import {
  missingPrinterWarning,
  printAllowed,
  printerDisplayName,
  printerOptionLabel,
  printStatusHint,
  printTooltip,
  PrintView,
  QUEUE_NOTICE_ROOM,
  unlistedPrinter,
} from "../rules/printing";
import type { OutputFormat } from "../rules/types";
import { GenerationSettings } from "./DataPanels";
import { Icon } from "./icons";

export function ControlPanel({ page, d }: { page: Page; d: Derived }) {
  const s = page.state;
  const c = d.counters;
  const inputs = { generating: s.generating, table: s.table, rows: s.rows, templatePath: s.templatePath, mapping: s.mapping };
  const hint = startHint(inputs);
  const canStart = startAllowed(inputs) && !s.printing && s.jobsChecked;
  return (
    <section class="panel control-panel" aria-label="控制">
      <GenerationSettings page={page} />
      <div class="section">
        <h3>生成操作</h3>
        <div class="options-row">
          <label title="同时跑几个 LibreOffice 实例；实测 4~8 最划算，开太多反而更慢">
            并发
            <select id="concurrency" value={String(s.concurrency)} disabled={s.generating} onChange={(e) => page.changeConcurrency(Number(e.currentTarget.value))}>
              {CONCURRENCY_CHOICES.map((n) => (
                <option value={String(n)}>{n} 个</option>
              ))}
            </select>
          </label>
          <label title="每行生成什么：PDF 便于直接打印/分发，Word 便于再编辑；换格式后输出目录里已有的产物要重新认一遍">
            输出格式
            <select id="output-format" value={s.outputFormat} disabled={s.generating || s.printing} onChange={(e) => page.changeFormat(e.currentTarget.value as OutputFormat)}>
              <option value="pdf">PDF</option>
              <option value="docx">Word</option>
            </select>
          </label>
        </div>
        <label class="check-row" title="不勾选时，已有同名产物的行直接跳过；多次生成时省时间">
          <input id="overwrite" type="checkbox" checked={s.overwrite} disabled={s.generating} onChange={(e) => page.changeOverwrite(e.currentTarget.checked)} />
          覆盖已存在的 {d.label} 文件
        </label>
        <div class="button-row">
          <button class="btn primary" id="start-button" title={startTooltip(c)} disabled={!canStart} onClick={() => page.startGenerate()}>
            {startLabel(c)}
          </button>
          <button
            class="btn warning"
            id="pause-button"
            title="正在生成的那几个做完就停，没开始的不开工；任务结束，可再点「开始生成」继续"
            disabled={!s.generating || s.pausing}
            onClick={() => page.pauseGenerate()}
          >
            {s.pausing ? "暂停中…" : "暂停"}
          </button>
          <button
            class="btn"
            id="detect-button"
            title="扫描输出目录，把之前已经生成过的文件标记为已完成"
            disabled={s.detecting || s.rows.length === 0 || !s.outputDir}
            onClick={() => page.detectExisting(true)}
          >
            {s.detecting ? "检测中…" : "任务检测"}
          </button>
          <button class="btn" id="reveal-output" disabled={!s.outputDir} onClick={() => page.reveal(s.outputDir)}>
            输出目录
          </button>
        </div>
        <div class="stats" id="stats">
          <Stat label="总数" value={c.total} />
          <Stat label="待生成" value={c.pending} />
          <Stat label="完成" value={c.done} />
          <Stat label="跳过" value={c.skipped} />
          <Stat label="失败" value={c.failed} />
        </div>
        <PrintBlock page={page} d={d} />
        {hint && (
          <p class="start-hint" id="start-hint">
            {hint}
          </p>
        )}
      </div>
    </section>
  );
}

function Stat({ label, value }: { label: string; value: number }) {
  return (
    <div class="stat">
      <span class="stat-value">{value}</span>
      <span class="stat-label">{label}</span>
    </div>
  );
}

function PrintBlock({ page, d }: { page: Page; d: Derived }) {
  const s = page.state;
  const view: PrintView = {
    printing: s.printing,
    stopping: s.stopping,
    generating: s.generating,
    counters: d.counters,
    items: d.items,
    startRow: d.startRow,
    printer: s.printer,
    label: d.label,
  };
  const warning = s.printerError || missingPrinterWarning(s.printers, s.printer);
  const unlisted = unlistedPrinter(s.printers, s.printer);
  return (
    <div class="print-block" id="print-block">
      <div class="print-title">
        <h4>一键打印</h4>
        <span class="hint" id="print-status">{printStatusHint(view)}</span>
      </div>
      <div class="print-controls">
        {s.printing ? (
          <button
            class="btn warning"
            id="stop-button"
            title="立刻停：正在送的那一批从打印队列里撤掉，后面的不再送。已经出到纸上的撤不回来"
            disabled={s.stopping}
            onClick={() => page.stopPrint()}
          >
            {s.stopping ? "停止中…" : "停止打印"}
          </button>
        ) : (
          <button class="btn primary" id="print-button" title={printTooltip(view)} disabled={!printAllowed(view) || !s.jobsChecked} onClick={() => page.startPrint()}>
            一键打印
          </button>
        )}
        <select id="printer" value={s.printer} title={`打印到「${printerDisplayName(s.printer)}」`} disabled={s.generating || s.printing} onChange={(e) => page.changePrinter(e.currentTarget.value)}>
          <option value="">系统默认打印机</option>
          {s.printers.map((p) => (
            <option value={p.name}>{printerOptionLabel(p)}</option>
          ))}
          {unlisted !== null && <option value={unlisted}>{unlisted}</option>}
          {s.printersLoading && <option disabled>正在读取打印机…</option>}
        </select>
        <button class="icon-btn" id="refresh-printers" title="重新读取系统打印机（刚装了打印机时点它）" disabled={s.printersLoading || s.printing} onClick={() => page.loadPrinters(true)}>
          <Icon name="refresh" class={s.printersLoading ? "spin" : ""} />
        </button>
        <label class="start-row" title="从第几行开始送；默认第一行，同一批上次没打完会自动接着上次的位置">
          起始行
          <input
            id="start-row"
            type="number"
            min={d.first}
            max={d.last}
            value={d.startRow}
            disabled={s.generating || s.printing}
            onChange={(e) => {
              page.changeStartRow(e.currentTarget.value);
              e.currentTarget.value = String(page.derived().startRow);
            }}
          />
        </label>
      </div>
      {warning && (
        <p class="print-warning" id="printer-warning">
          {warning}
        </p>
      )}
      {s.withdrawWarning && (
        <p class="print-warning" id="withdraw-warning" role="alert">
          {s.withdrawWarning}
        </p>
      )}
      {s.printing && (
        <div class="queue-notice-room">
          {QUEUE_NOTICE_ROOM.map((t) => (
            <p class="queue-notice room" aria-hidden="true">
              <Icon name="clock" />
              {t}
            </p>
          ))}
          {s.queueNotice && (
            <p class="queue-notice" id="queue-notice">
              <Icon name="clock" />
              {s.queueNotice}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
