import { describe, expect, it } from 'vitest';
import { CoreError, sharedKindText } from './coreError';

describe('failures of a shared kind, worded by the interface', () => {
  const busy = new CoreError('删除文献失败: 课题文献库正忙（后台任务正在写入），请稍候几秒再试\n详情：database is locked', 'db.busy', {
    detail: 'database is locked',
  });

  it.each([
    ['en', 'The project library is busy (a background task or another window is writing to it); try again in a few seconds\nDetails: database is locked'],
    ['ja', 'プロジェクトのデータベースが使用中です（バックグラウンド処理か別のウィンドウが書き込んでいます）。数秒後にもう一度お試しください\n詳細：database is locked'],
  ] as const)('a busy database in %s: the words, the engine\'s text only on the detail line', (lang, want) => {
    expect(sharedKindText(busy, lang)).toBe(want);
    expect(sharedKindText(busy, lang)?.split('\n')[0]).not.toContain('database is locked');
  });

  it('leaves Chinese, other kinds and bare texts to the core\'s own text', () => {
    expect(sharedKindText(busy, 'zh')).toBeNull();
    expect(sharedKindText(new CoreError('x', 'auth.unreachable'), 'en')).toBeNull();
    expect(sharedKindText('database is locked', 'en')).toBeNull();
    expect(sharedKindText(new Error('database is locked'), 'en')).toBeNull();
  });
});
