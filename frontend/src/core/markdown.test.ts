import { describe, expect, it } from 'vitest';
import { isMathElement, normalizeMath } from './markdown';

describe('math normaliser', () => {
  const cases: [string, string, string][] = [
    ['plain text passes untouched', 'a\n```\n\\frac\n```', 'a\n```\n\\frac\n```'],
    ['one-line \\[ \\] becomes a $$ block', 'x\n\\[ a+b \\]\ny', 'x\n$$\na+b\n$$\ny'],
    ['\\[ and \\] on lines of their own', '\\[\na+b\n  \\]', '$$\na+b\n$$'],
    ['one-line $$ $$ becomes a block', '  $$ x^2 $$ ', '$$\nx^2\n$$'],
    ['two $$ formulas on one line stay', '$$a$$ $$b$$', '$$a$$ $$b$$'],
    ['inline \\( \\) becomes $', 'so \\( x \\) and \\(y\\)', 'so $x$ and $y$'],
    ['inline inside a code span stays', 'use `\\(x\\)` for \\( y \\)', 'use `\\(x\\)` for $y$'],
    ['inside a fence stays', '```\n\\( x \\)\n```\n\\( y \\)', '```\n\\( x \\)\n```\n$y$'],
    ['four-backtick fence is not closed by three', '````\n```\n\\( x \\)\n````\n\\( y \\)', '````\n```\n\\( x \\)\n````\n$y$'],
    ['nor by tildes or a run followed by a word', '````\n~~~~\n```` js\n\\( x \\)\n````\n\\(y\\)', '````\n~~~~\n```` js\n\\( x \\)\n````\n$y$'],
  ];
  it.each(cases)('%s', (_name, input, want) => {
    expect(normalizeMath(input)).toBe(want);
  });

  it('answers the empty text for nothing and leaves the text when switched off', () => {
    expect(normalizeMath(undefined)).toBe('');
    expect(normalizeMath('')).toBe('');
    expect(normalizeMath('\\[a\\]', false)).toBe('\\[a\\]');
  });
});

describe('math-element test', () => {
  it.each([
    [{ props: { 'data-latex': 'x' } }, true],
    [{ props: { 'data-latex': '' } }, true],
    [{ props: { className: 'katex' } }, true],
    [{ props: { className: ['foo', 'pm-math-display-wrap'] } }, true],
    [{ props: { className: 'note' } }, false],
    [{ props: {} }, false],
    ['text', false],
    [null, false],
  ])('%j is %s', (node, want) => {
    expect(isMathElement(node)).toBe(want);
  });
});
