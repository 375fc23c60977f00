import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Tr } from './lang';
import { STORED_LABELS, storedLabelWords } from './storedLabels';

const table = JSON.parse(readFileSync(new URL('../../../tests/data/stored_labels.json', import.meta.url), 'utf8')) as {
  labels: Record<string, [string, string]>;
  lines: Record<string, [string, string]>;
  cases: { stored: string; en: string; ja: string }[];
};
const trFor = (lang: 'zh' | 'en' | 'ja'): Tr => (zh, en, ja) => (lang === 'zh' ? zh : lang === 'en' ? en : ja);

describe('the labels an import writes into a page', () => {
  it('are the shared table', () => {
    expect(STORED_LABELS.labels).toEqual(table.labels);
    expect(STORED_LABELS.lines).toEqual(table.lines);
  });
  for (const c of table.cases) {
    it(c.stored, () => {
      expect(storedLabelWords(c.stored, trFor('zh'))).toBe(c.stored);
      expect(storedLabelWords(c.stored, trFor('en'))).toBe(c.en);
      expect(storedLabelWords(c.stored, trFor('ja'))).toBe(c.ja);
    });
  }
});
