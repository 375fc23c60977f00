import { describe, expect, it } from 'vitest';
import { makeTr } from './lang';
import type { ConceptNode, FlashcardItem, SynthesisClaim } from './studyCommands';
import {
  bibFileName,
  mergedNote,
  boxTerm,
  cardPageLabel,
  cardTypeLabel,
  claimPageLabel,
  claimSourceLine,
  clampPage,
  cleanDefinition,
  cleanSourceTitle,
  currentCard,
  deliverableFileName,
  edgePath,
  filterCards,
  initialStyle,
  citationVerdict,
  jumpPage,
  languageName,
  layoutDag,
  positionAfterRating,
  quoteFromSelection,
  relationStatusLabel,
  workingDocument,
} from './studyRules';

function node(id: string, extra: Partial<ConceptNode> = {}): ConceptNode {
  return { id, term: id, canonical_symbol: '', definition_md: '', difficulty_tier: 1, source_doc_id: null, source_doc_title: '', source_seq_page: null, source_printed_page: '', ...extra };
}

function card(id: string, level: number): FlashcardItem {
  return { id, case_id: 'c', doc_id: 'd', seq_page_num: 2, printed_page_label: '', deck_name: 'x', card_type: 'qa', front_md: id, back_md: '', feynman_analogy: '', mastery_level: level, next_review_at: null, created_at: null };
}

describe('concept graph layout', () => {
  it('splits a layer into columns of seven and top-aligns tall graphs', () => {
    const nodes = [...Array.from({ length: 5 }, (_, i) => node(`a${i}`, { dag_layer: 0 })), ...Array.from({ length: 9 }, (_, i) => node(`b${i}`, { dag_layer: 2 }))];
    const layout = layoutDag(nodes);
    expect(layout.columns).toBe(3);
    expect([layout.width, layout.height]).toEqual([668, 504]);
    expect(layout.positions.get('a0')).toEqual({ x: 98, y: 42 });
    expect(layout.positions.get('b0')).toEqual({ x: 294, y: 42 });
    expect(layout.positions.get('b6')).toEqual({ x: 294, y: 42 + 6 * 64 });
    expect(layout.positions.get('b7')).toEqual({ x: 490, y: 42 });
  });

  it('places tiers without layers in columns centred in a 240 px canvas', () => {
    const layout = layoutDag([node('p', { difficulty_tier: 1 }), node('c', { difficulty_tier: 2 }), node('f', { difficulty_tier: 3 })]);
    expect([layout.width, layout.height]).toEqual([668, 240]);
    expect([...layout.positions.values()]).toEqual([
      { x: 98, y: 120 },
      { x: 294, y: 120 },
      { x: 490, y: 120 },
    ]);
  });

  it('clamps layers to 0…5 and treats a missing tier as tier 1', () => {
    const layout = layoutDag([node('deep', { dag_layer: 9 }), node('none', { difficulty_tier: 0 })]);
    expect(layout.positions.get('none')?.x).toBe(98);
    expect(layout.positions.get('deep')?.x).toBe(294);
  });

  it('draws no edge to a concept outside the list', () => {
    const { positions } = layoutDag([node('a'), node('b', { dag_layer: 1 })]);
    expect(edgePath({ id: 'e', from_concept_id: 'a', to_concept_id: 'missing', relation_type: 'extends' }, positions)).toBeNull();
    expect(edgePath({ id: 'e', from_concept_id: 'a', to_concept_id: 'b', relation_type: 'extends' }, positions)).toBe('M 174 120 C 195 120, 195 120, 216 120');
  });

  it('cuts long terms to fifteen characters and an ellipsis', () => {
    expect(boxTerm('Scaled dot product')).toBe('Scaled dot prod…');
    expect(boxTerm('Sixteen chars ok')).toBe('Sixteen chars ok');
  });
});

describe('text cleaning for display', () => {
  it.each([
    ['Chapter 3 Attention ........ 97', 'Chapter 3 Attention'],
    ['第一章 导论……xii', '第一章 导论'],
    ['Intro ... and more  text', 'Intro and more text'],
    ['Plain title', 'Plain title'],
    [null, ''],
  ])('source title %j', (input, expected) => {
    expect(cleanSourceTitle(input)).toBe(expected);
  });

  it.each([
    ['定义：$E = mc^2', 'E = mc^2'],
    ['$x$ and $y', '$x$ and y'],
    ['A long sentence that runs past twenty-two characters $x', 'A long sentence that runs past twenty-two characters x'],
    ['，：  leading punctuation', 'leading punctuation'],
    ['   ', ''],
  ])('definition %j', (input, expected) => {
    expect(cleanDefinition(input)).toBe(expected);
  });
});

describe('page labels', () => {
  const claim = (printed: string, seq?: number) => ({ printed_page_ref: printed, seq_page_num: seq }) as SynthesisClaim;
  it.each([
    [claim('', 7), 'PDF p. 7'],
    [claim('PDF p. 3', 3), 'PDF p. 3'],
    [claim('12', 14), 'p. 12'],
    [claim(''), ''],
  ])('claim %#', (input, expected) => expect(claimPageLabel(input)).toBe(expected));

  it('builds the source line from author, year and page', () => {
    expect(claimSourceLine({ ...claim('', 7), first_author: '', doc_title: 'Attention Is All You Need', year: '2017' } as SynthesisClaim)).toBe('Attention  (2017) · PDF p. 7');
    expect(claimSourceLine({ ...claim('5'), first_author: 'Vaswani', doc_title: 'x', year: '' } as SynthesisClaim)).toBe('Vaswani · p. 5');
  });

  it('names jump targets in both forms', () => {
    expect(jumpPage({ source_printed_page: '', source_seq_page: 4 }, false)).toBe('p. 4');
    expect(jumpPage({ source_printed_page: 'PDF p. 4', source_seq_page: 4 }, false)).toBe('PDF p. 4');
    expect(jumpPage({ source_printed_page: '', source_seq_page: 4 }, true)).toBe('P4');
    expect(cardPageLabel({ printed_page_label: '', seq_page_num: 2 })).toBe('PDF p. 2');
    expect(cardPageLabel({ printed_page_label: 'xii', seq_page_num: 2 })).toBe('p. xii');
  });
});

describe('Feynman view', () => {
  it.each([
    ['0', 1],
    ['-3', 1],
    ['99', 12],
    ['', 1],
    ['abc', 1],
    ['5', 5],
  ])('page field %j gives %i of 12', (typed, expected) => expect(clampPage(typed, 12)).toBe(expected));

  it('rating the second of three to-learn cards moves past the end: the first is shown as card 1 of 2', () => {
    const cards = [card('a', 0), card('b', 0), card('c', 0)];
    const before = filterCards(cards, 0).length;
    const next = positionAfterRating(1, before);
    expect(next).toBe(2);
    const after = filterCards([card('a', 0), card('b', 2), card('c', 0)], 0);
    expect(currentCard(after, next)).toEqual({ card: after[0], index: 0 });
  });

  it('rating the last card with filter all moves to the first; one card stays at 0', () => {
    expect(positionAfterRating(2, 3)).toBe(0);
    expect(positionAfterRating(0, 1)).toBe(0);
    expect(currentCard([], 3)).toEqual({ card: null, index: 0 });
  });

  it('works on the selected document, else the first', () => {
    const docs = [{ doc_id: 'a', doc_title: 'A' }, { doc_id: 'b', doc_title: 'B' }];
    expect(workingDocument(docs, 'b')?.doc_id).toBe('b');
    expect(workingDocument(docs, 'zzz')?.doc_id).toBe('a');
    expect(workingDocument([], 'a')).toBeNull();
  });
});

describe('export names and quotes', () => {
  it('proposes the Part-given file names', () => {
    expect(deliverableFileName('Thesis', 'reading_notes', 'md')).toBe('Thesis_reading_notes.md');
    expect(bibFileName('Thesis')).toBe('Thesis_references.bib');
    expect(initialStyle('')).toBe('gbt7714');
    expect(initialStyle(undefined)).toBe('gbt7714');
    expect(initialStyle('apa7')).toBe('apa7');
  });

  it('takes a selection of at least two characters after trimming', () => {
    expect(quoteFromSelection('  x  ')).toBeNull();
    expect(quoteFromSelection('\n')).toBeNull();
    expect(quoteFromSelection(' 注意 ')).toBe('注意');
  });
});

describe('citation gate verdict', () => {
  it('never reads "passed" when nothing was verified', () => {
    const cases: [Parameters<typeof citationVerdict>[0], string][] = [
      [{ passed: true, status: 'passed', verified_citation_count: 2, error_count: 0 }, 'passed'],
      [{ passed: false, status: 'nothing_to_check', verified_citation_count: 0, error_count: 0 }, 'nothing_to_check'],
      [{ passed: false, status: 'blocked', verified_citation_count: 1, error_count: 1 }, 'blocked'],
      [{ passed: true, verified_citation_count: 0, error_count: 0 }, 'nothing_to_check'],
      [{ passed: false, verified_citation_count: 0, error_count: 3 }, 'blocked'],
      [{ passed: false, status: 'unchecked', verified_citation_count: 1, error_count: 0, unchecked_count: 2 }, 'unchecked'],
      // A reply that lists claims not checked never reads "passed", whatever else it says.
      [{ passed: true, verified_citation_count: 1, error_count: 0, unchecked_count: 1 }, 'unchecked'],
      [null, 'nothing_to_check'],
    ];
    for (const [result, verdict] of cases) expect(citationVerdict(result)).toBe(verdict);
  });
});

describe('flashcard kinds', () => {
  it('read in each language; an unknown kind shows as stored', () => {
    const cases = [
      { type: 'misconception', lang: 'zh', want: '常见误解' },
      { type: 'misconception', lang: 'en', want: 'Misconception' },
      { type: 'formula_derivation', lang: 'ja', want: '数式の導出' },
      { type: 'qa', lang: 'en', want: 'Q&A' },
      { type: 'cloze', lang: 'zh', want: '填空' },
      { type: 'something_new', lang: 'en', want: 'something_new' },
    ] as const;
    for (const c of cases) expect(cardTypeLabel(c.type, makeTr(c.lang))).toBe(c.want);
  });
});

describe('merged sources in a success line', () => {
  const merged = [{ doc_id: 'd1', title: 'Same', merged_doc_ids: ['d3'], merged_titles: ['Same copy'], reason: 'same_file' }];
  it.each([
    ['zh', '（其中 2 份文献是同一文件的副本，合为 1 条）'],
    ['en', ' (2 sources are copies of one file and share 1 entry)'],
    ['ja', '（うち 2 件は同じファイルの複製のため 1 件に統合）'],
  ] as const)('%s', (lang, want) => {
    expect(mergedNote(merged, makeTr(lang))).toBe(want);
  });
  it('says nothing when nothing was merged', () => {
    expect(mergedNote([], makeTr('en'))).toBe('');
    expect(mergedNote(undefined, makeTr('zh'))).toBe('');
  });
});

describe('teach-back measured by the local rules', () => {
  const statuses = ['kept', 'missing', 'order_changed', 'negation_changed', 'number_changed', 'reversed'];
  it.each(['zh', 'en', 'ja'] as const)('every status of a relation has its own words in %s', (lang) => {
    const tr = makeTr(lang);
    const words = statuses.map((s) => relationStatusLabel(s, tr));
    expect(new Set(words).size).toBe(statuses.length);
    for (const [i, w] of words.entries()) expect(w).not.toBe(statuses[i]);
    expect(relationStatusLabel('something_new', tr)).toBe('something_new');
  });

  it('names the languages the rules tell apart, and shows an unknown code as it is', () => {
    expect([languageName('ru', makeTr('zh')), languageName('ru', makeTr('en')), languageName('ru', makeTr('ja'))]).toEqual(['俄文', 'Russian', 'ロシア語']);
    expect(languageName('xx', makeTr('en'))).toBe('xx');
  });
});
