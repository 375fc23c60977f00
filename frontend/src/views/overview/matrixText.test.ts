import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { makeTr } from '../../core/lang';
import { matrixTexts } from './matrixText';

const claim = { doc_id: 'd', doc_title: 't', claim_text: 'c', stance_type: 'supports', printed_page_ref: '' } as never;

describe('debate matrix summaries', () => {
  it('are worded from the row in the interface language', () => {
    const row = {
      topic_cluster: '注意力',
      consensus_claims: [claim, claim],
      consensus_summary: '2 处原页论断围绕「注意力」提出或支持主流观点。',
      debate_claims: [],
      debate_summary: '暂未检出直接交锋。',
      methodology_diff: '各文献未明确交代方法差异。',
      research_gap: '关于「注意力」，尚缺少跨文献的比较与实证检验。',
      limitation_claims: [],
    };
    expect(matrixTexts(row, makeTr('zh'))).toEqual({ consensus: row.consensus_summary, debate: row.debate_summary, methodology: row.methodology_diff, gap: row.research_gap });
    expect(matrixTexts(row, makeTr('en'))).toEqual({
      consensus: 'Page claims on "注意力" that propose or support the main view: 2.',
      debate: 'No direct debate found yet.',
      methodology: 'The sources do not state how their methods differ.',
      gap: 'On "注意力", comparison across sources and empirical testing are still missing.',
    });
    expect(matrixTexts(row, makeTr('ja')).debate).toBe('直接の対立はまだ見つかっていません。');
    expect(matrixTexts({ ...row, methodology_diff: 'Empirical method' }, makeTr('ja')).methodology).toBe('実証的方法');
  });

  it('show any other summary as it came', () => {
    const row = {
      topic_cluster: 'x',
      consensus_claims: [],
      consensus_summary: 'Written elsewhere',
      debate_claims: [claim],
      debate_summary: 'Another text',
      methodology_diff: 'RCT；survey',
      research_gap: 'A gap',
      limitation_claims: [],
    };
    expect(matrixTexts(row, makeTr('en'))).toEqual({ consensus: 'Written elsewhere', debate: 'Another text', methodology: 'RCT；survey', gap: 'A gap' });
  });
});

type Summaries = { consensus_summary: string; debate_summary: string; methodology_diff: string; research_gap: string };

describe('the rules and the interface agree', () => {
  // The stand-in's synthesis test checks the same fixture against the sentences it writes.
  const cases = JSON.parse(readFileSync(new URL('../../../../tests/data/matrix_summaries.json', import.meta.url), 'utf8')).cases as {
    topic: string;
    consensus: number;
    debate: number;
    limits: number;
    zh: Summaries;
    en: Summaries;
    ja: Summaries;
  }[];
  it('on every case of the shared fixture, in all three languages', () => {
    for (const c of cases) {
      const row = { topic_cluster: c.topic, consensus_claims: Array(c.consensus).fill(claim), debate_claims: Array(c.debate).fill(claim), limitation_claims: Array(c.limits).fill(claim), ...c.zh };
      expect(matrixTexts(row, makeTr('zh'))).toEqual({ consensus: c.zh.consensus_summary, debate: c.zh.debate_summary, methodology: c.zh.methodology_diff, gap: c.zh.research_gap });
      for (const lang of ['en', 'ja'] as const) {
        const worded = matrixTexts(row, makeTr(lang));
        expect(worded.consensus).not.toBe(c.zh.consensus_summary);
        expect(worded.gap).not.toBe(c.zh.research_gap);
        const inLang = { consensus: c[lang].consensus_summary, debate: c[lang].debate_summary, methodology: c[lang].methodology_diff, gap: c[lang].research_gap };
        expect(worded).toEqual(inLang);
        // A row the rules wrote in one language is worded again in the one shown.
        expect(matrixTexts({ ...row, ...c[lang] }, makeTr('zh'))).toEqual(matrixTexts(row, makeTr('zh')));
        expect(matrixTexts({ ...row, ...c[lang] }, makeTr(lang))).toEqual(inLang);
      }
    }
  });
});
