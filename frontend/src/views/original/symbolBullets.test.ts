import { describe, expect, it } from 'vitest';
import { plainBullet, plainBulletsInCss } from './symbolBullets';

describe('bullets of a symbol font', () => {
  it.each([
    ['\uf0b7', '•'],
    ['\uf0a7', '▪'],
    ['\uf0d8', '➢'],
    ['\uf0fc', '✓'],
    ['\ue123', '•'],
    ['o', 'o'],
    ['–', '–'],
    ['%1.', '%1.'],
  ])('%j is drawn as %j', (written, drawn) => {
    expect(plainBullet(written)).toBe(drawn);
  });

  it('rewrites only the strings a content declaration draws', () => {
    const css = '.docx p.num-1-0:before { content: "\uf0b7\\9"; font-family: Symbol; } .x { quotes: "\uf0b7"; }';
    expect(plainBulletsInCss(css)).toBe('.docx p.num-1-0:before { content: "•\\9"; font-family: Symbol; } .x { quotes: "\uf0b7"; }');
    expect(plainBulletsInCss('p:before { content: "counter(a, decimal)." }')).toBe('p:before { content: "counter(a, decimal)." }');
  });
});
