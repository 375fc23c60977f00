import { describe, expect, it } from 'vitest';
import type { QueueItem } from './ingestionQueue';
import { makeTr } from '../../core/lang';
import { badgeKind, extensionGroups, formatFileSize, groupDigits, itemNote, itemProgressPercent, outcomeNote, outcomeTone, overallPercent, pendingStats } from './reviewLogic';

function item(extra: Partial<QueueItem>): QueueItem {
  return {
    item_id: 'qi', pdf_path: '/a', file_name: 'a', ext: 'pdf', size_bytes: 1, selected: true, pages: '',
    status: 'queued', done_pages: 0, total_pages: 0, tokens: 0, message: '', ...extra,
  };
}

describe('itemProgressPercent', () => {
  it('follows the status table', () => {
    const cases: [Partial<QueueItem>, number][] = [
      [{ status: 'completed' }, 100],
      [{ status: 'extracting' }, 98],
      [{ status: 'ingesting' }, 94],
      [{ status: 'transcribing', done_pages: 0, total_pages: 0 }, 12],
      [{ status: 'transcribing', done_pages: 1, total_pages: 100 }, 8],
      [{ status: 'transcribing', done_pages: 50, total_pages: 100 }, 45],
      [{ status: 'transcribing', done_pages: 100, total_pages: 100 }, 90],
      [{ status: 'transcribing', done_pages: 120, total_pages: 100 }, 92],
      [{ status: 'starting' }, 5],
      [{ status: 'queued' }, 0],
      [{ status: 'failed' }, 0],
    ];
    for (const [extra, want] of cases) expect(itemProgressPercent(item(extra))).toBe(want);
  });

  it('the overall figure is the rounded mean', () => {
    expect(overallPercent([])).toBe(0);
    expect(overallPercent([item({ status: 'completed' }), item({})])).toBe(50);
    expect(overallPercent([item({ status: 'completed' }), item({ status: 'starting' }), item({})])).toBe(35);
  });
});

describe('pending counts and extension groups', () => {
  const items = [
    item({ ext: 'pdf' }),
    item({ ext: 'PDF', selected: false }),
    item({ ext: 'mp4', selected: false, cloud_status: 'cloud_only' }),
    item({ ext: '', status: 'completed' }),
    item({ ext: '.csv' }),
    item({ ext: 'aac' }),
  ];

  it('counts selected, later and cloud items among the pending', () => {
    const s = pendingStats(items);
    expect([s.pending.length, s.selectedCount, s.laterCount, s.cloudItems.length, s.allCloudSelected]).toEqual([5, 3, 2, 1, false]);
    expect(pendingStats([item({ cloud_status: 'cloud_only' })]).allCloudSelected).toBe(true);
    expect(pendingStats([]).allCloudSelected).toBe(false);
  });

  it('groups by extension, largest first then alphabetical', () => {
    expect(extensionGroups(pendingStats(items).pending)).toEqual([
      { ext: 'pdf', total: 2, selected: 1 },
      { ext: 'aac', total: 1, selected: 1 },
      { ext: 'csv', total: 1, selected: 1 },
      { ext: 'mp4', total: 1, selected: 0 },
    ]);
  });

  it('badges', () => {
    expect(badgeKind(item({ status: 'ingesting' }))).toBe('working');
    expect(badgeKind(item({ selected: false, cloud_status: 'cloud_only' }))).toBe('cloud');
    expect(badgeKind(item({ selected: false }))).toBe('later');
    expect(badgeKind(item({}))).toBe('selected');
    expect(badgeKind(item({ status: 'cancelled' }))).toBe('cancelled');
  });
});

describe('formatters', () => {
  it('file sizes and token counts', () => {
    expect([formatFileSize(0), formatFileSize(1023), formatFileSize(1024), formatFileSize(1048576)]).toEqual(['', '1023 B', '1.0 KB', '1.0 MB']);
    expect([groupDigits(0), groupDigits(1234567), groupDigits(999)]).toEqual(['0', '1,234,567', '999']);
  });
});

describe('failure words', () => {
  it('an unreadable source gets the interface words, with the tool line as detail', () => {
    const raw = '解析失败 (FILE_UNREADABLE): pdfinfo: Syntax Error: Couldn\'t find trailer dictionary';
    const cases: { extra: Partial<QueueItem>; lang: 'zh' | 'en' | 'ja'; want: { text: string; detail: string | null } }[] = [
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: raw }, lang: 'zh', want: { text: '文件已损坏或无法读取', detail: "pdfinfo: Syntax Error: Couldn't find trailer dictionary" } },
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: raw }, lang: 'en', want: { text: 'The file is damaged or cannot be read', detail: "pdfinfo: Syntax Error: Couldn't find trailer dictionary" } },
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: 'zip: File is not a zip file' }, lang: 'ja', want: { text: 'ファイルが破損しているか読み取れません', detail: 'zip: File is not a zip file' } },
      { extra: { status: 'failed', failure_code: 'FILE_UNREADABLE', message: '' }, lang: 'en', want: { text: 'The file is damaged or cannot be read', detail: null } },
      { extra: { status: 'failed', failure_code: 'QUOTA_EXHAUSTED', message: '算力额度已耗尽' }, lang: 'en', want: { text: '算力额度已耗尽', detail: null } },
      { extra: { status: 'transcribing', message: '第 1 / 2 页完成' }, lang: 'en', want: { text: '第 1 / 2 页完成', detail: null } },
      // An engine that stopped on an error: the interface's words, its last line as detail.
      { extra: { status: 'failed', failure_code: 'ENGINE_CRASH', message: '解析失败 (ENGINE_CRASH): 解析引擎内部错误: boom' }, lang: 'zh', want: { text: '解析此文件时出错，未能导入', detail: '解析引擎内部错误: boom' } },
      { extra: { status: 'failed', failure_code: 'ENGINE_CRASH', message: '解析失败 (ENGINE_CRASH): 解析引擎内部错误: boom' }, lang: 'en', want: { text: 'Reading this file failed; it was not imported', detail: '解析引擎内部错误: boom' } },
      { extra: { status: 'failed', failure_code: 'RUNNER_EXIT_3', message: '解析失败 (RUNNER_EXIT_3): ' }, lang: 'ja', want: { text: 'このファイルの読み取りに失敗したため、取り込めませんでした', detail: null } },
    ];
    for (const c of cases) expect(itemNote(item(c.extra), makeTr(c.lang)), JSON.stringify(c)).toEqual(c.want);
  });

  it('a file of a type that is not imported says so and lists what is, in each language', () => {
    const failed: Partial<QueueItem> = { status: 'failed', failure_code: 'UNSUPPORTED_FILE_TYPE', message: '《a.ods》未导入: 不支持导入.ods 文件' };
    const zh = itemNote(item(failed), makeTr('zh'));
    const en = itemNote(item(failed), makeTr('en'));
    const ja = itemNote(item(failed), makeTr('ja'));
    expect(zh.text.startsWith('不支持导入此类文件。可导入的类型：pdf, png')).toBe(true);
    expect(en.text.startsWith('Files of this type are not imported. Importable types: pdf, png')).toBe(true);
    expect(ja.text.startsWith('この種類のファイルは取り込めません。')).toBe(true);
    for (const n of [zh, en, ja]) {
      expect(n.text).toContain('m4v');
      expect(n.text).not.toContain('ods');
      expect(n.text).not.toContain('damaged');
      expect(n.detail).toBeNull();
    }
  });

  it('a batch with failures names how many and never reads as a success', () => {
    const en = makeTr('en');
    const cases = [
      { outcome: null, note: null, tone: 'ok' },
      { outcome: { kind: 'ok' as const, failed: 0, cancelled: 0, attention: 0, total: 3 }, note: null, tone: 'ok' },
      { outcome: { kind: 'partial' as const, failed: 1, cancelled: 0, attention: 0, total: 3 }, note: '1 of 3 failed', tone: 'warn' },
      { outcome: { kind: 'failed' as const, failed: 3, cancelled: 0, attention: 0, total: 3 }, note: '3 of 3 failed', tone: 'error' },
      { outcome: { kind: 'cancelled' as const, failed: 0, cancelled: 0, attention: 0, total: 3 }, note: null, tone: 'neutral' },
      { outcome: { kind: 'cancelled' as const, failed: 1, cancelled: 0, attention: 0, total: 3 }, note: '1 of 3 failed', tone: 'warn' },
      // Cancelled items are named apart from failed ones.
      { outcome: { kind: 'cancelled' as const, failed: 0, cancelled: 2, attention: 0, total: 3 }, note: '2 cancelled', tone: 'neutral' },
      { outcome: { kind: 'cancelled' as const, failed: 1, cancelled: 2, attention: 0, total: 3 }, note: '1 of 3 failed · 2 cancelled', tone: 'warn' },
      { outcome: { kind: 'attention' as const, failed: 0, cancelled: 0, attention: 1, total: 3 }, note: '1 need attention (content not extracted)', tone: 'warn' },
      { outcome: { kind: 'partial' as const, failed: 1, cancelled: 0, attention: 2, total: 3 }, note: '1 of 3 failed · 2 need attention (content not extracted)', tone: 'warn' },
    ];
    for (const c of cases) {
      expect(outcomeNote(c.outcome, en)).toBe(c.note);
      expect(outcomeTone(c.outcome)).toBe(c.tone);
    }
    expect(outcomeNote({ kind: 'partial', failed: 2, cancelled: 0, attention: 0, total: 5 }, makeTr('zh'))).toBe('2 份失败（共 5 份）');
    expect(outcomeNote({ kind: 'cancelled', failed: 2, cancelled: 3, attention: 0, total: 5 }, makeTr('zh'))).toBe('2 份失败（共 5 份） · 3 份已取消');
    expect(outcomeNote({ kind: 'cancelled', failed: 0, cancelled: 3, attention: 0, total: 5 }, makeTr('ja'))).toBe('3 件中止');
  });
});
