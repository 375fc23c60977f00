import { describe, expect, it } from 'vitest';
import { CoreError } from '../../core/coreError';
import { pickText, type Lang } from '../../core/lang';
import { exportFailureText } from './ChatCitationTools';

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

  it('shows a failure of another kind, or without one, as the core wrote it', () => {
    expect(exportFailureText('研究课题不存在: case_x', 'docx', trIn('en'))).toBe('研究课题不存在: case_x');
    expect(exportFailureText(new CoreError('Command x not found', 'shell.command_not_found', { name: 'x' }), 'tex', trIn('ja'))).toBe('Command x not found');
  });
});
