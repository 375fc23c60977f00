import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { makeTr } from '../../core/lang';
import { createIngestionQueue } from './ingestionQueue';
import type { QueueDeps } from './queueTypes';
import { leftOutFileNote, leftOutGroups, leftOutGroupTitle, leftOutHeading, leftOutOf, leftOutReason } from './leftOut';

// The table both scans share: every kind they answer is worded here.
const rules = JSON.parse(readFileSync(new URL('../../../../runtime/core/scan_rules.json', import.meta.url), 'utf8')) as { left_out_kinds: string[]; archive_refusals: string[] };

describe('what a scan left out', () => {
  it('words every kind of the shared table in each language', () => {
    const han = /[\u4e00-\u9fff]/;
    const kana = /[\u3040-\u30ff]/;
    for (const kind of rules.left_out_kinds) {
      const file = { kind, detail: kind === 'unsupported_type' ? 'odt' : 'x.md' };
      const [zh, en, ja] = (['zh', 'en', 'ja'] as const).map((l) => leftOutReason(file, makeTr(l)));
      expect(zh, kind).toMatch(han);
      expect(en, kind).not.toMatch(han);
      expect(en, kind).not.toBe(kind);
      expect(ja, kind).toMatch(kana);
      expect(leftOutGroupTitle(kind, makeTr('en')), kind).not.toBe(kind);
    }
    expect(leftOutReason({ kind: 'unsupported_type', detail: 'odt' }, makeTr('en'))).toBe('.odt files are not imported');
    expect(leftOutReason({ kind: 'unsupported_type', detail: '' }, makeTr('zh'))).toBe('不支持导入无扩展名的文件');
    expect(leftOutFileNote({ path: '/a', file_name: 'a', kind: 'unsupported_type', detail: '' }, makeTr('ja'))).toBe('拡張子なし');
    expect(leftOutFileNote({ path: '/a', file_name: 'a', kind: 'ignored', detail: '' }, makeTr('en'))).toBe('');
    expect(leftOutFileNote({ path: '/a.ODT', file_name: 'a.ODT', kind: 'unsupported_type', detail: 'odt' }, makeTr('en'))).toBe('');
    expect(leftOutFileNote({ path: '/m/x', file_name: 'x', kind: 'unsupported_type', detail: 'odt' }, makeTr('en'))).toBe('.odt');
    expect(leftOutReason({ kind: 'brand_new_kind' }, makeTr('en'))).toBe('brand_new_kind');
  });

  it('words every cause of a refused archive, naming its member', () => {
    const han = /[\u4e00-\u9fff]/;
    const kana = /[\u3040-\u30ff]/;
    const texts = new Set<string>();
    for (const cause of rules.archive_refusals) {
      const file = { path: '/d/a.zip', file_name: 'a.zip', kind: 'archive_unreadable', detail: cause, member: '../evil.txt' };
      const [zh, en, ja] = (['zh', 'en', 'ja'] as const).map((l) => leftOutFileNote(file, makeTr(l)));
      expect(zh, cause).toMatch(han);
      expect(en, cause).not.toMatch(han);
      expect(en, cause).not.toContain(cause);
      expect(ja, cause).toMatch(kana);
      texts.add(en);
    }
    expect(texts.size).toBe(rules.archive_refusals.length);
    expect(leftOutFileNote({ path: '/d/a.zip', file_name: 'a.zip', kind: 'archive_unreadable', detail: 'parent_member', member: '../evil.txt' }, makeTr('zh'))).toBe(
      '压缩包含越界路径成员（..），已拒绝解包：../evil.txt',
    );
    expect(leftOutGroupTitle('archive_unreadable', makeTr('zh'))).toBe('压缩包无法解包或其中没有文件');
  });

  it('reads an answer, groups by kind with whole counts, and says how many are not listed', () => {
    const report = leftOutOf({
      candidates: [],
      left_out: [
        { path: '/d/a.odt', file_name: 'a.odt', kind: 'unsupported_type', detail: 'odt' },
        { path: '/d/b.odt', file_name: 'b.odt', kind: 'unsupported_type', detail: 'odt' },
        { path: '/d/c.pdf', file_name: 'c.pdf', kind: 'duplicate', detail: '/d/a.pdf' },
        { nonsense: true },
      ],
      left_out_counts: { unsupported_type: 20, duplicate: 1, already_imported: 4 },
      left_out_total: 25,
    })!;
    expect(report.files.length).toBe(3);
    expect(report.total).toBe(25);
    expect(leftOutGroups(report).map((g) => [g.kind, g.count, g.files.length])).toEqual([
      ['unsupported_type', 20, 2],
      ['already_imported', 4, 0],
      ['duplicate', 1, 1],
    ]);
    expect(leftOutHeading(report, makeTr('en'))).toBe('25 files were left out of this scan (click to see why)');
    expect(leftOutOf([{ path: '/x' }])).toBeNull();
  });

  it('the queue keeps what the last scan left out, and forgets it when cleared', async () => {
    const deps: QueueDeps = {
      scanImportPaths: vi.fn(async () => ({
        candidates: [{ path: '/d/keep.pdf', file_name: 'keep.pdf', ext: 'pdf' }],
        left_out: [{ path: '/d/a.odt', file_name: 'a.odt', kind: 'unsupported_type', detail: 'odt' }],
        left_out_counts: { unsupported_type: 1 },
        left_out_total: 1,
      })),
      scanIncremental: vi.fn(async () => ({ candidates: [], left_out: [], left_out_counts: {}, left_out_total: 0 })),
      startBatchImport: vi.fn(async () => ({ job_id: 'job_1' })),
      cancelImportJob: vi.fn(async () => true),
      finalizeIncrementalSync: vi.fn(async () => null),
      emitMutated: () => {},
    };
    const queue = createIngestionQueue(deps);
    expect(await queue.addPaths(['/d'], 'case_a')).toBe(1);
    expect(queue.getState().leftOut?.files.map((f) => f.file_name)).toEqual(['a.odt']);
    // A scan that left nothing out leaves no list behind.
    await queue.scanCaseFolderInBackground('case_a');
    expect(queue.getState().leftOut).toBeNull();
    queue.noteLeftOut({ left_out: [{ path: '/e/x', file_name: 'x', kind: 'hidden' }], left_out_total: 1 });
    expect(queue.getState().leftOut?.total).toBe(1);
    queue.clearQueue();
    expect(queue.getState().leftOut).toBeNull();
  });
});
