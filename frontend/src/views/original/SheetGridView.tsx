import { Check, Copy, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { MarkedText } from '../../components/MarkedText';
import { placeStoredTexts } from '../../core/textMarks';
import { copyText } from '../../core/markdown';
import { clamp, columnLetters, isNumericCell, parseSheetRange } from '../../core/nativeOriginal';
import type { NativeOriginalPayload, SpreadsheetSheet } from '../../core/pageTypes';
import { useLang } from '../../hooks/useLang';
import { OriginalHeaderBar } from './OriginalHeaderBar';
import { encodingLabelText, encodingLabelTitle } from './encodingLabel';

const ROW_PX = 30;
const OVERSCAN = 28;
const WINDOW_ABOVE = 180;
const DRAW_CAP = 2500;

const EMPTY_SHEET: SpreadsheetSheet = { name: '', rows: [], total_rows: 0, total_cols: 0, truncated: false, header_row_idx: 0, col_widths_px: [], merges: [] };

interface SheetGridViewProps {
  payload: NativeOriginalPayload;
  pageNo: number;
  printedPageLabel: string | null;
  zoom: number;
  /** The stored texts a search matched on the shown page. */
  markTexts: readonly string[];
  onOpen: () => void;
}

/** A workbook or delimited file as a spreadsheet grid with sheet tabs and a formula bar. */
export function SheetGridView({ payload, pageNo, printedPageLabel, zoom, markTexts, onOpen }: SheetGridViewProps) {
  const { tr, lang } = useLang();
  const sheets = payload.sheets ?? [];
  const [active, setActive] = useState(0);
  const [wrap, setWrap] = useState(false);
  const [freeze, setFreeze] = useState(true);
  const [filter, setFilter] = useState('');
  const [selected, setSelected] = useState({ row: 0, col: 0 });
  const [widths, setWidths] = useState<Record<string, number>>({});
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(640);
  const [copied, setCopied] = useState(false);
  const [resizing, setResizing] = useState(false);
  const scrollRef = useRef<HTMLDivElement>(null);

  const sheetIndex = clamp(active, 0, Math.max(0, sheets.length - 1));
  const sheet = sheets[sheetIndex] ?? EMPTY_SHEET;
  const rows = sheet.rows ?? [];
  const multiRow = rows.length > 1;
  const headerIdx = sheet.header_row_idx ?? 0;
  const headerShown = freeze && multiRow && headerIdx < rows.length;
  const zoomW = clamp(zoom, 0.75, 1.8);
  const rowH = Math.round(ROW_PX * clamp(zoom, 0.85, 1.5));
  const needle = filter.trim().toLowerCase();
  // The grid's own filter marks what it kept; otherwise the stored texts the search matched.
  const cellMarks = useMemo(() => (filter.trim() ? [filter.trim()] : markTexts), [filter, markTexts]);
  const range = parseSheetRange(printedPageLabel);

  const colCount = Math.max(sheet.total_cols ?? 0, headerShown ? (rows[headerIdx]?.length ?? 0) : 0, sheet.col_widths_px?.length ?? 0);
  const colWidth = (c: number) => Math.round((widths[`${sheetIndex}:${c}`] ?? sheet.col_widths_px?.[c] ?? 130) * zoomW);

  const body = useMemo(() => {
    const out: number[] = [];
    rows.forEach((row, i) => {
      if (headerShown && i === headerIdx) return;
      if (needle && !row.some((cell) => cell.toLowerCase().includes(needle))) return;
      out.push(i);
    });
    return out;
  }, [rows, headerShown, headerIdx, needle]);

  // The page's rows: from the page's first data row to its last.
  const base = multiRow ? headerIdx + 1 : 0;
  const pageFirst = range ? base + range.firstOffset : -1;
  const pageLast = range ? base + range.lastOffset : -1;

  useEffect(() => {
    if (!range) return;
    const named = sheets.findIndex((s) => s.name === range.sheetHint);
    if (named >= 0 && named !== sheetIndex) setActive(named);
    const el = scrollRef.current;
    if (!el) return;
    if (pageNo <= 1 && range.firstOffset === 0) el.scrollTop = 0;
    else if (!filter.trim()) el.scrollTop = Math.max(0, pageFirst * ROW_PX - 12);
    // Positioning follows the page only; typing a filter does not move it again.
  }, [pageNo, printedPageLabel]);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setViewport(entry.contentRect.height));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(timer);
  }, [copied]);

  const chooseSheet = (index: number) => {
    setActive(index);
    setSelected({ row: 0, col: 0 });
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  };

  const onFilter = (value: string) => {
    setFilter(value);
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  };

  const startResize = (event: ReactPointerEvent, c: number) => {
    event.preventDefault();
    event.stopPropagation();
    const x0 = event.clientX;
    const w0 = colWidth(c) / zoomW;
    setResizing(true);
    const move = (e: PointerEvent) => setWidths((prev) => ({ ...prev, [`${sheetIndex}:${c}`]: clamp(Math.round(w0 + (e.clientX - x0) / zoomW), 60, 900) }));
    const up = () => {
      setResizing(false);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const windowed = !wrap && body.length > WINDOW_ABOVE;
  let first = 0;
  let drawn = body;
  if (windowed) {
    first = Math.max(0, Math.floor(scrollTop / rowH) - OVERSCAN);
    drawn = body.slice(first, first + Math.ceil(viewport / rowH) + 2 * OVERSCAN);
  } else if (body.length > DRAW_CAP) {
    drawn = body.slice(0, DRAW_CAP);
  }
  const below = windowed ? Math.max(0, body.length - first - drawn.length) : 0;

  const selectedText = rows[selected.row]?.[selected.col] ?? '';
  const fontSize = Math.round(12.5 * clamp(zoom, 0.8, 1.5));
  const columns = Array.from({ length: colCount }, (_, c) => c);
  const cellClass = wrap ? 'whitespace-pre-wrap break-words' : 'truncate';

  const cell = (row: number, c: number, text: string, header = false) => {
    const numeric = isNumericCell(text);
    const isSelected = selected.row === row && selected.col === c;
    return (
      <td
        key={c}
        onClick={() => setSelected({ row, col: c })}
        title={text.length > 24 ? text : undefined}
        style={{ maxWidth: colWidth(c), width: colWidth(c), ...(wrap ? {} : { height: rowH }) }}
        className={`border-r border-b border-slate-200 px-2 ${cellClass} ${numeric ? 'text-right font-mono tabular-nums' : ''} ${header ? 'font-semibold' : ''} ${isSelected ? 'ring-2 ring-indigo-500 ring-inset' : ''}`}
      >
        <MarkedText text={text} ranges={placeStoredTexts(text, cellMarks)} />
      </td>
    );
  };

  const rowNumber = (row: number, inPage: boolean) => (
    <th
      scope="row"
      onClick={() => setSelected({ row, col: 0 })}
      className={`sticky left-0 z-[1] w-[52px] min-w-[52px] border-r border-b border-slate-200 px-1 text-right font-normal tabular-nums ${inPage ? 'bg-indigo-100 font-semibold text-indigo-800' : 'bg-slate-100 text-slate-600'}`}
    >
      {row + 1}
    </th>
  );

  const empty = colCount === 0 || rows.length === 0;
  const chip = (on: boolean) => `rounded px-1.5 py-0.5 text-[11px] ${on ? 'bg-[var(--pm-accent)] text-[var(--pm-accent-fg)]' : 'text-slate-600 hover:bg-slate-100'}`;

  return (
    <div className={`flex h-full min-h-0 flex-col ${resizing ? 'cursor-col-resize select-none' : ''}`} data-testid="native-sheet">
      <OriginalHeaderBar ext={payload.ext || 'xlsx'} fileName={payload.file_name} openTitle={tr('使用系统 Excel / Numbers 打开原文件', 'Open the original in the default spreadsheet application', '既定の表計算アプリで元ファイルを開く')} onOpen={onOpen}>
        <span className="relative">
          <input
            value={filter}
            onChange={(event) => onFilter(event.target.value)}
            placeholder={tr('筛选行…', 'Filter rows…', '行を絞り込み…')}
            aria-label={tr('筛选行', 'Filter rows', '行を絞り込み')}
            className="w-32 rounded-md border border-slate-200 bg-white py-0.5 pr-5 pl-1.5 text-[11px] text-slate-900 placeholder:text-slate-500"
          />
          {filter && (
            <button type="button" onClick={() => onFilter('')} aria-label={tr('清除筛选', 'Clear filter', '絞り込みを解除')} className="absolute top-1/2 right-1 -translate-y-1/2 text-slate-500 hover:text-slate-800">
              <X className="h-3 w-3" aria-hidden />
            </button>
          )}
        </span>
        {multiRow && (
          <button type="button" className={chip(freeze)} aria-pressed={freeze} onClick={() => setFreeze((v) => !v)} title={tr('冻结/取消冻结表头行', 'Freeze or unfreeze the header row', 'ヘッダー行の固定／解除')}>
            {tr('冻结表头', 'Freeze header', 'ヘッダー固定')}
          </button>
        )}
        <button
          type="button"
          className={chip(wrap)}
          aria-pressed={wrap}
          onClick={() => setWrap((v) => !v)}
          title={tr('切换「单行完整展开（横向滚动）」与「单元格内自动换行」', 'Switch between single-line cells (scroll sideways) and wrapped cells', '「1行表示（横スクロール）」と「セル内折り返し」を切り替え')}
        >
          {wrap ? tr('已换行', 'Wrapped', '折り返し中') : tr('自动换行', 'Wrap', '折り返し')}
        </button>
      </OriginalHeaderBar>

      <div className="flex shrink-0 items-center gap-2 border-b border-slate-200 bg-white px-3 py-1 text-[11.5px]">
        <span className="w-14 shrink-0 rounded bg-slate-100 px-1.5 py-0.5 text-center font-mono text-slate-700" data-testid="cell-ref">
          {columnLetters(selected.col)}
          {selected.row + 1}
        </span>
        <span className="font-serif text-slate-600 italic">fx</span>
        <input
          readOnly
          value={selectedText}
          placeholder={tr('点击任意单元格查看完整无截断内容…', 'Click any cell to inspect full text…', 'セルをクリックすると全文を表示…')}
          aria-label={tr('单元格内容', 'Cell content', 'セルの内容')}
          className="min-w-0 flex-1 rounded border border-slate-200 bg-slate-50 px-1.5 py-0.5 text-slate-900 placeholder:text-slate-500"
        />
        {selectedText && (
          <button type="button" title={tr('复制当前格完整内容', 'Copy the whole cell', 'セルの内容をコピー')} aria-label={tr('复制当前格完整内容', 'Copy the whole cell', 'セルの内容をコピー')} onClick={() => void copyText(selectedText).then(setCopied)} className="rounded p-1 text-slate-600 hover:bg-slate-100">
            {copied ? <Check className="h-3.5 w-3.5" aria-hidden /> : <Copy className="h-3.5 w-3.5" aria-hidden />}
          </button>
        )}
      </div>

      <div ref={scrollRef} onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)} className="min-h-0 flex-1 overflow-auto bg-white text-slate-900" style={{ fontSize }}>
        {empty ? (
          <p className="p-6 text-center text-xs text-slate-600">{tr('（空工作表）', '(Empty sheet)', '（空のシート）')}</p>
        ) : (
          <table className="border-separate border-spacing-0" style={{ tableLayout: 'fixed' }}>
            <thead className="sticky top-0 z-[2]">
              <tr>
                <th className="sticky left-0 z-[3] w-[52px] min-w-[52px] border-r border-b border-slate-200 bg-slate-100" />
                {columns.map((c) => (
                  <th key={c} style={{ width: colWidth(c), minWidth: colWidth(c) }} className={`relative border-r border-b border-slate-200 px-1 text-center text-[11px] font-medium ${selected.col === c ? 'bg-indigo-100 text-indigo-800' : 'bg-slate-100 text-slate-600'}`}>
                    {columnLetters(c)}
                    <span role="separator" aria-orientation="vertical" title={tr('拖拽调整列宽', 'Drag to resize the column', 'ドラッグで列幅を調整')} onPointerDown={(event) => startResize(event, c)} className="absolute top-0 right-0 h-full w-[6px] cursor-col-resize" />
                  </th>
                ))}
              </tr>
              {headerShown && (
                <tr className="bg-slate-50">
                  {rowNumber(headerIdx, false)}
                  {columns.map((c) => cell(headerIdx, c, rows[headerIdx]?.[c] ?? '', true))}
                </tr>
              )}
            </thead>
            <tbody>
              {windowed && first > 0 && (
                <tr style={{ height: first * rowH }}>
                  <td colSpan={colCount + 1} />
                </tr>
              )}
              {drawn.map((r) => {
                const inPage = r >= pageFirst && r <= pageLast;
                return (
                  <tr key={r} className={inPage ? 'bg-indigo-50/60' : ''} data-row={r}>
                    {rowNumber(r, inPage)}
                    {columns.map((c) => cell(r, c, rows[r]?.[c] ?? ''))}
                  </tr>
                );
              })}
              {windowed && below > 0 && (
                <tr style={{ height: below * rowH }}>
                  <td colSpan={colCount + 1} />
                </tr>
              )}
            </tbody>
          </table>
        )}
      </div>

      <div className="flex shrink-0 items-center gap-1 border-t border-slate-200 bg-slate-50 px-2 py-1 text-[11px] text-slate-700">
        <div className="flex min-w-0 flex-1 gap-0.5 overflow-x-auto" role="tablist" aria-label={tr('工作表', 'Sheets', 'シート')}>
          {sheets.map((s, i) => (
            <button key={i} type="button" role="tab" aria-selected={i === sheetIndex} onClick={() => chooseSheet(i)} className={`shrink-0 rounded px-2 py-0.5 ${i === sheetIndex ? 'bg-white font-medium text-slate-900 shadow-sm' : 'hover:bg-slate-100'}`}>
              {s.name}
            </button>
          ))}
        </div>
        {needle && (
          <span>
            {tr('命中', 'Matched', '一致')} {body.length} {tr('行', 'rows', '行')} ·
          </span>
        )}
        <span className="shrink-0 tabular-nums">
          {(sheet.total_rows ?? 0).toLocaleString(lang)} {tr('行', 'rows', '行')} × {colCount} {tr('列', 'cols', '列')}
        </span>
        {payload.encoding_label && (
          <span className="shrink-0 rounded bg-slate-200 px-1.5 font-mono text-[10px]" title={encodingLabelTitle(payload.encoding_label, tr) ?? undefined} data-testid="sheet-encoding">
            {encodingLabelText(payload.encoding_label, tr)}
          </span>
        )}
      </div>
    </div>
  );
}
