import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { PageBlock } from './pageTypes';
import {
  boxPercent,
  fallbackBlocks,
  isNativePage,
  isNativeViewableExt,
  isVerticalPage,
  keyTurnFrom,
  readPaneMode,
  readSplitPct,
  readTransDisplayMode,
  stepZoom,
  timeBadge,
  turnTargets,
  writeSplitPct,
} from './readerRules';
import { READER_PANE_MODE_KEY, READER_SPLIT_PCT_KEY, READER_TRANS_MODE_KEY } from './storageKeys';

function block(section: string | null, text: string, index = 1): PageBlock {
  return {
    block_id: `b${index}`,
    block_index: index,
    section_key: section,
    block_type: 'paragraph',
    content_text: text,
    content_markdown: text,
    bbox: null,
    timestamp_start_ms: null,
    timestamp_end_ms: null,
  };
}


describe('native pages', () => {
  it.each([
    ['.XLSX', true],
    ['  md ', true],
    ['Json', true],
    ['pdf', false],
    ['', false],
    [null, false],
  ])('extension %j viewable: %s', (ext, want) => {
    expect(isNativeViewableExt(ext)).toBe(want);
  });

  // Pages as the import writes them (no page image, no size for an electronic original) with the
  // source extension the core reports; a scan's words or size never make a page native.
  const imported = (ext: string | null, image: string | null, width: number, height: number, overview: string | null) => ({
    source_ext: ext,
    image_rel_path: image,
    printed_page_label: '1',
    width,
    height,
    blocks: overview ? [block('layout_overview', overview)] : [],
  });
  it.each([
    ['a Word document', imported('docx', null, 0, 0, null), true],
    ['a workbook sheet', imported('xlsx', null, 0, 0, '工作表：Scores'), true],
    ['a text file', imported('txt', null, 0, 0, null), true],
    ['a scanned PDF page', imported('pdf', '_pages/page-0001.png', 1000, 1414, null), false],
    ['a PDF page too large to draw', imported('pdf', null, 0, 0, '未渲染：页面内容过大'), false],
    ['an audio transcript', imported('mp3', null, 0, 0, null), false],
    ['a page whose source is unknown', imported(null, null, 1200, 760, '电子原件'), false],
  ])('%s is native: %s', (_name, page, want) => {
    expect(isNativePage(page)).toBe(want);
  });
});

// The direction is the core's: the layout words never turn a page the core calls horizontal.
describe('vertical layout', () => {
  it.each([
    ['vertical_rl', true],
    ['ltr', false],
    ['', false],
  ])('%j → %s', (dir, want) => {
    expect(isVerticalPage({ reading_direction: dir })).toBe(want);
  });
});

describe('turn targets', () => {
  it('swaps left and right when turning right to left', () => {
    expect(turnTargets([1, 3, 5], 3, false)).toEqual({ prev: 1, next: 5, left: 1, right: 5 });
    expect(turnTargets([1, 3, 5], 3, true)).toEqual({ prev: 1, next: 5, left: 5, right: 1 });
  });
  it('has no targets at the ends, for one page, or for an unknown number', () => {
    expect(turnTargets([1], 1, false)).toEqual({ prev: null, next: null, left: null, right: null });
    expect(turnTargets([1, 2], 7, false)).toEqual({ prev: null, next: null, left: null, right: null });
  });
});

describe('focus box', () => {
  const rounded = (box: ReturnType<typeof boxPercent>) => box && [box.left, box.top, box.width, box.height].map((v) => Math.round(v * 1000) / 1000);
  it('reads fractions and pixels', () => {
    expect(rounded(boxPercent({ x1: 0.1, y1: 0.2, x2: 0.5, y2: 0.4 }, 1000, 2000))).toEqual([10, 20, 40, 20]);
    expect(rounded(boxPercent({ x1: 100, y1: 200, x2: 500, y2: 400 }, 1000, 2000))).toEqual([10, 10, 40, 10]);
  });
  it('falls back to 1000 × 1414 and draws nothing empty', () => {
    expect(boxPercent({ x1: 0, y1: 0, x2: 500, y2: 707 }, 0, 0)).toEqual({ left: 0, top: 0, width: 50, height: 50 });
    expect(boxPercent({ x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.9 }, 10, 10)).toBeNull();
    expect(boxPercent(null, 10, 10)).toBeNull();
  });
});

describe('stored choices', () => {
  const store = new Map<string, string>();
  beforeEach(() => {
    store.clear();
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it.each([
    ['80', 50],
    ['abc', 50],
    ['', 50],
    ['22', 22],
    ['61.5', 61.5],
  ])('split %j reads %s', (stored, want) => {
    store.set(READER_SPLIT_PCT_KEY, stored);
    expect(readSplitPct()).toBe(want);
  });

  it('writes the split with one decimal', () => {
    writeSplitPct(33.333);
    expect(store.get(READER_SPLIT_PCT_KEY)).toBe('33.3');
  });

  it('reads unknown pane and display modes as the defaults', () => {
    store.set(READER_PANE_MODE_KEY, 'wide');
    store.set(READER_TRANS_MODE_KEY, 'other');
    expect(readPaneMode()).toBe('split');
    expect(readTransDisplayMode()).toBe('translated');
    store.set(READER_PANE_MODE_KEY, 'text');
    store.set(READER_TRANS_MODE_KEY, 'bilingual');
    expect(readPaneMode()).toBe('text');
    expect(readTransDisplayMode()).toBe('bilingual');
  });
});

describe('small formats', () => {
  it.each([
    [3725000, null, '01:02:05'],
    [65000, null, '01:05'],
    [5000, 9000, '00:05 – 00:09'],
    [-10, null, '00:00'],
  ])('time badge %s–%s', (start, end, want) => {
    expect(timeBadge(start, end)).toBe(want);
  });

  it('steps zoom within limits', () => {
    expect(stepZoom(1, 0.25)).toBe(1.25);
    expect(stepZoom(0.6, -0.25)).toBe(0.5);
    expect(stepZoom(4.9, 0.25)).toBe(5);
  });

  it('falls back to all blocks when no verbatim or table block exists', () => {
    const blocks = [block('figure', 'f', 1), block('key_points', 'k', 2)];
    expect(fallbackBlocks(blocks)).toHaveLength(2);
    expect(fallbackBlocks([...blocks, block('table', 't', 3)]).map((b) => b.block_id)).toEqual(['b3']);
  });
});

describe('keyTurnFrom', () => {
  it.each([
    [[1, 2, 3], 3, 2, 3], // the page asked for is still loading: turn on from it
    [[1, 2, 3], 9, 1, 1], // a number the document lacks: the page shown
    [[1, 2, 3], null, 2, 2],
  ])('%j asked %j shown %j', (numbers, requested, shown, want) => {
    expect(keyTurnFrom(numbers, requested, shown)).toBe(want);
  });
});
