// @vitest-environment happy-dom
// The crop OCR road into the transcript, as it works once the core has region OCR and page
// translation: a box drawn on the scan is recognised, edited and appended to the verbatim block.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreError } from '../../core/coreError';
import { EVENT_DATA_MUTATED, on } from '../../core/eventBus';
import type { PageDetail } from '../../core/pageTypes';
import { installFakeCore, quietActWarnings, settle, type FakeCore } from '../../test/fakeCore';
import { rootPerTest } from '../../test/pageRoot';
import ReaderView from './ReaderView';

vi.mock('../../core/readerCommands', async (original) => ({
  ...(await original<typeof import('../../core/readerCommands')>()),
  hasCommand: () => true,
}));

quietActWarnings();
// Whole views with lazily loaded parts: slow to transform on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

function page(text: string): PageDetail {
  return {
    case_id: 'c1',
    doc_id: 'd1',
    doc_title: 'Scan',
    doc_type: null,
    page_id: 'p1',
    seq_page_num: 1,
    total_doc_pages: 1,
    page_numbers_in_doc: [1],
    printed_page_label: null,
    overprint_num: null,
    image_rel_path: 'runs/c1/scan/_pages/page-0001.png',
    width: 1000,
    height: 1000,
    orientation: 0,
    reading_direction: 'ltr',
    source_file_name: 'scan.png',
    source_file_rel_path: null,
    source_ext: 'png',
    blocks: [{ block_id: 'b1', block_index: 1, section_key: 'verbatim_text', block_type: 'paragraph', content_text: text, content_markdown: text, bbox: null, timestamp_start_ms: null, timestamp_end_ms: null }],
    pending_verifications: [],
  };
}

const root = rootPerTest();
let core: FakeCore;

beforeEach(() => {
  vi.stubGlobal('localStorage', { getItem: () => null, setItem: () => {} });
  core = installFakeCore({
    get_document_page: () => page('Old text'),
    read_page_image_data_url: () => 'data:image/png;base64,iVBORw0KGgo=',
    ocr_cropped_page_region: () => ({ ok: true, engine: 'tesseract', text: ' Recognised line ', mean_confidence: 0.91, char_count: 15, error: null }),
    update_page_verbatim_block: (args) => page(`Old text\n\n${String(args.text)}`),
  });
});

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const button = (words: (text: string) => boolean) => Array.from(document.querySelectorAll('button')).find((b) => words(b.textContent ?? ''))!;

function pointer(el: Element, type: string, x: number, y: number) {
  el.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, pointerId: 1 }));
}

/** The reader on the scan, with box drawing turned on. */
async function openCropping() {
  await act(async () =>
    root().render(
      <ReaderView caseId="c1" activeCase={null} settings={null} docId="d1" pageNo={1} highlightTerm={null} focusBbox={null} onChangePage={vi.fn()} onClearHighlight={vi.fn()} onOpenComputeSettings={vi.fn()} />,
    ),
  );
  await settle(() => expect(q('scan-sheet')).not.toBeNull());
  await act(async () => button((t) => t.includes('框选 OCR')).click());
}

/** A box dragged on a sheet drawn `width` pixels wide and 1000 high, one event at a time, as a
 *  browser delivers them, each followed by its render. */
async function drawBox(width: number, [x1, y1]: [number, number], [x2, y2]: [number, number]) {
  const sheet = q('scan-sheet')!;
  sheet.getBoundingClientRect = () => ({ left: 0, top: 0, width, height: 1000, right: width, bottom: 1000, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
  await act(async () => pointer(sheet, 'pointerdown', x1, y1));
  await act(async () => pointer(sheet, 'pointermove', x2, y2));
  await act(async () => pointer(sheet, 'pointerup', x2, y2));
}

describe('crop OCR', () => {
  it('recognises a drawn box and appends the edited text to the verbatim block', async () => {
    const mutated = vi.fn();
    const off = on(EVENT_DATA_MUTATED, mutated);
    await openCropping();
    await drawBox(500, [50, 100], [250, 300]);
    await settle(() => expect(document.querySelector('textarea')).not.toBeNull());
    expect(core.callsOf('ocr_cropped_page_region')).toEqual([{ req: { case_id: 'c1', page_id: 'p1', norm_rect: [0.1, 0.1, 0.5, 0.3], rotation_deg: 0 } }]);

    const append = button((t) => t === '追加到右侧正文');
    await act(async () => append.click());
    await settle(() => expect(document.body.textContent).toContain('Recognised line'));
    expect(core.callsOf('update_page_verbatim_block')).toEqual([{ caseId: 'c1', pageId: 'p1', mode: 'append', text: 'Recognised line', baseText: null }]);
    expect(q('crop-ocr-card')).toBeNull();
    expect(mutated).toHaveBeenCalledWith({ caseId: 'c1' });
    off();
  });

  it('starts no OCR for a box thinner than 1.2 % of the page', async () => {
    await openCropping();
    await drawBox(1000, [100, 100], [400, 110]);
    expect(q('crop-ocr-card')).toBeNull();
    expect(core.callsOf('ocr_cropped_page_region')).toEqual([]);
  });

  it('replaces the verbatim block over the text this tab shows, and words a refusal when it changed elsewhere', async () => {
    core.handlers.update_page_verbatim_block = () => {
      throw new CoreError('已在别处更改 — 请重新载入后再修改', 'edits.changed_elsewhere', { what: 'page', field: 'text' });
    };
    await openCropping();
    await drawBox(500, [50, 100], [250, 300]);
    await settle(() => expect(document.querySelector('textarea')).not.toBeNull());
    const replace = button((t) => t === '替换右侧正文');
    await act(async () => replace.click());
    await settle(() => expect(document.body.textContent).toContain('已在别处更改 — 请重新载入后再修改'));
    expect(core.callsOf('update_page_verbatim_block')).toEqual([{ caseId: 'c1', pageId: 'p1', mode: 'replace', text: 'Recognised line', baseText: 'Old text' }]);
  });
});
