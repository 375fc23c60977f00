import { describe, expect, it } from 'vitest';
import { splitTranscriptText } from './uncertaintyMarkers';

const show = (text: string, stored: string[] | null) =>
  splitTranscriptText(text, stored)
    .map((p) => (p.kind === 'marker' ? `<${p.text}>` : p.kind === 'term' ? `[${p.text}]` : p.text))
    .join('');

describe('splitTranscriptText', () => {
  it.each([
    ['字[无法辨认]字', null, '字<[无法辨认]>字'],
    ['字[部分无法辨认：墨迹]字', null, '字<[部分无法辨认：墨迹]>字'],
    ['[无法辨认的字]', null, '[无法辨认的字]'],
    ['a（存疑：或为乙）b(存疑)c', null, 'a<（存疑：或为乙）>b<(存疑)>c'],
    ['[模糊]x[判読不能]y[一部判読不能 2字]z[ILLEGIBLE word]', null, '<[模糊]>x<[判読不能]>y<[一部判読不能 2字]>z<[ILLEGIBLE word]>'],
    // The stored texts the core matched, placed as they are stored, each where it stands.
    ['Apache License\nVersion 2.0, January 2004', ['Version 2.0, January'], 'Apache License\n[Version 2.0, January] 2004'],
    // A rendered line breaks where the stored block has a space: any white space stands for it.
    ['Apache License Version\n2.0, January 2004', ['Version 2.0, January'], 'Apache License [Version\n2.0, January] 2004'],
    ['合同约定的违约金过高，违约金应予调减', ['违约金', '合同'], '[合同]约定的[违约金]过高，[违约金]应予调减'],
    ['term [模糊] Term', ['Term'], 'term <[模糊]> [Term]'],
    ['dot.star a.*b', ['a.*b'], 'dot.star [a.*b]'],
    // Nothing of its own: a stored text not found as stored is not marked (no case folding here).
    ['version 2.0', ['Version 2.0'], 'version 2.0'],
    ['nothing here', [], 'nothing here'],
  ])('%j / %j', (text, stored, want) => {
    expect(show(text, stored)).toBe(want);
  });
});
