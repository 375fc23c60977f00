import { describe, expect, it } from 'vitest';
import { CoreError } from '../../core/coreError';
import { applyLangToPage, makeTr, type Lang } from '../../core/lang';
import { noticeText, type ReviewNotice } from './reviewNotices';

const HAN = /[\u4e00-\u9fff]/;

describe('the review\'s status line', () => {
  it('is worded from the latest notice\'s kind and fields in the language of the moment', () => {
    const notice: ReviewNotice = { kind: 'project_listed', added: 2, skippedIngested: 10, skippedIgnored: 1 };
    const want: [Lang, string][] = [
      ['zh', '已从关联工作目录发现并列出 2 份待确认材料（跳过 10 份已入库旧件，已过滤 1 份永久忽略文件）'],
      ['en', 'Listed 2 files from the project folders for review (skipped 10 already imported, 1 permanently ignored file filtered)'],
      ['ja', '関連フォルダーから確認待ち資料 2 件を表示（取込済み 10 件をスキップ、永久無視 1 件を除外）'],
    ];
    for (const [lang, text] of want) expect(noticeText(notice, makeTr(lang))).toBe(text);
  });

  it('says every notice in English and Japanese without the Chinese of another language', () => {
    const failure = new CoreError('增量扫描失败', 'cases.not_found', { id: 'case_x' });
    const all: ReviewNotice[] = [
      { kind: 'checking_files' },
      { kind: 'files_added', added: 3 },
      { kind: 'scanning_folder' },
      { kind: 'folder_added', added: 0 },
      { kind: 'folder_added', added: 4 },
      { kind: 'scanning_project' },
      { kind: 'project_listed', added: 4, skippedIngested: 8, skippedIgnored: 0 },
      { kind: 'project_nothing_new', skippedIngested: 8 },
      { kind: 'project_scan_failed', reason: failure },
      { kind: 'ignored', name: 'a.pdf' },
      { kind: 'ignore_failed', reason: failure },
      { kind: 'restored_listed', name: 'a.pdf' },
      { kind: 'restored', name: 'a.pdf' },
      { kind: 'restore_failed', reason: failure },
    ];
    for (const lang of ['en', 'ja'] as const) {
      applyLangToPage(lang, '');
      // Japanese shares kanji with Chinese: it is checked for characters only Simplified Chinese writes.
      for (const n of all) expect(noticeText(n, makeTr(lang)), `${lang} ${n.kind}`).not.toMatch(lang === 'en' ? HAN : /[份过确认录扫]/);
    }
    applyLangToPage('zh', '');
  });
});
