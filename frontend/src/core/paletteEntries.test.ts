import { describe, expect, it } from 'vitest';
import { nameMatchesOf } from './nameMatches';
import { moveSelection, paletteDocumentTexts, paletteEntries, type PaletteDocument, type PaletteInput } from './paletteEntries';
import { VIEW_IDS, type ViewId } from './viewCatalog';

const docs: PaletteDocument[] = Array.from({ length: 7 }, (_, i) => ({
  doc_id: `d${i}`,
  doc_title: i === 2 ? 'Dark Matter Survey' : `Paper ${i}`,
  doc_type: i === 3 ? 'thesis' : 'article',
  file_name: i === 1 ? 'paper-1.pdf' : `Paper ${i}`,
  page_count: 10 + i,
  page_start: i === 4 ? null : 3,
}));

/** The core's matches of the documents' texts, as a stand-in gives them here: each word found in
 *  a text that holds it in any letter case (the core's own fold is tested with the core). */
function coreAnswer(query: string, documents: readonly PaletteDocument[], lang: PaletteInput['lang']) {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const texts = documents.flatMap((d) => paletteDocumentTexts(d, lang));
  return nameMatchesOf(query.trim(), texts, { words: words.length, texts: texts.map((t) => ({ found: words.map((w) => t.toLowerCase().includes(w)), ranges: [] })) });
}

function input(over: Partial<PaletteInput> = {}): PaletteInput {
  const query = over.query ?? '';
  const documents = over.documents ?? docs;
  return {
    nameMatches: query.trim() ? coreAnswer(query, documents, over.lang ?? 'en') : null,
    query: '',
    scope: 'all',
    lang: 'en',
    caseId: 'case_1',
    documents: docs,
    hits: [],
    theme: 'light',
    serifProse: false,
    availableViews: new Set<ViewId>(VIEW_IDS),
    chatAvailable: true,
    ...over,
  };
}

const keys = (over: Partial<PaletteInput> = {}) => paletteEntries(input(over)).map((e) => e.key);

describe('palette entries', () => {
  it('lists five documents, eight views, two languages, theme, serif and chat for an empty query', () => {
    const list = keys();
    expect(list).toHaveLength(18);
    expect(list.slice(0, 5)).toEqual(['doc_d0', 'doc_d1', 'doc_d2', 'doc_d3', 'doc_d4']);
    expect(list.slice(5, 13)).toEqual(VIEW_IDS.map((id) => `view_${id}`));
    expect(list.slice(13)).toEqual(['act_lang_zh', 'act_lang_ja', 'act_theme', 'act_serif', 'act_chat']);
  });

  it('lists nothing in scope content with an empty query, every document in scope filename', () => {
    expect(keys({ scope: 'content' })).toEqual([]);
    expect(keys({ scope: 'filename' })).toEqual(docs.map((d) => `doc_${d.doc_id}`));
  });

  it('matches "dark" to the theme action and matching documents only, in any letter case', () => {
    expect(keys({ query: 'dark' })).toEqual(['doc_d2', 'act_theme']);
    expect(keys({ query: 'Dark' })).toEqual(['doc_d2', 'act_theme']);
  });

  it('tests keyword texts as one piece: a run across two words matches, two words never do', () => {
    expect(keys({ query: 'glish中', documents: [] })).toEqual(['act_lang_zh', 'act_lang_ja']);
    expect(keys({ query: 'langue', documents: [] })).toEqual([]);
    expect(keys({ query: 'dark light' })).toEqual([]);
  });

  it('filters views by name or short name', () => {
    expect(keys({ query: 'redact', documents: [] })).toEqual(['view_redaction']);
    expect(keys({ query: 'TIMELINE', documents: [] })).toEqual(['view_timeline']);
  });

  it('offers only the views and chat that exist', () => {
    const list = keys({ availableViews: new Set<ViewId>(['reader']), chatAvailable: false, documents: [] });
    expect(list).toEqual(['view_reader', 'act_lang_zh', 'act_lang_ja', 'act_theme', 'act_serif']);
  });

  it('offers the other two languages in their order, whatever the current one', () => {
    expect(keys({ lang: 'zh', documents: [], availableViews: new Set() }).slice(0, 2)).toEqual(['act_lang_en', 'act_lang_ja']);
    expect(keys({ lang: 'ja', documents: [], availableViews: new Set() }).slice(0, 2)).toEqual(['act_lang_zh', 'act_lang_en']);
  });

  it('titles theme and serif actions by the current state', () => {
    const dark = paletteEntries(input({ theme: 'dark', serifProse: true, lang: 'zh' }));
    expect(dark.find((e) => e.key === 'act_theme')?.title).toBe('切换为留白纯墨（浅色模式）');
    expect(dark.find((e) => e.key === 'act_serif')?.title).toBe('正文切换为无衬线黑体');
    expect(dark.find((e) => e.key === 'act_lang_en')?.title).toBe('切换界面语言为 English');
  });

  it('describes documents with pages and a differing file name, opening at page_start or 1', () => {
    const list = paletteEntries(input({ scope: 'filename' }));
    expect(list[0].subtitle).toBe('10 p.');
    expect(list[1].subtitle).toBe('11 p. · paper-1.pdf');
    expect(list[0].action).toEqual({ type: 'doc', docId: 'd0', page: 3 });
    expect(list[4].action).toEqual({ type: 'doc', docId: 'd4', page: 1 });
  });

  it('matches a document by its type label', () => {
    expect(keys({ query: 'thesis', scope: 'filename' })).toEqual(['doc_d3']);
  });

  it('lists content hits after documents, badged by match source', () => {
    const hits = [
      { block_id: 'b1', doc_id: 'd1', doc_title: 'Paper 1', seq_page_num: 4, snippet: 'x', match_source: 'semantic' },
      { block_id: 'b2', doc_title: null, snippet: 'y', match_source: 'fts' },
    ];
    const list = paletteEntries(input({ query: 'paper', scope: 'content', hits }));
    expect(list.map((e) => [e.key, e.title, e.badge])).toEqual([
      ['hit_b1', 'Paper 1 · P4', 'Semantic'],
      ['hit_b2', 'Literature · P1', 'Content'],
    ]);
    expect(keys({ query: 'paper', scope: 'content', hits, caseId: null })).toEqual([]);
  });
});

describe('moving the selection', () => {
  it.each([
    [0, 5, -1, 4],
    [4, 5, 1, 0],
    [2, 5, 1, 3],
    [0, 0, 1, 0],
    [0, 0, -1, 0],
  ] as const)('from %i of %i by %i gives %i', (current, count, step, want) => {
    expect(moveSelection(current, count, step)).toBe(want);
  });
});
