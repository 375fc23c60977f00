import { describe, expect, it } from 'vitest';
import { containsTerm, explainFormulaPrompt, formulaSourceNote, highlightWords, splitTranscriptText } from './transcriptText';

const show = (text: string, term: string | null) =>
  splitTranscriptText(text, term)
    .map((p) => (p.kind === 'marker' ? `<${p.text}>` : p.kind === 'term' ? `[${p.text}]` : p.text))
    .join('');

describe('splitTranscriptText', () => {
  it.each([
    ['字[无法辨认]字', null, '字<[无法辨认]>字'],
    ['字[部分无法辨认：墨迹]字', null, '字<[部分无法辨认：墨迹]>字'],
    ['[无法辨认的字]', null, '[无法辨认的字]'],
    ['a（存疑：或为乙）b(存疑)c', null, 'a<（存疑：或为乙）>b<(存疑)>c'],
    ['[模糊]x[判読不能]y[一部判読不能 2字]z[ILLEGIBLE word]', null, '<[模糊]>x<[判読不能]>y<[一部判読不能 2字]>z<[ILLEGIBLE word]>'],
    ['solve a+b and A+B', 'a+b', 'solve [a+b] and [A+B]'],
    ['term [模糊] Term', ' term ', '[term] <[模糊]> [Term]'],
    ['nothing here', '  ', 'nothing here'],
    // Every word of a query of several words is marked, wherever it stands.
    ['合同约定的违约金过高，违约金应予调减', '违约金 合同', '[合同]约定的[违约金]过高，[违约金]应予调减'],
    ['合同约定违约金', '违约金\u3000合同', '[合同]约定[违约金]'],
    ['the loan agreement sets the rate', '"loan agreement" rate', 'the [loan agreement] sets the [rate]'],
    ['a contract and a contractor', 'contract contractor', 'a [contract] and a [contractor]'],
    ['dot.star a.*b', 'a.*b', 'dot.star [a.*b]'],
    ['by the key dimension, the key and its dimension', 'key dimension', 'by the [key dimension], the [key] and its [dimension]'],
  ])('%s / %j', (text, term, want) => {
    expect(show(text, term)).toBe(want);
  });
});

describe('highlightWords', () => {
  it.each([
    ['  违约金  合同 ', ['违约金', '合同']],
    ['"loan agreement" rate', ['loan agreement', 'rate']],
    ["word 'a \"quoted\" b'", ['word', 'a "quoted" b']],
    ['"open group', ['open group']],
    ['" "  \'\'', []],
    [null, []],
  ])('%j', (term, want) => {
    expect(highlightWords(term)).toEqual(want);
  });
});

describe('containsTerm', () => {
  it('finds any word of a query of several words', () => {
    expect(containsTerm('本合同自签字之日起生效', '违约金 合同')).toBe(true);
    expect(containsTerm('本协议自签字之日起生效', '违约金 合同')).toBe(false);
  });

  it('ignores case and blank terms', () => {
    expect(containsTerm('Attention Is All', 'attention')).toBe(true);
    expect(containsTerm('Attention', '  ')).toBe(false);
    expect(containsTerm(null, 'x')).toBe(false);
  });
});

describe('math card prompt', () => {
  it('notes only the parts present', () => {
    expect(formulaSourceNote({ docTitle: 'Notes', seqPageNo: 4 })).toBe('（出处：《Notes》 · PDF 物理页 P4）');
    expect(formulaSourceNote({ docTitle: 'Notes', printedPageLabel: 'xii', seqPageNo: 4 })).toBe('（出处：《Notes》 · 原书印制页 xii · PDF 物理页 P4）');
    expect(formulaSourceNote({})).toBe('');
  });

  it('builds the prompt in the interface language', () => {
    const source = { docTitle: 'Notes', seqPageNo: 4 };
    expect(explainFormulaPrompt('E=mc^2', source, 'zh')).toBe(
      '请用费曼第一性原理直觉法，为我深入浅出地解释以下公式（出处：《Notes》 · PDF 物理页 P4）：\n\n$$\nE=mc^2\n$$\n\n请按三步展开：① 一句话生活/物理直觉类比（它到底在衡量或变换什么）；② 逐项拆解每个符号、上下标与约束条件的含义及推导成立前提；③ 初学者最容易踩的 1 个理解误区。',
    );
    expect(explainFormulaPrompt('x', {}, 'en')).toBe(
      'Using the Feynman first-principles method, explain this equation:\n\n$$\nx\n$$\n\nCover: (1) Plain-language intuition & what it computes; (2) Symbol-by-symbol breakdown & assumptions; (3) One common misconception.',
    );
    expect(explainFormulaPrompt('x', source, 'ja').startsWith('ファインマン流の第一原理アプローチで、以下の数式（出処')).toBe(false);
    expect(explainFormulaPrompt('x', source, 'ja')).toContain('以下の数式（出处：《Notes》 · PDF 物理页 P4）を分かりやすく解説してください：');
  });
});
