// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreError } from '../../core/coreError';
import { EVENT_DATA_MUTATED, on } from '../../core/eventBus';
import { forgetPlaces } from '../../core/fileBrowser';
import { applyLangToPage, type Lang } from '../../core/lang';
import { LangContext, langContextValue } from '../../hooks/useLang';
import type { PageBlock, PageDetail } from '../../core/pageTypes';
import { installFakeCore, quietActWarnings, settle, type FakeCore } from '../../test/fakeCore';
import ReaderView, { type ReaderViewProps } from './ReaderView';
import type { PendingItem } from '../../core/pageTypes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// Debounce timers and replies of the fake core land between polls; React's note that they came
// outside act() says nothing about the behaviour under test.
quietActWarnings();
// Whole views with lazily loaded parts: slow to transform on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

function block(id: string, text: string, over: Partial<PageBlock> = {}): PageBlock {
  return { block_id: id, block_index: 1, section_key: 'verbatim_text', block_type: 'paragraph', content_text: text, content_markdown: text, bbox: null, timestamp_start_ms: null, timestamp_end_ms: null, ...over };
}

function pageOf(n: number, over: Partial<PageDetail> = {}): PageDetail {
  return {
    case_id: 'c1',
    doc_id: 'd1',
    doc_title: 'Survey of Attention',
    doc_type: 'article',
    page_id: `p${n}`,
    seq_page_num: n,
    total_doc_pages: 3,
    page_numbers_in_doc: [1, 2, 3],
    printed_page_label: String(n + 10),
    overprint_num: null,
    image_rel_path: `runs/c1/paper/_pages/page-000${n}.png`,
    width: 1000,
    height: 2000,
    orientation: 0,
    reading_direction: 'ltr',
    source_file_name: 'survey.pdf',
    source_file_rel_path: 'data/sources/c1/abc/survey.pdf',
    source_ext: 'pdf',
    blocks: [block(`b${n}`, `Text of page ${n} about attention [无法辨认] here`)],
    pending_verifications: [],
    ...over,
  };
}

let host: HTMLElement;
let root: Root;
let core: FakeCore;

beforeEach(() => {
  vi.stubGlobal('localStorage', { getItem: () => null, setItem: () => {} });
  core = installFakeCore({
    get_document_page: (args) => pageOf(Number(args.seqPageNum) || 1),
    read_page_image_data_url: () => 'data:image/png;base64,iVBORw0KGgo=',
    // The core's search of the document: on each page, the block and the stored text it matched.
    search_evidence: (args) => ({
      case_id: 'c1',
      query: args.query,
      effective_mode: 'fts5_trigram',
      total_hits: 3,
      hits: [1, 2, 3].map((n) => ({ block_id: `b${n}`, seq_page_num: n, match_texts: ['attention'], snippet: '', snippet_ranges: [], match_ranges: [] })),
    }),
    get_page_translations: (args) => ({
      case_id: 'c1',
      page_id: args.pageId,
      target_lang: args.targetLang,
      cached: true,
      complete: true,
      model_used: 'm1',
      items: [{ block_id: String(args.pageId).replace('p', 'b'), translated_markdown: '关于注意力的译文', model_used: 'm1', updated_at: null }],
    }),
  });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

function props(over: Partial<ReaderViewProps> = {}): ReaderViewProps {
  return {
    caseId: 'c1',
    activeCase: null,
    settings: null,
    docId: 'd1',
    pageNo: 2,
    highlightTerm: null,
    focusBbox: null,
    onChangePage: vi.fn(),
    onClearHighlight: vi.fn(),
    onOpenComputeSettings: vi.fn(),
    ...over,
  };
}

async function render(p: ReaderViewProps) {
  await act(async () => root.render(<ReaderView {...p} />));
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return p;
}

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => Array.from(host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`));

function key(name: string, target: EventTarget = window, extra: KeyboardEventInit = {}) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, ...extra }));
  });
}

describe('the reader', () => {
  it('without a document shows the empty state and asks nothing', async () => {
    await render(props({ docId: null }));
    expect(q('reader-empty')!.textContent).toContain('请在左侧文献树选择一篇论文、专著或课程讲义');
    expect(core.calls).toHaveLength(0);
  });

  it('shows the page beside its scan, with the search term, markers and the focus box', async () => {
    await render(props({ highlightTerm: 'attention', focusBbox: { x1: 100, y1: 200, x2: 500, y2: 400 } }));
    await settle(() => expect(q('scan-sheet')).not.toBeNull());
    // What the core's search of the document matched on the page is marked, nothing of the page's own.
    await settle(() => expect(q('term-mark')).not.toBeNull());
    expect(core.callsOf('search_evidence')).toEqual([{ caseId: 'c1', query: 'attention', mode: 'exact', docId: 'd1', sectionKey: null, limit: 0, offset: null, channel: null }]);
    expect(q('reader-title')!.textContent).toBe('Survey of Attention');
    expect(q('badge-seq')!.textContent).toBe('物理 P2');
    expect(q('badge-printed')!.textContent).toBe('原页 12');
    expect(all('block-card')).toHaveLength(1);
    expect(q('term-mark')!.textContent).toBe('attention');
    expect(q('uncertainty-marker')!.textContent).toBe('[无法辨认]');
    const box = q('focus-box')!;
    expect([box.style.left, box.style.top, box.style.width, box.style.height]).toEqual(['10%', '10%', '40%', '10%']);
    expect(core.callsOf('read_page_image_data_url')).toEqual([{ imageRelPath: 'runs/c1/paper/_pages/page-0002.png' }]);
  });

  it('turns pages with the arrow keys, but not while a field holds text', async () => {
    const p = await render(props());
    await settle(() => expect(q('reader-title')!.textContent).toBe('Survey of Attention'));
    key('ArrowRight');
    expect(p.onChangePage).toHaveBeenLastCalledWith(3);
    key('ArrowLeft'); // back from the page the first press asked for
    expect(p.onChangePage).toHaveBeenLastCalledWith(2);
    key('ArrowLeft', window, { ctrlKey: true });
    expect(p.onChangePage).toHaveBeenCalledTimes(2);

    const input = document.createElement('input');
    input.value = 'typed';
    document.body.append(input);
    key('ArrowLeft', input);
    expect(p.onChangePage).toHaveBeenCalledTimes(2);
    input.value = '';
    key('ArrowLeft', input);
    expect(p.onChangePage).toHaveBeenCalledTimes(3);
    input.remove();
  });

  it('queues quick presses: two presses turn two pages while the first page still loads', async () => {
    const numbers = [1, 2, 3, 4, 5];
    const waiting: (() => void)[] = [];
    core.handlers.get_document_page = (args) => {
      const page = pageOf(Number(args.seqPageNum) || 1, { page_numbers_in_doc: numbers, total_doc_pages: 5 });
      // Page 2 arrives at once; every later page waits until the test lets it go.
      return page.seq_page_num === 2 ? page : new Promise<PageDetail>((resolve) => waiting.push(() => resolve(page)));
    };
    const asked: number[] = [];
    let p = props();
    const host = (n: number) => {
      asked.push(n);
      p = { ...p, pageNo: n };
      root.render(<ReaderView {...p} />);
    };
    p = { ...p, onChangePage: host };
    await render(p);
    await settle(() => expect(q('badge-seq')!.textContent).toBe('物理 P2'));
    key('ArrowRight');
    key('ArrowRight');
    expect(asked).toEqual([3, 4]);
    expect(q('badge-seq')!.textContent).toBe('物理 P2'); // neither page has arrived
    key('ArrowLeft');
    expect(asked).toEqual([3, 4, 3]);
    await act(async () => waiting.forEach((go) => go()));
    await settle(() => expect(q('badge-seq')!.textContent).toBe('物理 P3'));
    key('ArrowRight');
    expect(asked).toEqual([3, 4, 3, 4]);
  });

  it('shows a failed load in place of the panes', async () => {
    core.handlers.get_document_page = () => {
      throw '文献 d1 暂无页面数据';
    };
    await render(props());
    await settle(() => expect(q('reader-error')!.textContent).toBe('加载页面失败：文献 d1 暂无页面数据'));
  });

  it('words a document without pages, and one deleted elsewhere, by its kind in the reader\'s language, the id on the details line only', async () => {
    const cases: [CoreError, [Lang, string, string][]][] = [
      [
        new CoreError('文献 d1 暂无页面数据', 'pages.no_pages', { doc_id: 'd1' }),
        [
          ['zh', '加载页面失败：这份文献还没有页面', '详情：文献 d1 暂无页面数据'],
          ['en', 'Failed to load page: This document has no pages yet', 'Details: d1'],
          ['ja', 'ページの読み込みに失敗：この文献にはまだページがありません', '詳細：d1'],
        ],
      ],
      [
        new CoreError('文献不存在: doc_7a', 'documents.not_found', { doc_id: 'doc_7a' }),
        [
          ['zh', '加载页面失败：这份文献已不存在（可能已被删除）', '详情：文献不存在: doc_7a'],
          ['en', 'Failed to load page: This document no longer exists (it may have been deleted)', 'Details: doc_7a'],
          ['ja', 'ページの読み込みに失敗：この文献はもうありません（削除された可能性があります）', '詳細：doc_7a'],
        ],
      ],
    ];
    const mutated: string[] = [];
    const off = on(EVENT_DATA_MUTATED, ({ caseId }) => void mutated.push(caseId));
    for (const [failure, want] of cases) {
      core.handlers.get_document_page = () => {
        throw failure;
      };
      for (const [lang, head, detail] of want) {
        applyLangToPage(lang, '');
        await act(async () =>
          root.render(
            <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
              <ReaderView {...props()} />
            </LangContext.Provider>,
          ),
        );
        await settle(() => expect(q('reader-error')?.querySelector('[data-testid="error-head"]')?.textContent, lang).toBe(head));
        expect(q('reader-error')!.querySelector('[data-testid="error-detail"]')!.textContent, lang).toBe(detail);
        await act(async () => root.render(<></>));
      }
    }
    off();
    applyLangToPage('zh', '');
    // A document gone elsewhere has the frame read the lists again (a document without pages does not).
    expect(mutated.length).toBe(3);
  });

  it('shows an electronic original natively and reads no scan', async () => {
    core.handlers.get_document_page = () => pageOf(1, { source_ext: 'docx', source_file_name: 'review.docx', page_numbers_in_doc: [1], total_doc_pages: 1 });
    core.handlers.read_doc_native_original = () => {
      throw '未找到文献原件文件: review.docx';
    };
    await render(props({ pageNo: 1 }));
    await settle(() => expect(q('native-fallback') ?? q('native-error')).not.toBeNull());
    expect(q('rotate')).toBeNull();
    expect(core.callsOf('read_page_image_data_url')).toHaveLength(0);
    expect((q('page-left') as HTMLButtonElement).disabled).toBe(true);
    expect((q('page-right') as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows neither the stored text nor a failure in the original's place while the original is read", async () => {
    core.handlers.get_document_page = () =>
      pageOf(1, { source_ext: 'docx', source_file_name: 'review.docx', page_numbers_in_doc: [1], total_doc_pages: 1, blocks: [block('b1', 'Stored text of the note')] });
    core.handlers.read_doc_native_original = () => new Promise(() => {});
    await render(props({ pageNo: 1 }));
    await settle(() => expect(q('native-loading')).not.toBeNull());
    expect(q('native-fallback')).toBeNull();
    expect(q('native-error')).toBeNull();
  });

  it.each([
    ['zh', '无法读取这份文献的原件文件', '详情：读取 Markdown 原件失败: Permission denied', '批注（Ann）：see page 3'],
    ['en', 'The original file of this document could not be read', 'Details: Permission denied', 'Comment (Ann): see page 3'],
    ['ja', 'この文献の原本ファイルを読み込めませんでした', '詳細：Permission denied', 'コメント（Ann）：see page 3'],
  ] as const)('keeps an original it cannot read in view in %s, above the stored text, the cause on the detail line', async (lang, head, detail, label) => {
    const comment = block('b2', '批注（Ann）：see page 3', { content_markdown: '> **批注**（Ann）：see page 3', block_type: 'comment' });
    core.handlers.get_document_page = () =>
      pageOf(1, { source_ext: 'md', source_file_name: 'notes.md', page_numbers_in_doc: [1], total_doc_pages: 1, blocks: [block('b1', 'Stored text of the note'), comment] });
    core.handlers.read_doc_native_original = () => {
      throw new CoreError('读取 Markdown 原件失败: Permission denied', 'native_doc.original_unreadable', { what: 'markdown', detail: 'Permission denied' });
    };
    applyLangToPage(lang, '');
    await act(async () =>
      root.render(
        <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>
          <ReaderView {...props({ pageNo: 1 })} />
        </LangContext.Provider>,
      ),
    );
    await settle(() => expect(q('native-error')).not.toBeNull());
    expect(q('native-fallback')!.textContent).toContain('Stored text of the note');
    // The import's own label of the comment, as the text beside it words it.
    expect(q('native-fallback')!.textContent).toContain(label);
    expect(q('native-error')!.getAttribute('role')).toBe('alert');
    expect(q('native-error')!.querySelector('[data-testid="error-head"]')!.textContent).toBe(head);
    expect(q('native-error')!.querySelector('[data-testid="error-detail"]')!.textContent).toBe(detail);
    applyLangToPage('zh', '');
  });

  it('shows cached translations, alone or beside the text', async () => {
    await render(props());
    await settle(() => expect(q('target-zh')).not.toBeNull());
    await act(async () => q('target-zh')!.click());
    await settle(() => expect(q('block-card')!.textContent).toContain('关于注意力的译文'));
    expect(q('block-card')!.textContent).not.toContain('Text of page 2');
    await act(async () => q('display-bilingual')!.click());
    expect(q('block-card')!.textContent).toContain('Text of page 2');
    expect(q('block-card')!.textContent).toContain('中文译文');
    expect(core.callsOf('get_page_translations')[0]).toEqual({ caseId: 'c1', pageId: 'p2', targetLang: 'zh' });
  });

  it('confirms a verification item of the page and shows the answered item', async () => {
    const item: PendingItem = {
      id: 'pv1',
      case_id: 'c1',
      doc_id: null,
      doc_title: null,
      page_id: null,
      seq_page_num: null,
      printed_page_label: null,
      overprint_num: null,
      image_rel_path: null,
      block_id: null,
      section_key: null,
      item_category: 'low_confidence',
      status: 'pending',
      prompt_message: '公式下标存疑',
      lawyer_note: null,
      verified_at: null,
      block_excerpt: null,
    };
    core.handlers.get_document_page = () => pageOf(2, { pending_verifications: [item] });
    core.handlers.update_pending_verification = (args) => ({ ...item, status: args.status, verified_at: '2026-01-01 00:00:00' });
    await render(props());
    await settle(() => expect(q('verification-item')).not.toBeNull());
    expect(q('verification-panel')!.textContent).toContain('本页待核对项 (1)');
    await act(async () => host.querySelector<HTMLElement>('[data-testid="verification-item"] button')!.click());
    await settle(() => expect(q('verification-item')!.dataset.status).toBe('confirmed'));
    expect(core.callsOf('update_pending_verification')).toEqual([{ id: 'pv1', status: 'confirmed', lawyerNote: null }]);
    expect(q('verification-item')!.querySelector('button')).toBeNull();
  });

  it('zooms with the buttons within the limits', async () => {
    await render(props());
    await settle(() => expect(q('zoom-in')).not.toBeNull());
    for (let i = 0; i < 20; i += 1) await act(async () => q('zoom-in')!.click());
    expect(q('zoom-value')!.textContent).toBe('500%');
    await act(async () => q('zoom-reset')!.click());
    expect(q('zoom-value')!.textContent).toBe('100%');
    for (let i = 0; i < 5; i += 1) await act(async () => q('zoom-out')!.click());
    expect(q('zoom-value')!.textContent).toBe('50%');
  });

  it('offers to show the original in the file manager only where something could show it', async () => {
    for (const canReveal of [false, true]) {
      forgetPlaces();
      core.handlers['browser:files|places'] = () => ({ documents: '/home/u/Documents', home: '/home/u', can_reveal: canReveal });
      await render(props());
      await settle(() => expect(q('open-original')).not.toBeNull());
      await settle(() => expect(q('reveal-original') !== null).toBe(canReveal));
      act(() => root.unmount());
      root = createRoot(host);
    }
  });

  it('lets each block take its writing direction from its own text', async () => {
    core.handlers.get_document_page = () => pageOf(1, { blocks: [block('b1', 'عنوان خرد'), block('b2', 'Plain words')] });
    await render(props({ pageNo: 1 }));
    await settle(() => expect(all('block-text')).toHaveLength(2));
    expect(all('block-text').map((el) => el.getAttribute('dir'))).toEqual(['auto', 'auto']);
  });
});
