import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { intuitionWords, shownIntuition, type IntuitionLines, type IntuitionParts } from './feynmanRules';

const table = JSON.parse(readFileSync(new URL('../../../../tests/data/feynman_rules.json', import.meta.url), 'utf8')) as {
  cases: { parts: IntuitionParts; zh: IntuitionLines; en: IntuitionLines; ja: IntuitionLines }[];
};

describe('the local rules\' lines of a page', () => {
  it.each(table.cases)('are the sidecar\'s in Chinese, and of the same parts in English and Japanese ($parts.essence)', ({ parts, zh, en, ja }) => {
    expect(intuitionWords(parts, 'zh')).toEqual(zh);
    // The sidecar words them alike in English and Japanese.
    expect(intuitionWords(parts, 'en')).toEqual(en);
    expect(intuitionWords(parts, 'ja')).toEqual(ja);
    const han = /[\u4e00-\u9fff]/;
    for (const lang of ['en', 'ja'] as const) {
      const lines = intuitionWords(parts, lang);
      expect(lines.steps).toHaveLength(zh.steps.length);
      expect(lines.misconceptions).toHaveLength(zh.misconceptions.length);
      expect(lines.check === '').toBe(zh.check === '');
      for (const s of parts.steps) expect(lines.steps.join('\n')).toContain(s);
      if (lang === 'en') {
        // Nothing Chinese but what the page itself says.
        const own = [lines.analogy.replace(parts.essence, ''), ...lines.misconceptions, lines.check].join('\n');
        expect(own.replace(/“[^”]*”/g, '')).not.toMatch(han);
      }
    }
  });

  it('words the rules\' result in the language shown and leaves a model\'s answer as it came', () => {
    const { parts, zh } = table.cases[0];
    const rules = { inline_citation: '', intuition_analogy: zh.analogy, derivation_steps: zh.steps, misconceptions: zh.misconceptions, socratic_check: zh.check, model_used: false, rules_parts: parts };
    expect(shownIntuition(rules, 'en').derivation_steps[0]).toBe(`Step 1: ${parts.steps[0]}`);
    const model = { ...rules, model_used: true, rules_parts: null, intuition_analogy: '像水流' };
    expect(shownIntuition(model, 'en')).toBe(model);
  });
});
