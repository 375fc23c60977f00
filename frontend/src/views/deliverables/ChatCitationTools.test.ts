import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { CoreError, SHARED_KIND_NAMES } from '../../core/coreError';
import { pickText, type Lang } from '../../core/lang';
import { exportFailureText, refusedText, snippetText } from './ChatCitationTools';

const trIn = (lang: Lang) => (zh: string, en: string, ja: string) => pickText(lang, zh, en, ja);

describe('an export failure under a chat answer', () => {
  const failed = new CoreError('导出学术交付物失败: Permission denied', 'study.export_failed', { detail: 'Permission denied' });

  it('is worded by its kind, with the cause on a detail line of its own', () => {
    const cases: { lang: Lang; want: string }[] = [
      { lang: 'zh', want: '导出学术交付物失败: Permission denied' },
      { lang: 'en', want: 'Could not export .docx.\nPermission denied' },
      { lang: 'ja', want: '.docx を出力できませんでした。\nPermission denied' },
    ];
    for (const c of cases) expect(exportFailureText(failed, 'docx', trIn(c.lang))).toBe(c.want);
    expect(exportFailureText(new CoreError('x', 'study.export_failed', {}), 'md', trIn('en'))).toBe('Could not export .md.');
  });

  it('words the export kind of the shared table from its fields, the cause on its own line', () => {
    const table = JSON.parse(readFileSync(new URL('../../../../tests/data/error_kinds.json', import.meta.url), 'utf8')) as {
      kinds: { kind: string; fields: Record<string, string>; zh: string }[];
    };
    // The study kinds any view may meet are worded with the shared ones (core/coreError.ts).
    const study = table.kinds.filter((k) => k.kind.startsWith('study.') && !SHARED_KIND_NAMES.includes(k.kind));
    expect(study.map((k) => k.kind)).toEqual(['study.export_failed']);
    for (const k of study) {
      const failure = new CoreError(k.zh, k.kind, k.fields);
      expect(exportFailureText(failure, 'docx', trIn('zh'))).toBe(k.zh);
      for (const lang of ['en', 'ja'] as const) {
        const lines = exportFailureText(failure, 'docx', trIn(lang)).split('\n');
        expect(lines.slice(1), `${k.kind} ${lang}`).toEqual([k.fields.detail]);
        if (lang === 'en') expect(lines[0], k.kind).not.toMatch(/[\u4e00-\u9fff]/);
        else expect(lines[0], k.kind).toMatch(/[\u3040-\u30ff]/);
      }
    }
  });

  it('shows a failure of another kind, or without one, as the core wrote it', () => {
    expect(exportFailureText('研究课题不存在: case_x', 'docx', trIn('en'))).toBe('研究课题不存在: case_x');
    expect(exportFailureText(new CoreError('Command x not found', 'shell.command_not_found', { name: 'x' }), 'tex', trIn('ja'))).toBe('Command x not found');
  });
});

describe('a refused export and a finding\'s passage', () => {
  it('say what to do without asking to edit an answer that cannot be edited', () => {
    for (const lang of ['zh', 'en', 'ja'] as const) {
      const text = refusedText('docx', 2, trIn(lang));
      expect(text).toContain('.docx');
      expect(text).toContain('2');
      expect(text).not.toMatch(/请先修改|Correct them|直してから/);
    }
    expect(refusedText('md', 1, trIn('en'))).toContain('the 1 citation listed above');
  });

  it('shows the passage with the citation as its label, never the raw marker', () => {
    const cases: [string, string][] = [
      ['“Dogs are cats.”[[cite:doc_7f3a|1|Pets P1]]', '“Dogs are cats.” [Pets P1]'],
      ['[[cite:doc_7f3a|97|attention]]', '[attention]'],
      ['claim [[cite:doc_7f3a:3:Other]] and [[cite:d3\\|7\\|Third P7]]', 'claim [Other] and [Third P7]'],
      ['(Doe, 2020, p. 3)', '(Doe, 2020, p. 3)'],
    ];
    for (const [snippet, want] of cases) expect(snippetText(snippet)).toBe(want);
  });
});
