// @vitest-environment happy-dom
import { searchChannel } from '../../core/clientId';
import { CoreError } from '../../core/coreError';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, EVENT_DATA_MUTATED, EVENT_FOCUS_EVIDENCE, on } from '../../core/eventBus';
import type { SearchHit, SearchResponse } from '../../core/pageTypes';
import { SIDEBAR_SEARCH_SCOPE_KEY } from '../../core/storageKeys';
import type { DocumentItem } from '../../core/generated/types';
import { documentItem } from '../../testSupport/documentItem';
import { installFakeCore, quietActWarnings, settle, type FakeCore } from '../../test/fakeCore';
import { LiteratureSidebar, type LiteratureSidebarProps } from './LiteratureSidebar';
import { SEARCH_PAUSE_MS } from './useContentSearch';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// Debounce timers and replies of the fake core land between polls; React's note that they came
// outside act() says nothing about the behaviour under test.
quietActWarnings();
// Whole views with lazily loaded parts: slow to transform on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

const docs: DocumentItem[] = [
  documentItem({ doc_id: 'd1', doc_title: 'Attention Models', doc_type: 'article', file_name: 'attn.pdf', file_rel_path: 'lib/ml/attn.pdf', page_count: 12, page_start: 1, pending_count: 0 }),
  documentItem({ doc_id: 'd2', doc_title: '因果识别方法', doc_type: 'book', file_name: 'scan_0042.pdf', file_rel_path: 'lib/econ/scan_0042.pdf', page_count: 30, page_start: null, pending_count: 2, low_confidence_pending_count: 1 }),
];

function hit(over: Partial<SearchHit>): SearchHit {
  return {
    block_id: 'b1',
    doc_id: 'd1',
    doc_title: 'Attention Models',
    doc_type: 'article',
    seq_page_num: 4,
    printed_page_label: 'iv',
    overprint_num: null,
    image_rel_path: null,
    section_key: 'verbatim_text',
    block_type: 'paragraph',
    bm25_score: -1.2,
    semantic_score: null,
    match_source: 'lexical',
    bbox: { x1: 0.1, y1: 0.2, x2: 0.5, y2: 0.3 },
    snippet: 'scaled dot-product attention',
    match_ranges: [],
    match_texts: [],
    snippet_ranges: [],
    ...over,
  };
}

function reply(hits: SearchHit[], mode = 'fts5_trigram'): SearchResponse {
  return { case_id: 'c1', query: 'q', effective_mode: mode, total_hits: hits.length, hits };
}

/** The core's matches of the title filter, as the fake answers them: one word, held by the texts
 *  named here (with the stretches given), by no other. */
let namesHeld: Record<string, { start: number; end: number }[]> = {};
function namesAnswer(args: { texts: string[] }) {
  return { words: 1, texts: args.texts.map((t) => (namesHeld[t] ? { found: [true], ranges: namesHeld[t] } : { found: [false], ranges: [] })) };
}

let host: HTMLElement;
let root: Root;
let core: FakeCore;
const store = new Map<string, string>();

beforeEach(() => {
  namesHeld = {};
  store.clear();
  vi.stubGlobal('localStorage', { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) });
  core = installFakeCore({
    get_embedding_status: () => ({ case_id: 'c1', active_model: null, dimensions: 0, indexed_blocks: 0, total_blocks: 5 }),
    search_evidence: () => reply([hit({})]),
    match_texts: (args) => namesAnswer(args as { texts: string[] }),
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

async function render(over: Partial<LiteratureSidebarProps> = {}) {
  const props: LiteratureSidebarProps = {
    caseId: 'c1',
    documents: docs,
    activeDocId: null,
    onSelectDoc: vi.fn(),
    onRetranscribeDoc: vi.fn(),
    onDocDeleted: vi.fn(),
    ...over,
  };
  await act(async () => root.render(<LiteratureSidebar {...props} />));
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return props;
}

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => Array.from(host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`));

function type(text: string) {
  const input = q('sidebar-search') as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function click(el: HTMLElement | null) {
  act(() => el!.click());
}

describe('title filter', () => {
  it('narrows the list by the core\'s matches of the titles and marks the stretches it names', async () => {
    namesHeld = { 'Attention Models': [{ start: 0, end: 5 }] };
    await render();
    expect(all('doc-row')).toHaveLength(2);
    type('ＡＴＴＥＮ');
    await settle(() => expect(all('doc-row').map((r) => r.dataset.docId)).toEqual(['d1']));
    expect(q('filter-count')!.textContent).toBe('命中 1/2 篇');
    expect(host.querySelector('mark')!.textContent).toBe('Atten');
    // The names are matched by the core's fold (match_texts), not by a search of the blocks.
    const asked = core.callsOf('match_texts').at(-1) as { query: string; texts: string[] };
    expect(asked.query).toBe('ＡＴＴＥＮ');
    expect(asked.texts).toEqual(expect.arrayContaining(['Attention Models', 'attn.pdf', 'lib/ml/attn.pdf', '因果识别方法', 'scan_0042.pdf']));
    expect(core.callsOf('search_evidence')).toHaveLength(0);
  });

  it('shows the file name of a file-name-only match', async () => {
    namesHeld = { 'scan_0042.pdf': [{ start: 5, end: 9 }], 'lib/econ/scan_0042.pdf': [{ start: 14, end: 18 }] };
    await render();
    type('0042');
    await settle(() => expect(all('doc-row')).toHaveLength(1));
    const row = all('doc-row')[0];
    expect(row.dataset.docId).toBe('d2');
    expect(row.textContent).toContain('scan_0042.pdf');
  });

  it('opens page 1 for a document without a start page', async () => {
    const props = await render();
    click(all('doc-row')[1].querySelector('button'));
    expect(props.onSelectDoc).toHaveBeenCalledWith('d2', 1);
  });

  it('disables the field without a project and reads an unknown stored scope as titles', async () => {
    store.set(SIDEBAR_SEARCH_SCOPE_KEY, 'everything');
    await render({ caseId: null, documents: [] });
    expect((q('sidebar-search') as HTMLInputElement).disabled).toBe(true);
    expect(q('scope-filename')!.getAttribute('aria-selected')).toBe('true');
    expect(core.callsOf('get_embedding_status')).toHaveLength(0);
  });
});

describe('content search', () => {
  it('searches 180 ms after typing, for the first window of hits, and opens a hit on its page and box', async () => {
    await render();
    click(q('scope-content'));
    expect(store.get(SIDEBAR_SEARCH_SCOPE_KEY)).toBe('content');
    const focus = vi.fn();
    const off = on(EVENT_FOCUS_EVIDENCE, focus);
    type('attention');
    expect(core.callsOf('search_evidence')).toHaveLength(0);
    await settle(() => expect(all('hit-card')).toHaveLength(1));
    expect(core.callsOf('search_evidence')).toEqual([{ caseId: 'c1', query: 'attention', mode: 'hybrid', docId: null, sectionKey: null, limit: 200, offset: 0, channel: searchChannel('sidebar') }]);
    // The channel names this page among the core's clients, so another tab's search never supersedes it.
    expect(searchChannel('sidebar')).toMatch(/^.+:sidebar$/);
    expect(q('hit-mode')!.textContent).toBe('全文');
    click(q('hit-card'));
    expect(focus).toHaveBeenCalledWith({ caseId: 'c1', docId: 'd1', pageNo: 4, highlightTerm: 'attention', marks: { blockId: 'b1', texts: [] }, bbox: { x1: 0.1, y1: 0.2, x2: 0.5, y2: 0.3 } });
    off();
  });

  it('a hit without a page shows P? and opens nothing', async () => {
    core.handlers.search_evidence = () => reply([hit({ seq_page_num: null, match_source: 'semantic', semantic_score: 0.4567 })], 'semantic_vector');
    await render();
    click(q('scope-content'));
    click(q('mode-semantic'));
    const focus = vi.fn();
    const off = on(EVENT_FOCUS_EVIDENCE, focus);
    type('meaning');
    await settle(() => expect(all('hit-card')).toHaveLength(1));
    expect(q('hit-page')!.textContent).toBe('P?');
    expect(q('hit-badge')!.textContent).toBe('语义 46%');
    expect(q('hit-mode')!.textContent).toBe('本地语义');
    click(q('hit-card'));
    expect(focus).not.toHaveBeenCalled();
    off();
  });

  it('only the latest query is shown', async () => {
    let release: (value: SearchResponse) => void = () => {};
    core.handlers.search_evidence = (args) =>
      args.query === 'slow' ? new Promise<SearchResponse>((resolve) => (release = resolve)) : reply([hit({ block_id: 'fast', snippet: 'fast' })]);
    await render();
    click(q('scope-content'));
    type('slow');
    await settle(() => expect(core.callsOf('search_evidence')).toHaveLength(1));
    type('fast');
    await settle(() => expect(all('hit-card')).toHaveLength(1));
    await act(async () => release(reply([hit({ block_id: 'late', snippet: 'late' })])));
    expect(all('hit-card').map((c) => c.dataset.blockId)).toEqual(['fast']);
  });

  it('shows a failed search where the list is and offers the title matches when nothing is found', async () => {
    namesHeld = { 'Attention Models': [{ start: 0, end: 8 }] };
    core.handlers.search_evidence = () => {
      throw 'no such table: blocks_fts';
    };
    await render();
    click(q('scope-content'));
    type('Attention');
    await settle(() => expect(q('search-error')!.textContent).toBe('no such table: blocks_fts'));
    core.handlers.search_evidence = () => reply([]);
    type('Attentio');
    await settle(() => expect(q('no-hits')).not.toBeNull());
    expect(q('search-error')).toBeNull();
    click(q('no-hits')!.querySelector('button'));
    expect(q('scope-filename')!.getAttribute('aria-selected')).toBe('true');
    expect(all('doc-row').map((r) => r.dataset.docId)).toEqual(['d1']);
  });

  it('builds the vectors, then shows the new status and searches again', async () => {
    let indexed = 0;
    core.handlers.get_embedding_status = () => ({ case_id: 'c1', active_model: 'local-legal-tfidf-256', dimensions: 256, indexed_blocks: indexed, total_blocks: 5 });
    core.handlers.rebuild_case_embeddings = () => {
      indexed = 5;
      return { case_id: 'c1' };
    };
    await render();
    click(q('scope-content'));
    type('attention');
    await settle(() => expect(core.callsOf('search_evidence')).toHaveLength(1));
    await settle(() => expect(q('build-index')).not.toBeNull());
    await act(async () => q('build-index')!.click());
    await settle(() => expect(q('vectors-ready')).not.toBeNull());
    expect(q('vectors-ready')!.title).toBe('本地向量已就绪（内置本地模型 · 5 块）');
    expect(core.callsOf('rebuild_case_embeddings')).toEqual([{ req: { case_id: 'c1', provider: 'local_builtin' } }]);
    await settle(() => expect(core.callsOf('search_evidence')).toHaveLength(2));
  });

  it('shows the hits of a build that ends before the pause after typing is over', async () => {
    let indexed = 0;
    core.handlers.get_embedding_status = () => ({ case_id: 'c1', active_model: 'local-legal-tfidf-256', dimensions: 256, indexed_blocks: indexed, total_blocks: 5 });
    core.handlers.rebuild_case_embeddings = () => {
      indexed = 5;
      return { case_id: 'c1' };
    };
    core.handlers.search_evidence = () => reply([hit({})], indexed ? 'hybrid_rrf' : 'fts5_trigram');
    await render();
    click(q('scope-content'));
    type('attention');
    // The build and its search are done well inside the pause the typed query waits for.
    await act(async () => q('build-index')!.click());
    await settle(() => expect(q('hit-mode')?.dataset.mode).toBe('hybrid_rrf'));
    await act(() => new Promise((r) => setTimeout(r, SEARCH_PAUSE_MS * 2)));
    expect(all('hit-card')).toHaveLength(1);
    expect(host.textContent).not.toContain('检索中');
    expect(core.callsOf('search_evidence')).toHaveLength(1);
  });

  it('draws a window of a large result, counts them all, and shows more on request', async () => {
    const total = 450;
    core.handlers.search_evidence = (args) => {
      const offset = Number(args.offset);
      const hits = Array.from({ length: Math.max(0, Math.min(200, total - offset)) }, (_, i) => hit({ block_id: `b${offset + i}` }));
      return { ...reply(hits), total_matches: total, offset };
    };
    await render();
    click(q('scope-content'));
    type('借款');
    await settle(() => expect(all('hit-card')).toHaveLength(200));
    expect(q('hit-total')!.textContent).toBe('450');
    expect(q('show-more-hits')!.textContent).toBe('显示更多（已显示 200 / 450）');
    click(q('show-more-hits'));
    await settle(() => expect(all('hit-card')).toHaveLength(400));
    click(q('show-more-hits'));
    await settle(() => expect(all('hit-card')).toHaveLength(450));
    expect(q('show-more-hits')).toBeNull();
    expect(q('hit-total')!.textContent).toBe('450');
    expect(core.callsOf('search_evidence').map((c) => c.offset)).toEqual([0, 200, 400]);
    expect(all('hit-card').map((c) => c.dataset.blockId).slice(198, 202)).toEqual(['b198', 'b199', 'b200', 'b201']);
  });

  it('says the index is out of date after an edit and offers to update it', async () => {
    let stale = 0;
    core.handlers.get_embedding_status = () => ({ case_id: 'c1', active_model: 'local-legal-tfidf-256', dimensions: 256, indexed_blocks: 5, total_blocks: 5, stale_blocks: stale });
    core.handlers.rebuild_case_embeddings = () => {
      stale = 0;
      return { case_id: 'c1' };
    };
    await render();
    click(q('scope-content'));
    type('attention');
    await settle(() => expect(q('vectors-ready')).not.toBeNull());
    stale = 2;
    await act(async () => emit(EVENT_DATA_MUTATED, { caseId: 'c1' }));
    await settle(() => expect(q('index-stale')!.textContent).toBe('● 索引已过期（2 块）'));
    expect(q('build-index')!.textContent).toBe('更新索引');
    expect(q('index-stale')!.title).toBe('有 2 个切片在建立索引后被修改，语义搜索仍按旧文字匹配它们，请更新索引。');
    await act(async () => q('build-index')!.click());
    await settle(() => expect(q('vectors-ready')).not.toBeNull());
    expect(q('index-stale')).toBeNull();
  });

  it('a meaning search without an index says to build it', async () => {
    core.handlers.search_evidence = () => reply([], 'semantic_unindexed');
    await render();
    click(q('scope-content'));
    click(q('mode-semantic'));
    type('因果');
    await settle(() => expect(q('no-index')).not.toBeNull());
    expect(q('no-index')!.textContent).toContain('还没有建立语义索引');
    // The index line above already offers the build; the message does not repeat the button.
    expect(q('build-index')).not.toBeNull();
    expect(q('build-index-empty')).toBeNull();
    expect(q('hit-mode')!.textContent).toBe('本地语义');
  });

  it('a failed build shows the notice', async () => {
    core.handlers.rebuild_case_embeddings = () => {
      throw '语义索引构建失败: boom';
    };
    await render();
    click(q('scope-content'));
    type('x');
    await settle(() => expect(q('build-index')).not.toBeNull());
    await act(async () => q('build-index')!.click());
    await settle(() => expect(q('sidebar-notice')!.textContent).toBe('构建语义索引失败：语义索引构建失败: boom'));
  });
});

describe('list changes', () => {
  it('a new document count clears the query', async () => {
    const props = await render();
    type('Atten');
    await act(async () => root.render(<LiteratureSidebar {...props} documents={[...docs, documentItem({ doc_id: 'd3', doc_title: 'New', page_count: 1 })]} />));
    expect((q('sidebar-search') as HTMLInputElement).value).toBe('');
    expect(all('doc-row')).toHaveLength(3);
  });

  it('a document without a file path is not sent to transcription again', async () => {
    const props = await render({ documents: [documentItem({ doc_id: 'd9', doc_title: 'Loose', page_count: 1 })] });
    act(() => host.querySelector<HTMLElement>('[aria-label="重新解析此文献文件"]')!.click());
    expect(q('sidebar-notice')!.textContent).toContain('《Loose》未关联原始文件路径');
    expect(props.onRetranscribeDoc).not.toHaveBeenCalled();
  });
});

describe('editing a document', () => {
  const dialog = () => document.querySelector<HTMLElement>('[data-testid="doc-metadata-dialog"]');
  const inDialog = (text: string) => Array.from(dialog()!.querySelectorAll<HTMLButtonElement>('button')).find((b) => b.textContent === text)!;

  async function openAndSave(props: LiteratureSidebarProps) {
    click(host.querySelectorAll<HTMLElement>('[aria-label="重命名 / 修改文献类别"]')[0]);
    await settle(() => expect(dialog()).not.toBeNull());
    act(() => inDialog('保存').closest('form')!.requestSubmit());
    await settle(() => expect(core.callsOf('update_document')).toHaveLength(1));
    return props;
  }

  it('a document deleted meanwhile: the dialog says so, cannot save, and the list is read again without it', async () => {
    core.handlers.update_document = (args) => {
      throw new CoreError(`文献不存在: ${String(args.docId ?? args.doc_id)}`, 'documents.not_found', { doc_id: String(args.docId ?? args.doc_id) });
    };
    const mutated: unknown[] = [];
    const off = on(EVENT_DATA_MUTATED, (payload) => void mutated.push(payload));
    try {
      const props = await openAndSave(await render());
      await settle(() => expect(dialog()!.querySelector('[data-testid="doc-metadata-error"]')).not.toBeNull());
      const error = dialog()!.querySelector<HTMLElement>('[data-testid="doc-metadata-error"]')!;
      expect(error.getAttribute('role')).toBe('alert');
      const line = (id: string) => error.querySelector(`[data-testid="${id}"]`)?.textContent;
      expect([line('error-head'), line('error-detail')]).toEqual(['更新失败：这份文献已不存在（可能已被删除）', '详情：文献不存在: d1']);
      expect(inDialog('保存').disabled).toBe(true);
      expect(props.onDocDeleted).toHaveBeenCalledWith('d1');
      expect(mutated).toEqual([{ caseId: 'c1' }]);
      // The list drops it when read again; the dialog stays until the user closes it.
      await act(async () => root.render(<LiteratureSidebar {...props} documents={docs.slice(1)} />));
      expect(all('doc-row')).toHaveLength(1);
      expect(dialog()).not.toBeNull();
      click(inDialog('关闭'));
      await settle(() => expect(dialog()).toBeNull());
      expect(core.callsOf('update_document')).toHaveLength(1);
    } finally {
      off();
    }
  });

  it('another failure stays in the dialog, which can save again, and the list is left as it was', async () => {
    let fail = true;
    core.handlers.update_document = () => {
      if (fail) throw new CoreError('database is locked', 'db.busy', { detail: 'database is locked' });
      return docs[0];
    };
    const props = await openAndSave(await render());
    await settle(() => expect(dialog()!.querySelector('[data-testid="doc-metadata-error"]')).not.toBeNull());
    expect(dialog()!.querySelector('[data-testid="doc-metadata-error"]')!.textContent).toMatch(/^更新失败：/);
    expect(q('sidebar-notice')).toBeNull();
    expect(props.onDocDeleted).not.toHaveBeenCalled();
    fail = false;
    act(() => inDialog('保存').closest('form')!.requestSubmit());
    await settle(() => expect(dialog()).toBeNull());
    expect(core.callsOf('update_document')).toHaveLength(2);
  });
});
