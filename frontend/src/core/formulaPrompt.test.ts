import { describe, expect, it } from 'vitest';
import { explainFormulaPrompt, formulaSourceNote } from './formulaPrompt';

describe('math card prompt', () => {
  it('notes only the parts present, in the interface language', () => {
    expect(formulaSourceNote({ docTitle: 'Notes', seqPageNo: 4 }, 'zh')).toBe('（出处：《Notes》 · PDF 物理页 P4）');
    expect(formulaSourceNote({ docTitle: 'Notes', printedPageLabel: 'xii', seqPageNo: 4 }, 'zh')).toBe('（出处：《Notes》 · 原书印制页 xii · PDF 物理页 P4）');
    expect(formulaSourceNote({ docTitle: 'Notes', printedPageLabel: 'xii', seqPageNo: 4 }, 'en')).toBe(' (source: “Notes” · printed page xii · PDF page 4)');
    expect(formulaSourceNote({ docTitle: 'Notes', seqPageNo: 4 }, 'ja')).toBe('（出典：《Notes》 · PDF 4 ページ）');
    for (const lang of ['zh', 'en', 'ja'] as const) expect(formulaSourceNote({}, lang)).toBe('');
  });

  it('builds the prompt in the interface language, its source note too', () => {
    const source = { docTitle: 'Notes', seqPageNo: 4 };
    expect(explainFormulaPrompt('E=mc^2', source, 'zh')).toBe(
      '请用费曼第一性原理直觉法，为我深入浅出地解释以下公式（出处：《Notes》 · PDF 物理页 P4）：\n\n$$\nE=mc^2\n$$\n\n请按三步展开：① 一句话生活/物理直觉类比（它到底在衡量或变换什么）；② 逐项拆解每个符号、上下标与约束条件的含义及推导成立前提；③ 初学者最容易踩的 1 个理解误区。',
    );
    expect(explainFormulaPrompt('x', {}, 'en')).toBe(
      'Using the Feynman first-principles method, explain this equation:\n\n$$\nx\n$$\n\nCover: (1) Plain-language intuition & what it computes; (2) Symbol-by-symbol breakdown & assumptions; (3) One common misconception.',
    );
    expect(explainFormulaPrompt('x', source, 'en')).toContain('explain this equation (source: “Notes” · PDF page 4):');
    expect(explainFormulaPrompt('x', source, 'ja')).toContain('以下の数式（出典：《Notes》 · PDF 4 ページ）を分かりやすく解説してください：');
    expect(explainFormulaPrompt('x', source, 'ja')).not.toMatch(/出处|物理页/);
  });
});
