import { describe, expect, it } from 'vitest';
import type { Lang } from './lang';
import {
  clientSideLabel,
  docTypeLabel,
  pendingCategoryLabel,
  redactionCategoryLabel,
  sectionTitle,
  securityLevelLabel,
  timelineEventTypeLabel,
} from './vocab';

type Case = { fn: (key: unknown, lang: Lang) => string; key: unknown; lang: Lang; want: string };

const cases: Record<string, Case> = {
  'doc type, listed key': { fn: docTypeLabel, key: 'article', lang: 'en', want: 'Journal Article' },
  'doc type, trimmed key': { fn: docTypeLabel, key: ' thesis ', lang: 'ja', want: '学位論文' },
  'doc type, case-work key under its academic label': { fn: docTypeLabel, key: 'judgment', lang: 'zh', want: '综述/理论文献' },
  'doc type, missing key is other': { fn: docTypeLabel, key: undefined, lang: 'zh', want: '综合学术资料' },
  'doc type, capitals are not listed': { fn: docTypeLabel, key: 'ARTICLE', lang: 'en', want: 'General Academic Material' },
  'doc type, unknown key is other': { fn: docTypeLabel, key: 'memo', lang: 'ja', want: '総合学術資料' },
  'doc type, inherited name is not a key': { fn: docTypeLabel, key: 'toString', lang: 'en', want: 'General Academic Material' },
  'section, listed': { fn: sectionTitle, key: 'key_points', lang: 'en', want: 'Key Points' },
  'section, empty': { fn: sectionTitle, key: '', lang: 'en', want: 'Paragraph' },
  'section, missing': { fn: sectionTitle, key: null, lang: 'ja', want: '本文ブロック' },
  'section, blank is empty': { fn: sectionTitle, key: '   ', lang: 'zh', want: '正文段落' },
  'section, unknown shown as is': { fn: sectionTitle, key: 'appendix', lang: 'zh', want: 'appendix' },
  'timeline, missing is all': { fn: timelineEventTypeLabel, key: undefined, lang: 'en', want: 'All Milestones' },
  'timeline, shared label': { fn: timelineEventTypeLabel, key: 'breach', lang: 'en', want: 'Academic Debate / Critique' },
  'timeline, notice as publication': { fn: timelineEventTypeLabel, key: 'notice', lang: 'zh', want: '发表/版本刊刻' },
  'timeline, unknown in every language': { fn: timelineEventTypeLabel, key: 'wedding', lang: 'ja', want: 'wedding' },
  'pending, missing is all': { fn: pendingCategoryLabel, key: undefined, lang: 'zh', want: '全部类别' },
  'pending, listed': { fn: pendingCategoryLabel, key: 'low_confidence', lang: 'en', want: 'Low OCR / Formula Confidence' },
  'pending, unknown': { fn: pendingCategoryLabel, key: 'smudge', lang: 'en', want: 'smudge' },
  'redaction, missing is custom': { fn: redactionCategoryLabel, key: undefined, lang: 'en', want: 'Custom Redaction Term' },
  'redaction, listed': { fn: redactionCategoryLabel, key: 'account_id', lang: 'en', want: 'ORCID / Email / Handle' },
  'redaction, unknown': { fn: redactionCategoryLabel, key: 'plate', lang: 'zh', want: 'plate' },
  'client side is always empty': { fn: clientSideLabel, key: 'plaintiff', lang: 'zh', want: '' },
};

describe('vocabulary labels', () => {
  it.each(Object.entries(cases))('%s', (_name, { fn, key, lang, want }) => {
    expect(fn(key, lang)).toBe(want);
  });
});

describe('security level labels', () => {
  it('answers the local_only record for a missing key', () => {
    expect(securityLevelLabel(undefined, 'zh').short).toBe('本地绝密');
  });
  it('has rows for the three named levels', () => {
    expect(securityLevelLabel('on_premise', 'en').short).toBe('Campus / Lab LAN');
    expect(securityLevelLabel('saas', 'ja').short).toBe('公式内蔵計算力');
    expect(securityLevelLabel('local_only', 'en').full).toBe('Local Top-Secret (Offline)');
  });
  it.each(['byok', 'public', '', 'SAAS'])('gives the byok record for %j', (key) => {
    expect(securityLevelLabel(key, 'en')).toEqual({
      short: 'BYOK API',
      full: 'Bring Your Own Key (BYOK)',
      desc: 'Direct connection using your own DeepSeek / OpenAI-compatible API key',
    });
  });
  it('names the brand and managed compute in the saas full label', () => {
    for (const lang of ['zh', 'en', 'ja'] as const) expect(securityLevelLabel('saas', lang).full).toContain('vANTREL');
  });
});

describe('the level a Chinese message names', () => {
  it('is the short label of the shared table, the one the core names levels by', async () => {
    const { readFileSync } = await import('node:fs');
    const table = JSON.parse(readFileSync(new URL('../../../tests/data/security_levels.json', import.meta.url), 'utf8')) as {
      levels: Record<string, { zh_label: string }>;
    };
    for (const [level, row] of Object.entries(table.levels)) expect(securityLevelLabel(level, 'zh').short, level).toBe(row.zh_label);
  });
});
