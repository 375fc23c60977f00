// The reader's rules that need no React: which pages an original viewer shows, the vertical-layout
// test, page-turn targets, focus boxes, the stored pane choices and small number formats.
import type { BBox, PageBlock, PageDetail } from './pageTypes';
import { readStored, writeStored } from './storage';
import { READER_PANE_MODE_KEY, READER_SPLIT_PCT_KEY, READER_TRANS_MODE_KEY } from './storageKeys';

// ---- originals shown natively ----

const NATIVE_EXTS = new Set(['docx', 'xlsx', 'xlsm', 'xls', 'xlsb', 'ods', 'csv', 'tsv', 'txt', 'md', 'markdown', 'json', 'log']);

/** Trimmed, lower-cased, one leading dot dropped. */
export function normalizeExt(ext: string | null | undefined): string {
  const text = (ext ?? '').trim().toLowerCase();
  return text.startsWith('.') ? text.slice(1) : text;
}

export function isNativeViewableExt(ext: string | null | undefined): boolean {
  const normalized = normalizeExt(ext);
  return normalized !== '' && NATIVE_EXTS.has(normalized);
}

const AUDIO_EXTS = new Set(['mp3', 'wav', 'm4a', 'aac', 'ogg', 'opus', 'flac', 'amr', 'wma']);
const VIDEO_EXTS = new Set(['mp4', 'mov', 'mkv', 'webm', 'avi', 'm4v']);

/** Whether the page is of a recording or a video: its player is shown, not a scan. */
export function mediaPageKind(page: Pick<PageDetail, 'source_ext'>): 'audio' | 'video' | null {
  const ext = normalizeExt(page.source_ext);
  return AUDIO_EXTS.has(ext) ? 'audio' : VIDEO_EXTS.has(ext) ? 'video' : null;
}

/**
 * Whether the page is an electronic original, shown by the native viewer rather than as a scan:
 * its source file is of a kind the viewer reads. The import stores such pages without a page
 * image or size; the source extension is what the core reports for every page it holds.
 */
export function isNativePage(page: Pick<PageDetail, 'source_ext'>): boolean {
  return isNativeViewableExt(page.source_ext);
}

// ---- vertical layout ----

/** Whether the page reads in vertical lines from the right: the core's decision, taken as it is. */
export function isVerticalPage(page: Pick<PageDetail, 'reading_direction'>): boolean {
  return page.reading_direction === 'vertical_rl';
}

// ---- page turning ----

export interface TurnTargets {
  prev: number | null;
  next: number | null;
  left: number | null;
  right: number | null;
}

export function turnTargets(pageNumbers: readonly number[], shown: number, rightToLeft: boolean): TurnTargets {
  const at = pageNumbers.indexOf(shown);
  const prev = at > 0 ? pageNumbers[at - 1] : null;
  const next = at >= 0 && at < pageNumbers.length - 1 ? pageNumbers[at + 1] : null;
  return rightToLeft ? { prev, next, left: next, right: prev } : { prev, next, left: prev, right: next };
}

/**
 * The page a key turn starts from: the page last asked for when the document has it, so that a
 * second quick press turns on from the page still loading; else the page shown.
 */
export function keyTurnFrom(pageNumbers: readonly number[], requested: number | null, shown: number): number {
  return requested !== null && pageNumbers.includes(requested) ? requested : shown;
}

// ---- focus box ----

export interface BoxPercent {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The box in percent of the page: fractions when x2 and y2 are at most 1.05, else pixels. */
export function boxPercent(box: BBox | null | undefined, pageWidth: number, pageHeight: number): BoxPercent | null {
  if (!box) return null;
  const fractions = box.x2 <= 1.05 && box.y2 <= 1.05;
  const w = fractions ? 1 : pageWidth || 1000;
  const h = fractions ? 1 : pageHeight || 1414;
  const left = box.x1 / w;
  const top = box.y1 / h;
  const width = box.x2 / w - left;
  const height = box.y2 / h - top;
  if (!(width > 0) || !(height > 0)) return null;
  return { left: left * 100, top: top * 100, width: width * 100, height: height * 100 };
}

// ---- stored choices ----

export type PaneMode = 'split' | 'image' | 'text';
export type TransDisplayMode = 'translated' | 'bilingual';

export function readPaneMode(): PaneMode {
  const value = readStored(READER_PANE_MODE_KEY);
  return value === 'image' || value === 'text' ? value : 'split';
}

export function writePaneMode(mode: PaneMode): void {
  writeStored(READER_PANE_MODE_KEY, mode);
}

export const SPLIT_MIN = 22;
export const SPLIT_MAX = 78;

export function readSplitPct(): number {
  const raw = readStored(READER_SPLIT_PCT_KEY);
  const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(value) && value >= SPLIT_MIN && value <= SPLIT_MAX ? value : 50;
}

export function writeSplitPct(pct: number): void {
  writeStored(READER_SPLIT_PCT_KEY, String(Math.round(pct * 10) / 10));
}

export function clampSplit(pct: number): number {
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, pct));
}

export function readTransDisplayMode(): TransDisplayMode {
  return readStored(READER_TRANS_MODE_KEY) === 'bilingual' ? 'bilingual' : 'translated';
}

export function writeTransDisplayMode(mode: TransDisplayMode): void {
  writeStored(READER_TRANS_MODE_KEY, mode);
}

// ---- zoom buttons ----

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 5;

export function stepZoom(zoom: number, delta: number): number {
  const next = Math.round((zoom + delta) * 100) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

// ---- time badges ----

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function timeBadge(startMs: number | null, endMs: number | null): string | null {
  if (startMs === null || startMs === undefined) return null;
  return endMs === null || endMs === undefined ? formatClock(startMs) : `${formatClock(startMs)} – ${formatClock(endMs)}`;
}

/** The blocks the native viewer falls back to: verbatim text and tables, else all. */
export function fallbackBlocks(blocks: readonly PageBlock[]): PageBlock[] {
  const chosen = blocks.filter((b) => b.section_key === 'verbatim_text' || b.section_key === 'table');
  return chosen.length > 0 ? chosen : [...blocks];
}

/** The text of the page's verbatim block as the core picks it for an edit: the first block of
 *  the verbatim sections, else the first block, by block index; '' for a page without blocks. */
export function verbatimText(page: { blocks: readonly { section_key: string | null; block_index: number; content_text: string }[] }): string {
  const rank = (key: string | null) => (key === 'verbatim_text' || key === 'verbatim_body' ? 0 : 1);
  let best: (typeof page.blocks)[number] | null = null;
  for (const b of page.blocks) {
    if (best === null || rank(b.section_key) < rank(best.section_key) || (rank(b.section_key) === rank(best.section_key) && b.block_index < best.block_index)) best = b;
  }
  return best?.content_text ?? '';
}
