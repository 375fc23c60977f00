import { describe, expect, it } from 'vitest';
import { citationStyleRecords, defaultCitationStyle, lensRecord, lensRecords, normalizeCitationStyle, normalizeLens } from './lenses';

describe('lenses', () => {
  it.each([
    [' STEM_AI ', 'stem_ai'],
    ['law_policy', 'law_policy'],
    ['', 'general'],
    ['physics', 'general'],
    [null, 'general'],
  ])('%j normalises to %s', (input, want) => {
    expect(normalizeLens(input)).toBe(want);
  });

  it.each([
    ['stem_ai', 'ieee'],
    ['law_policy', 'clsci'],
    ['econ_soc', 'apa7'],
    ['bio_med', 'apa7'],
    ['humanities', 'gbt7714'],
    ['course_study', 'gbt7714'],
    ['general', 'gbt7714'],
    ['nonsense', 'gbt7714'],
  ])('the default style of %s is %s', (lens, style) => {
    expect(defaultCitationStyle(lens)).toBe(style);
    expect(lensRecord(lens, 'en').defaultCitationStyle).toBe(style);
  });

  it('lists seven lenses in their order with texts of one language', () => {
    const records = lensRecords('en');
    expect(records.map((r) => r.id)).toEqual(['general', 'stem_ai', 'law_policy', 'humanities', 'econ_soc', 'bio_med', 'course_study']);
    expect(records[1].label).toBe('STEM · AI');
    expect(lensRecords('ja')[2].shortLabel).toBe('法学政策');
  });
});

describe('citation styles', () => {
  it.each([
    ['APA7', 'humanities', 'apa7'],
    [' ieee ', 'law_policy', 'ieee'],
    ['chicago', 'law_policy', 'clsci'],
    ['chicago', 'humanities', 'gbt7714'],
    ['', 'stem_ai', 'ieee'],
    [undefined, 'econ_soc', 'apa7'],
  ])('%j with lens %s gives %s', (style, lens, want) => {
    expect(normalizeCitationStyle(style, lens)).toBe(want);
  });

  it('lists five styles in their order', () => {
    expect(citationStyleRecords('zh').map((s) => s.id)).toEqual(['gbt7714', 'apa7', 'clsci', 'ieee', 'bibtex']);
    expect(citationStyleRecords('en')[4].description).toBe('Direct .bib & \\cite[p.~X]{key} export');
  });
});
