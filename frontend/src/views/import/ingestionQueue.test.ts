import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import type { ImportProgressEvent } from '../../core/client';
import { CoreError } from '../../core/coreError';
import { makeTr } from '../../core/lang';
import { interruptedBatchText, localMinute, startRefusalWords } from './interruptedImports';
import { haltWords, itemNote, logLineText } from './reviewLogic';
import { createIngestionQueue } from './ingestionQueue';
import { finalNoteOf } from './progressEvents';
import { noteWords, NOTES } from './queueNotes';
import { candidateExt } from './queueRows';
import {
  CONTINUED_ELSEWHERE,
  type InterruptedBatch,
  type BatchImportRequest,
  type ImportCandidate,
  type IncrementalCandidate,
  type QueueDeps,
} from './queueTypes';

function cand(path: string, extra: Partial<ImportCandidate> = {}): ImportCandidate {
  const name = path.split('/').pop()!;
  return { path, file_name: name, ext: name.split('.').pop(), size_bytes: 10, sha256: `h_${name}`, cloud_status: 'local', ...extra };
}

function setup(overrides: Partial<QueueDeps> = {}) {
  const started: BatchImportRequest[] = [];
  const mutated: string[] = [];
  let n = 0;
  const deps: QueueDeps = {
    scanImportPaths: vi.fn(async (paths: string[]) => paths.map((p) => cand(p))),
    scanIncremental: vi.fn(async () => ({ candidates: [] })),
    startBatchImport: vi.fn(async (req: BatchImportRequest) => {
      started.push(req);
      return { job_id: `job_${started.length}` };
    }),
    cancelImportJob: vi.fn(async () => true),
    finalizeIncrementalSync: vi.fn(async () => null),
    emitMutated: (caseId: string) => mutated.push(caseId),
    now: () => 1_700_000_000_000 + n++,
    random: () => 0.5,
    ...overrides,
  };
  const queue = createIngestionQueue(deps);
  const ev = (e: Partial<ImportProgressEvent>) => queue.handleEvent({ job_id: 'job_1', case_id: 'case_a', file_name: '', message: '', ...e } as ImportProgressEvent);
  return { queue, deps, started, mutated, ev };
}

describe('filling the queue', () => {
  it('addPaths adds each path once across calls and within one answer', async () => {
    const { queue, deps, mutated } = setup({
      scanImportPaths: vi.fn(async (paths: string[]) => [...paths, paths[0]].map((p) => cand(p))),
    });
    expect(await queue.addPaths(['/d/a.pdf', '/d/b.png'], 'case_a')).toBe(2);
    expect(await queue.addPaths(['/d/b.png', '/d/c.docx'])).toBe(1);
    const s = queue.getState();
    expect(s.items.map((i) => i.pdf_path)).toEqual(['/d/a.pdf', '/d/b.png', '/d/c.docx']);
    expect(s.items.map((i) => i.ext)).toEqual(['pdf', 'png', 'docx']);
    expect(s.items[0].item_id).toMatch(/^qi_[0-9a-z]+_[0-9a-z]{5}$/);
    expect(new Set(s.items.map((i) => i.item_id)).size).toBe(3);
    expect(s.reviewContext).toBe('manual');
    expect(deps.scanImportPaths).toHaveBeenLastCalledWith(['/d/b.png', '/d/c.docx'], null);
    expect(mutated).toEqual(['case_a']);
  });

  it('gives cloud and archive items their notes and leaves cloud files unselected', async () => {
    const { queue } = setup({
      scanImportPaths: vi.fn(async () => [
        cand('/d/x.pdf', { cloud_status: 'cloud_only' }),
        cand('/z/in.csv', { zip_source: 'pack.zip', sha256: '' }),
        cand('/d/y.png'),
      ]),
    });
    await queue.addPaths(['/d']);
    const [cloud, zipped, plain] = queue.getState().items;
    expect([cloud.selected, cloud.message]).toEqual([false, NOTES.cloud]);
    expect([zipped.selected, zipped.message, zipped.sha256]).toEqual([true, '解包自 pack.zip · 待确认', undefined]);
    expect(plain.message).toBe('待确认转录');
  });

  it('a failing scan rejects and shows its text', async () => {
    const { queue } = setup({ scanImportPaths: vi.fn(async () => Promise.reject('扫描失败: x')) });
    await expect(queue.addPaths(['/d'])).rejects.toBe('扫描失败: x');
    expect(queue.getState().errorMsg).toBe('扫描失败: x');
  });

  it('derives the extension from the name when the candidate has none', () => {
    const cases: [unknown, string, string][] = [
      [' .PDF ', 'a.pdf', 'pdf'],
      ['', 'Report.DOCX', 'docx'],
      [null, '.hidden', 'file'],
      [undefined, 'trailing.', 'file'],
      ['', 'noext', 'file'],
    ];
    for (const [ext, name, want] of cases) expect(candidateExt(ext, name)).toBe(want);
  });

  it('incremental candidates replace the idle queue and carry provenance and notes', () => {
    const { queue } = setup();
    const inc: IncrementalCandidate[] = [
      { ...cand('/p/sub/a.pdf'), zone: 'subfolder', folder_display: 'sub', inferred_party: 'plaintiff', detected_folder_key: '' },
      { ...cand('/p/b.pdf'), zone: 'unsorted', folder_display: '根目录' },
      { ...cand('/p/c.pdf'), zone: 'other' },
    ];
    expect(queue.enqueueIncrementalCandidates('case_a', inc, 'new_case')).toBe(3);
    const s = queue.getState();
    expect(s.reviewContext).toBe('new_case');
    expect(s.items.map((i) => i.message)).toEqual(['目录锁定: sub', '待归位 (根目录)', '来自课题资料文件夹']);
    expect(s.items[0]).toMatchObject({ incremental: true, submitting_party: 'plaintiff' });
    expect(s.items[0].pinned_folder_key).toBeUndefined();
    expect(queue.enqueueIncrementalCandidates('case_a', [inc[0], { ...cand('/p/d.pdf') }], 'incremental', false)).toBe(1);
    expect(queue.enqueueIncrementalCandidates('case_a', [])).toBe(0);
  });

  it('a cleared queue drops the outcome of a background scan still in flight', async () => {
    let answer!: (v: { candidates: IncrementalCandidate[] }) => void;
    const { queue } = setup({ scanIncremental: vi.fn(() => new Promise<{ candidates: IncrementalCandidate[] }>((r) => (answer = r))) });
    const pending = queue.scanCaseFolderInBackground('case_a');
    expect(queue.getState().scanningFolder).toBe(true);
    queue.clearQueue();
    answer({ candidates: [cand('/p/a.pdf')] });
    await pending;
    expect(queue.getState().items).toEqual([]);
    expect(queue.getState().scanningFolder).toBe(false);
  });

  it('a failed background scan names the step', async () => {
    const { queue } = setup({ scanIncremental: vi.fn(async () => Promise.reject('无法读取')) });
    await queue.scanCaseFolderInBackground('case_a');
    expect(queue.getState().errorMsg).toBe('扫描课题资料文件夹失败：无法读取');
  });

  it('a single-file preload that finds nothing says so', async () => {
    const { queue } = setup({ scanImportPaths: vi.fn(async () => []) });
    await queue.preloadSingleFile('/gone.pdf');
    expect(queue.getState().errorMsg).toBe('未找到可解析文件：/gone.pdf');
  });
});

describe('selection', () => {
  it('extension, cloud and all switches skip completed items', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf', '/d/b.PDF', '/d/c.mp4']);
    const first = queue.getState().items[0].item_id;
    ev({ item_id: first, stage: 'completed' });
    queue.setExtensionSelected('.PDF', false);
    expect(queue.getState().items.map((i) => i.selected)).toEqual([true, false, true]);
    queue.setAllSelected(false);
    expect(queue.getState().items.map((i) => i.selected)).toEqual([true, false, false]);
    queue.toggleItemSelected(queue.getState().items[2].item_id);
    expect(queue.getState().items[2].selected).toBe(true);
  });
});

describe('starting, following and cancelling a job', () => {
  it('starts the selected items, drops unselected ones and keeps completed ones', async () => {
    const { queue, started, ev } = setup();
    await queue.addPaths(['/d/a.pdf', '/d/b.png', '/d/c.csv']);
    const [a, b, c] = queue.getState().items;
    ev({ item_id: a.item_id, stage: 'completed', total: 3 });
    queue.toggleItemSelected(c.item_id);
    queue.updateItemPages(b.item_id, ' 1-5 ');
    await queue.startBatch('case_a');
    expect(started[0]).toEqual({
      case_id: 'case_a',
      resume: true,
      items: [{ item_id: b.item_id, pdf_path: '/d/b.png', pages: '1-5', replace: true }],
    });
    const s = queue.getState();
    expect(s.items.map((i) => [i.pdf_path, i.status, i.message])).toEqual([
      ['/d/a.pdf', 'completed', ''],
      ['/d/b.png', 'queued', '排队中…'],
    ]);
    expect([s.running, s.activeJobId]).toEqual([true, 'job_1']);
  });

  it('with every item completed it runs the whole queue again; with none selected it starts nothing', async () => {
    const { queue, started, ev } = setup();
    await queue.addPaths(['/d/a.pdf', '/d/b.pdf']);
    queue.setAllSelected(false);
    await queue.startBatch('case_a');
    expect(started).toHaveLength(0);
    for (const item of queue.getState().items) ev({ item_id: item.item_id, stage: 'completed' });
    await queue.startBatch('case_a');
    expect(started[0].items).toHaveLength(2);
    expect(queue.getState().items.every((i) => i.status === 'queued')).toBe(true);
  });

  it('accounts pages and tokens per item', async () => {
    const { queue, ev, mutated } = setup();
    await queue.addPaths(['/d/a.pdf']);
    const id = queue.getState().items[0].item_id;
    await queue.startBatch('case_a');
    ev({ item_id: id, stage: 'transcribing', event: 'page_done', total: 4, total_tokens: 120 });
    ev({ item_id: id, stage: 'transcribing', event: 'page_done', total: null, total_tokens: null });
    let item = queue.getState().items[0];
    expect([item.done_pages, item.total_pages, item.tokens]).toEqual([2, 4, 120]);
    ev({ item_id: id, stage: 'completed', event: 'item_completed', total: null, total_tokens: 300, message: 'ok' });
    item = queue.getState().items[0];
    expect([item.status, item.done_pages, item.tokens, item.message]).toEqual(['completed', 4, 300, 'ok']);
    const s = queue.getState();
    expect([s.completedCount, s.failedCount, s.totalTokens]).toEqual([1, 0, 300]);
    expect(mutated).toContain('case_a');
  });

  it('takes the pages done from a thinned-out page event of a long document', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf']);
    const id = queue.getState().items[0].item_id;
    await queue.startBatch('case_a');
    ev({ item_id: id, stage: 'transcribing', event: 'page_done', page: 1, total: 3000, pages_done: 1 });
    ev({ item_id: id, stage: 'transcribing', event: 'page_done', page: 30, total: 3000, pages_done: 30 });
    expect(queue.getState().items[0].done_pages).toBe(30);
    ev({ item_id: id, stage: 'transcribing', event: 'page_done', page: 3000, total: 3000, pages_done: 3000 });
    expect(queue.getState().items[0].done_pages).toBe(3000);
  });

  it('takes events before the start answer, then ignores other jobs, even in the log', async () => {
    let answer!: (v: { job_id: string }) => void;
    const { queue, ev } = setup({ startBatchImport: vi.fn(() => new Promise<{ job_id: string }>((r) => (answer = r))) });
    await queue.addPaths(['/d/a.pdf']);
    const id = queue.getState().items[0].item_id;
    const starting = queue.startBatch('case_a');
    ev({ job_id: 'job_9', item_id: id, stage: 'starting', message: 'init' });
    expect(queue.getState().items[0].status).toBe('starting');
    answer({ job_id: 'job_9' });
    await starting;
    const logs = queue.getState().logs.length;
    ev({ job_id: 'job_other', item_id: id, stage: 'failed' });
    expect(queue.getState().items[0].status).toBe('starting');
    expect(queue.getState().logs).toHaveLength(logs);
  });

  it('a second job hears its early events although the first job id is still kept', async () => {
    let answer!: (v: { job_id: string }) => void;
    const { queue, ev, deps } = setup();
    await queue.addPaths(['/d/a.pdf']);
    await queue.startBatch('case_a');
    ev({ job_id: 'job_1', stage: 'batch_completed', message: '批量任务结束' });
    expect(queue.getState().activeJobId).toBe('job_1');
    (deps.startBatchImport as ReturnType<typeof vi.fn>).mockImplementation(() => new Promise((r) => (answer = r)));
    await queue.addPaths(['/d/b.pdf']);
    const next = queue.startBatch('case_a');
    const b = queue.getState().items.find((i) => i.pdf_path === '/d/b.pdf')!;
    ev({ job_id: 'job_2', item_id: b.item_id, stage: 'completed', total: 1 });
    ev({ job_id: 'job_2', stage: 'batch_completed', message: '批量任务结束：成功 1 / 1 份' });
    expect(queue.getState().running).toBe(false);
    expect(queue.getState().items.find((i) => i.item_id === b.item_id)!.status).toBe('completed');
    answer({ job_id: 'job_2' });
    await next;
    ev({ job_id: 'job_1', item_id: b.item_id, stage: 'failed' });
    expect(queue.getState().items.find((i) => i.item_id === b.item_id)!.status).toBe('completed');
  });

  it('a refused start fails every row it would have run with the core text, and can be started again', async () => {
    const refusal = '当前课题为官方内置算力，请先登录账号';
    const { queue, deps, started } = setup({ startBatchImport: vi.fn(async () => Promise.reject(refusal)) });
    await queue.addPaths(['/d/a.pdf', '/d/b.docx', '/d/c.txt']);
    queue.toggleItemSelected(queue.getState().items[2].item_id);
    await queue.startBatch('case_x');
    const s = queue.getState();
    expect([s.running, s.errorMsg]).toEqual([false, refusal]);
    expect(s.items.map((i) => [i.pdf_path, i.status, i.message, i.failure_code])).toEqual([
      ['/d/a.pdf', 'failed', refusal, 'START_REFUSED'],
      ['/d/b.docx', 'failed', refusal, 'START_REFUSED'],
    ]);
    expect(s.items.some((i) => i.message === NOTES.queued)).toBe(false);
    expect([s.failedCount, s.lastOutcome]).toEqual([2, { kind: 'failed', failed: 2, cancelled: 0, attention: 0, total: 2 }]);

    (deps.startBatchImport as ReturnType<typeof vi.fn>).mockImplementation(async (req: BatchImportRequest) => {
      started.push(req);
      return { job_id: 'job_ok' };
    });
    await queue.retryFailed('case_x');
    const again = queue.getState();
    expect(started[0].items).toHaveLength(2);
    expect([again.running, again.errorMsg, again.lastOutcome]).toEqual([true, null, null]);
    expect(again.items.every((i) => i.status === 'queued' && i.failure_code === undefined)).toBe(true);
  });

  it('the outcome of a batch counts its failed items; a cancelled batch is not a failure', async () => {
    const cases: { stages: string[]; end: string; want: { kind: string; failed: number; cancelled: number; attention: number; total: number } }[] = [
      { stages: ['completed', 'completed'], end: 'batch_completed', want: { kind: 'ok', failed: 0, cancelled: 0, attention: 0, total: 2 } },
      { stages: ['completed', 'failed'], end: 'batch_completed', want: { kind: 'partial', failed: 1, cancelled: 0, attention: 0, total: 2 } },
      { stages: ['failed', 'failed'], end: 'batch_completed', want: { kind: 'failed', failed: 2, cancelled: 0, attention: 0, total: 2 } },
      { stages: ['failed', 'cancelled'], end: 'batch_cancelled', want: { kind: 'cancelled', failed: 1, cancelled: 1, attention: 0, total: 2 } },
      // Stored without content: never a success, never a failure either.
      { stages: ['completed', 'needs_attention'], end: 'batch_completed', want: { kind: 'attention', failed: 0, cancelled: 0, attention: 1, total: 2 } },
      { stages: ['needs_attention', 'failed'], end: 'batch_completed', want: { kind: 'partial', failed: 1, cancelled: 0, attention: 1, total: 2 } },
    ];
    for (const c of cases) {
      const { queue, ev } = setup();
      await queue.addPaths(['/d/a.pdf', '/d/b.pdf']);
      await queue.startBatch('case_a');
      queue.getState().items.forEach((item, i) => ev({ item_id: item.item_id, stage: c.stages[i], event: c.stages[i] === 'failed' ? 'FILE_UNREADABLE' : 'x' }));
      ev({ stage: c.end, message: 'end' });
      expect(queue.getState().lastOutcome, JSON.stringify(c)).toEqual(c.want);
      const failed = queue.getState().items.filter((i) => i.status === 'failed');
      expect(failed.every((i) => i.failure_code === 'FILE_UNREADABLE')).toBe(true);
    }
  });

  it('an alert of the network is kept with its kind, so that the review words it', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf']);
    await queue.startBatch('case_a');
    ev({ stage: 'error_alert', event: 'NETWORK_ERROR', message: '网络连接中断或云端服务响应超时…' });
    expect([queue.getState().errorMsg, queue.getState().errorKind]).toEqual(['网络连接中断或云端服务响应超时…', 'import.network']);
    expect(haltWords(queue.getState().errorKind, '网络…', makeTr('en'))).toMatch(/^The network connection dropped/);
    expect(haltWords(queue.getState().errorKind, '网络…', makeTr('zh'))).toBe('网络…');
  });

  it('keeps the kind and the fields of a failed item\'s failure, and forgets them when it runs again', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/locked.pdf', '/d/other.pdf']);
    await queue.startBatch('case_a');
    const [locked, other] = queue.getState().items.map((i) => i.item_id);
    ev({ item_id: locked, stage: 'failed', event: 'PDF_ENCRYPTED', message: '解析失败 (PDF_ENCRYPTED): pdfinfo: x', error_kind: 'import.pdf_encrypted', error_fields: { detail: 'pdfinfo: x', pages: 3 } });
    // A failure without a kind keeps only its code.
    ev({ item_id: other, stage: 'failed', event: 'WAIT_ERROR', message: 'x' });
    const [a, b] = queue.getState().items;
    expect(a.failure).toEqual({ kind: 'import.pdf_encrypted', fields: { detail: 'pdfinfo: x' } });
    expect([b.failure, b.failure_code]).toEqual([undefined, 'WAIT_ERROR']);
    ev({ stage: 'batch_completed', message: 'end' });
    await queue.retryFailed('case_a');
    expect(queue.getState().items.map((i) => i.failure)).toEqual([undefined, undefined]);
  });

  it('keeps the quality check an item reported, counts items with pages to review and forgets the check on a new run', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/scan.pdf', '/d/notes.txt']);
    await queue.startBatch('case_a');
    const [scan, notes] = queue.getState().items;
    ev({ item_id: scan.item_id, stage: 'transcribing', event: 'qa_completed', message: '质检完成：1 页文字层已修复，2 页经 OCR 识别，请复核', quality: { status: 'done', repaired_pages: 1, ocr_pages: 2 } });
    ev({ item_id: scan.item_id, stage: 'completed', event: 'item_completed', total: 3, message: 'ok' });
    ev({ item_id: notes.item_id, stage: 'completed', event: 'item_completed', total: 1, message: 'ok', quality: { status: 'done', repaired_pages: 0, ocr_pages: 0 } });
    ev({ stage: 'batch_completed', message: '批量任务结束：成功 2 / 2 份，失败 0 份。' });
    const s = queue.getState();
    expect(s.items.map((i) => i.quality)).toEqual([
      { status: 'done', repaired_pages: 1, ocr_pages: 2, unextracted_pages: 0, imageless_pages: 0, doubtful_pages: 0, unreadable_pages: 0, transcript_pages: 0, ocr_layer_pages: 0, unread: [], left_out: [] },
      { status: 'done', repaired_pages: 0, ocr_pages: 0, unextracted_pages: 0, imageless_pages: 0, doubtful_pages: 0, unreadable_pages: 0, transcript_pages: 0, ocr_layer_pages: 0, unread: [], left_out: [] },
    ]);
    expect(s.lastOutcome).toEqual({ kind: 'ok', failed: 0, cancelled: 0, attention: 0, total: 2, review: 1 });
    await queue.startBatch('case_a');
    expect(queue.getState().items.map((i) => i.quality)).toEqual([undefined, undefined]);
  });

  it('an item stored without its content needs attention, is counted apart and is imported again in its place on retry', async () => {
    const { queue, started, mutated, ev } = setup();
    queue.enqueueIncrementalCandidates('case_a', [{ path: '/d/talk.wav', file_name: 'talk.wav' }, { path: '/d/a.pdf', file_name: 'a.pdf' }]);
    await queue.startBatch('case_a');
    const [talk, pdf] = queue.getState().items;
    ev({ item_id: talk.item_id, stage: 'needs_attention', event: 'item_needs_attention', total: 1, message: '《talk.wav》已入库，但内容未能提取（未配置语音转写服务）。请配置' });
    ev({ item_id: pdf.item_id, stage: 'completed', event: 'item_completed', total: 2, message: 'ok' });
    ev({ stage: 'batch_completed', message: '批量任务结束：成功 1 / 2 份，需处理 1 份（内容未能提取），失败 0 份。' });
    const s = queue.getState();
    expect([s.completedCount, s.attentionCount, s.failedCount]).toEqual([1, 1, 0]);
    expect(s.items[0].status).toBe('needs_attention');
    expect(s.items[0].done_pages).toBe(1);
    // The stored item, the completed one and the batch's end each reload the documents.
    expect(mutated).toEqual(['case_a', 'case_a', 'case_a']);
    expect(started[0].items.map((i) => i.replace)).toEqual([false, false]);

    await queue.retryFailed('case_a');
    expect(started[1].items.map((i) => [i.pdf_path, i.replace])).toEqual([['/d/talk.wav', true]]);
  });

  it('a cancel pressed before the start answers is sent as soon as the job id arrives', async () => {
    let answer!: (v: { job_id: string }) => void;
    const { queue, deps, ev } = setup({ startBatchImport: vi.fn(() => new Promise<{ job_id: string }>((r) => (answer = r))) });
    await queue.addPaths(['/d/a.pdf']);
    const starting = queue.startBatch('case_a');
    await queue.cancelActive();
    expect(queue.getState().cancelling).toBe(true);
    expect(deps.cancelImportJob).not.toHaveBeenCalled();
    answer({ job_id: 'job_7' });
    await starting;
    expect(deps.cancelImportJob).toHaveBeenCalledWith('job_7');
    expect(queue.getState().cancelling).toBe(true);
    ev({ job_id: 'job_7', stage: 'batch_cancelled', message: '批量任务已中止' });
    expect([queue.getState().running, queue.getState().cancelling]).toEqual([false, false]);
  });

  it('a remembered cancel is dropped when the start is refused or the job ended first', async () => {
    let answer!: (v: { job_id: string }) => void;
    const { queue, deps, ev } = setup({ startBatchImport: vi.fn(() => new Promise<{ job_id: string }>((r) => (answer = r))) });
    await queue.addPaths(['/d/a.pdf']);
    const starting = queue.startBatch('case_a');
    await queue.cancelActive();
    ev({ job_id: 'job_8', stage: 'batch_completed', message: '批量任务结束' });
    answer({ job_id: 'job_8' });
    await starting;
    expect(deps.cancelImportJob).not.toHaveBeenCalled();

    (deps.startBatchImport as ReturnType<typeof vi.fn>).mockImplementation(async () => Promise.reject('refused'));
    await queue.startBatch('case_a');
    expect(queue.getState().cancelling).toBe(false);
    await queue.cancelActive();
    expect(queue.getState().cancelling).toBe(false);
  });

  it('a refused staging is reported as a failed batch', () => {
    const { queue } = setup();
    queue.reportFailure('所选文件不存在: /x');
    expect([queue.getState().errorMsg, queue.getState().lastOutcome]).toEqual(['所选文件不存在: /x', { kind: 'failed', failed: 0, cancelled: 0, attention: 0, total: 0 }]);
    queue.clearQueue();
    expect(queue.getState().lastOutcome).toBeNull();
  });

  it('cancel marks cancelling until the end event; a failed cancel clears it', async () => {
    const { queue, ev, deps } = setup();
    await queue.addPaths(['/d/a.pdf', '/d/b.pdf']);
    const [a, b] = queue.getState().items;
    await queue.startBatch('case_a');
    await queue.cancelActive();
    expect(deps.cancelImportJob).toHaveBeenCalledWith('job_1');
    expect(queue.getState().cancelling).toBe(true);
    ev({ item_id: a.item_id, stage: 'cancelled', event: 'item_cancelled' });
    ev({ item_id: b.item_id, stage: 'cancelled', event: 'item_cancelled' });
    ev({ stage: 'batch_cancelled', event: 'batch_cancelled', message: '批量任务已中止：成功 0 份，失败 0 份，已取消 2 份。' });
    const s = queue.getState();
    expect([s.running, s.cancelling, s.summaryMessage, s.failedCount, s.cancelledCount]).toEqual([false, false, '批量任务已中止：成功 0 份，失败 0 份，已取消 2 份。', 0, 2]);

    (deps.cancelImportJob as ReturnType<typeof vi.fn>).mockImplementation(async () => Promise.reject('x'));
    await queue.retryFailed('case_a'); // nothing failed: nothing starts
    expect(queue.getState().running).toBe(false);
    await queue.retryCancelled('case_a');
    expect(queue.getState().items.map((i) => i.status)).toEqual(['queued', 'queued']);
    await queue.cancelActive();
    expect(queue.getState().cancelling).toBe(false);
  });

  it('retry runs the failed items and the cancelled ones apart, keeping the others listed', async () => {
    const { queue, started, ev } = setup();
    await queue.addPaths(['/d/a.pdf', '/d/b.pdf', '/d/c.pdf']);
    await queue.startBatch('case_a');
    const [a, b, c] = queue.getState().items;
    ev({ item_id: a.item_id, stage: 'failed', event: 'FILE_UNREADABLE' });
    ev({ item_id: b.item_id, stage: 'cancelled', event: 'item_cancelled' });
    ev({ item_id: c.item_id, stage: 'cancelled', event: 'item_cancelled' });
    ev({ stage: 'batch_cancelled', event: 'batch_cancelled', message: '批量任务已中止：成功 0 份，失败 1 份，已取消 2 份。' });
    expect([queue.getState().failedCount, queue.getState().cancelledCount]).toEqual([1, 2]);
    expect(queue.getState().lastOutcome).toEqual({ kind: 'cancelled', failed: 1, cancelled: 2, attention: 0, total: 3 });

    await queue.retryCancelled('case_a');
    expect(started[1].items.map((i) => i.pdf_path)).toEqual(['/d/b.pdf', '/d/c.pdf']);
    expect(queue.getState().items.map((i) => i.status)).toEqual(['failed', 'queued', 'queued']);
    ev({ job_id: 'job_2', item_id: b.item_id, stage: 'completed', event: 'item_completed' });
    ev({ job_id: 'job_2', item_id: c.item_id, stage: 'cancelled', event: 'item_cancelled' });
    ev({ job_id: 'job_2', stage: 'batch_cancelled', event: 'batch_cancelled', message: 'end' });
    // The outcome counts the rows as they stand, as the progress line and the summary do: the
    // failed item the run left alone is counted too.
    expect(queue.getState().lastOutcome).toEqual({ kind: 'cancelled', failed: 1, cancelled: 1, attention: 0, total: 3 });

    await queue.retryFailed('case_a');
    expect(started[2].items.map((i) => i.pdf_path)).toEqual(['/d/a.pdf']);
    expect(queue.getState().items.map((i) => i.status)).toEqual(['queued', 'completed', 'cancelled']);
  });

  it('a quota halt lands in errorMsg, not in the summary', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf']);
    await queue.startBatch('case_a');
    const msg = '算力额度已耗尽（已完成页已保留断点缓存）（本轮已完成 0/1 份）';
    ev({ stage: 'batch_completed', message: msg });
    expect([queue.getState().errorMsg, queue.getState().summaryMessage]).toEqual([msg, null]);
  });

  it('an error alert shows its text without touching items', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf']);
    await queue.startBatch('case_a');
    ev({ stage: 'error_alert', message: '网络连接中断' });
    expect(queue.getState().errorMsg).toBe('网络连接中断');
    expect(queue.getState().running).toBe(true);
  });

  it('re-files once after an incremental batch completes, never after a cancelled one', async () => {
    const finalize = vi.fn(async () => ({ filing_dir: '/f', moved_files: 2, exported_docs: 1, needs_split_bundles: [{ doc_id: 'doc_v', doc_title: 'Collected Papers', page_count: 40 }] }));
    const { queue, ev } = setup({ finalizeIncrementalSync: finalize });
    queue.enqueueIncrementalCandidates('case_a', [cand('/p/a.pdf')]);
    await queue.startBatch('case_a');
    ev({ stage: 'batch_cancelled', message: '已中止' });
    expect(finalize).not.toHaveBeenCalled();
    await queue.retryFailed('case_a'); // nothing failed: nothing starts
    queue.setAllSelected(true);
    ev({ job_id: 'job_1', item_id: queue.getState().items[0].item_id, stage: 'failed' });
    await queue.retryFailed('case_a');
    expect(queue.getState().running).toBe(true);
    ev({ job_id: 'job_2', stage: 'batch_completed', message: '完成' });
    await vi.waitFor(() => expect(queue.getState().finalizingSync).toBe(false));
    expect(finalize).toHaveBeenCalledTimes(1);
    expect(queue.getState().summaryMessage).toBe('完成 · 增量归位完成：自动移动归位 2 份，补齐转录 1 份；另有 1 册合订文献已留底待章节拆包');
  });

  it.each([
    [
      'an engine error',
      { stage: 'transcribing', event: 'error', file_name: 'locked.pdf', message: '错误 [PDF_ENCRYPTED]：pdfinfo: Incorrect password', line_kind: 'import_log.engine_error', line_fields: { code: 'PDF_ENCRYPTED', failure: 'import.pdf_encrypted', detail: 'pdfinfo: Incorrect password' } },
      '[transcribing] (locked.pdf) This PDF is protected by a password and cannot be read. Remove the password, then import it again\n  Details: pdfinfo: Incorrect password',
      '[transcribing] (locked.pdf) この PDF はパスワードで保護されているため読み取れません。パスワードを解除してから取り込んでください\n  詳細：pdfinfo: Incorrect password',
    ],
    [
      'a page read by local OCR',
      { stage: 'transcribing', event: 'page_done', file_name: 'a.pdf', page: 2, total: 5, message: '第 2 / 5 页完成 (1.2s) · 本机截图OCR保底', line_kind: 'import_log.page_done', line_fields: { page: '2', total: '5', seconds: '1.2', ocr_fallback: 'yes' } },
      '[transcribing] (a.pdf) Page 2 of 5 done (1.2 s) · read by offline OCR from its page image',
      '[transcribing] (a.pdf) 2 / 5 ページ完了（1.2 秒）・ページ画像からオフライン OCR で補完',
    ],
    [
      'a retry with the engine\'s reason',
      { stage: 'transcribing', event: 'page_retry', file_name: 'a.pdf', page: 3, message: '第 3 页触发重试：超时', line_kind: 'import_log.page_retry', line_fields: { page: '3', reason: '超时' } },
      '[transcribing] (a.pdf) Page 3: trying again\n  Details: 超时',
      '[transcribing] (a.pdf) 3 ページを再試行しています\n  詳細：超时',
    ],
    [
      'a cancel',
      { stage: 'cancelled', event: 'item_cancelled', file_name: 'b.pdf', message: '已跳过《b.pdf》（任务已取消）', line_kind: 'import_log.skipped_cancelled', line_fields: { name: 'b.pdf' } },
      '[cancelled] (b.pdf) Skipped “b.pdf” (the import was cancelled)',
      '[cancelled] (b.pdf) 『b.pdf』をスキップしました（取り込みは中止されました）',
    ],
    [
      'the network alert',
      { stage: 'error_alert', event: 'NETWORK_ERROR', message: '网络连接中断或云端服务响应超时' },
      '[error_alert] The network connection dropped or the service did not answer in time. The pages done so far are kept; continue the import once the network is back',
      '[error_alert] ネットワーク接続が切れたか、サービスの応答がタイムアウトしました。完了したページは保存済みです。ネットワークが回復したら取り込みを再開してください',
    ],
  ] as const)('words the log line of %s from the fields its event carries', async (_what, event, en, ja) => {
    const { queue, ev } = setup();
    ev(event as Partial<ImportProgressEvent>);
    const entry = queue.getState().logs.at(-1)!;
    expect(entry.line).toBe(`${entry.step?.head} ${event.message}`);
    expect(logLineText(entry, makeTr('en'))).toBe(en);
    expect(logLineText(entry, makeTr('ja'))).toBe(ja);
  });

  it.each([
    [
      'stopped after the engine, its finished pages kept',
      { message: '《a.pdf》解析已中止（已完成页已保留断点缓存）', line_kind: 'import_log.read_stopped', line_fields: { name: 'a.pdf' } },
      'Reading “a.pdf” was stopped (the finished pages are kept for resuming)',
      '『a.pdf』の解析を中止しました（完了したページは再開用に保存済みです）',
    ],
    [
      'cancelled while the engine read it',
      { message: '《a.pdf》已取消解析', line_kind: 'import_log.read_cancelled', line_fields: { name: 'a.pdf' } },
      'Reading “a.pdf” was cancelled',
      '『a.pdf』の解析を取り消しました',
    ],
    ['cancelled with a line of no kind', { message: '《a.pdf》已取消解析' }, 'Cancelled', '中止しました'],
  ] as const)('a cancelled row, %s, says in English and Japanese what it says in Chinese', async (_what, event, en, ja) => {
    const { queue, ev } = setup();
    queue.enqueueIncrementalCandidates('case_a', [cand('/p/a.pdf')]);
    await queue.startBatch('case_a');
    ev({ job_id: 'job_1', item_id: queue.getState().items[0].item_id, stage: 'cancelled', event: 'item_cancelled', file_name: 'a.pdf', ...event } as Partial<ImportProgressEvent>);
    const row = queue.getState().items[0];
    expect(row.status).toBe('cancelled');
    expect(itemNote(row, makeTr('zh')).text).toBe(event.message);
    expect(itemNote(row, makeTr('en')).text).toBe(en);
    expect(itemNote(row, makeTr('ja')).text).toBe(ja);
    // A later report on the row words it from that report, not from the old line.
    ev({ job_id: 'job_1', item_id: row.item_id, stage: 'queued', message: '等待中' });
    expect(queue.getState().items[0].line).toBeUndefined();
  });

  it('words the filing lines after an incremental batch, the failure\'s text on the details line', async () => {
    const filed = vi.fn(async () => ({ filing_dir: '/f', moved_files: 2, exported_docs: 1, needs_split_bundles: [{ doc_id: 'doc_v', doc_title: 'Collected Papers', page_count: 40 }] }));
    const one = setup({ finalizeIncrementalSync: filed });
    one.queue.enqueueIncrementalCandidates('case_a', [cand('/p/a.pdf')]);
    await one.queue.startBatch('case_a');
    one.ev({ stage: 'batch_completed', message: '完成' });
    await vi.waitFor(() => expect(one.queue.getState().finalizingSync).toBe(false));
    const line = one.queue.getState().logs.at(-1)!;
    expect(logLineText(line, makeTr('en'))).toBe('[incremental_sync] Filed: 2 moved into place, 1 transcripts completed; 1 bound volume is kept for splitting into chapters');
    expect(logLineText(line, makeTr('zh'))).toBe(line.line);

    const refused = vi.fn(async () => {
      throw new CoreError('归档目录不可写', 'mirror.not_writable', {});
    });
    const two = setup({ finalizeIncrementalSync: refused });
    two.queue.enqueueIncrementalCandidates('case_a', [cand('/p/a.pdf')]);
    await two.queue.startBatch('case_a');
    two.ev({ stage: 'batch_completed', message: '完成' });
    await vi.waitFor(() => expect(two.queue.getState().finalizingSync).toBe(false));
    const warned = two.queue.getState().logs.at(-1)!;
    const [first, detail] = logLineText(warned, makeTr('ja')).split('\n');
    expect(first).toBe('[incremental_sync] 新しい資料の振り分けが完了しませんでした');
    expect(detail.startsWith('  詳細：')).toBe(true);
  });

  it('the log never holds more than 151 lines', async () => {
    const { queue, ev } = setup();
    for (let i = 0; i < 400; i += 1) ev({ stage: 'transcribing', message: `line ${i}` });
    const logs = queue.getState().logs;
    expect(logs).toHaveLength(151);
    expect(logs[150]).toEqual({ line: '[transcribing] line 399' });
    ev({ stage: 'starting', file_name: 'a.pdf', message: 'go' });
    expect(queue.getState().logs[150]).toEqual({ line: '[starting] (a.pdf) go' });
  });

  it('clearQueue refuses while running and forgets the job otherwise', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf']);
    await queue.startBatch('case_a');
    queue.clearQueue();
    expect(queue.getState().items).toHaveLength(1);
    ev({ stage: 'batch_completed', message: 'done' });
    queue.clearQueue();
    expect([queue.getState().items.length, queue.getState().activeJobId]).toEqual([0, null]);
  });
  it('keeps the counts of the batch end, and takes a run paused for the quota as an error by its code', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf', '/d/b.pdf']);
    await queue.startBatch('case_a');
    const counts = { succeeded: 1, total: 2, needs_attention: 0, failed: 1, cancelled: 0, moderation_pages: 0, halt_code: null, halt_reason: null };
    ev({ stage: 'batch_completed', message: '批量任务结束：成功 1 / 2 份，失败 1 份。', summary: counts });
    let s = queue.getState();
    expect(s.summary).toEqual({ stopped: false, alert: false, message: '批量任务结束：成功 1 / 2 份，失败 1 份。', counts });
    expect([s.summaryMessage, s.errorMsg]).toEqual(['批量任务结束：成功 1 / 2 份，失败 1 份。', null]);

    await queue.startBatch('case_a');
    expect(queue.getState().summary).toBeNull();
    // No alert word in the line: the code decides.
    const paused = { ...counts, halt_code: 'QUOTA_EXHAUSTED', halt_reason: 'quota' };
    ev({ job_id: 'job_2', stage: 'batch_completed', message: 'quota（本轮已完成 1/2 份）', summary: paused });
    s = queue.getState();
    expect(s.summary?.alert).toBe(true);
    expect([s.summaryMessage, s.errorMsg]).toEqual([null, 'quota（本轮已完成 1/2 份）']);
  });
  it('keeps the kind of a row\'s own note until the core reports on the row', async () => {
    const { queue, ev } = setup();
    await queue.addPaths(['/d/a.pdf']);
    expect(queue.getState().items[0].note).toEqual({ kind: 'pending' });
    await queue.startBatch('case_a');
    const [a] = queue.getState().items;
    expect(a.note).toEqual({ kind: 'queued' });
    ev({ item_id: a.item_id, stage: 'transcribing', event: 'page_done', message: '第 1 页完成' });
    expect(queue.getState().items[0].note).toBeUndefined();
    expect(queue.getState().items[0].message).toBe('第 1 页完成');
  });
});

describe('going on with an interrupted batch', () => {
  const interrupted: InterruptedBatch = {
    job_id: 'job_0123456789',
    case_id: 'case_a',
    case_name: '课题甲',
    started_at: 1_700_000_000,
    resume: false,
    total: 4,
    done: 2,
    remaining: [
      { item_id: 'q2', pdf_path: '/d/c.pdf', file_name: 'c.pdf', pages: '3-4', replace: true, submitting_party: null, party_reason: null, material_role: null, pinned_folder_key: null, state: 'failed' },
      { item_id: 'q3', pdf_path: '/d/d.txt', file_name: 'd.txt', pages: null, replace: false, submitting_party: null, party_reason: null, material_role: 'primary', pinned_folder_key: null, state: '' },
    ],
  };

  it('fills the queue with what was left and sends the batch it goes on with, once', async () => {
    const { queue, started } = setup();
    expect(queue.loadInterrupted(interrupted)).toBe(2);
    let s = queue.getState();
    expect(s.reviewContext).toBe('interrupted');
    expect(s.resume).toBe(false);
    expect(s.items.map((i) => [i.pdf_path, i.pages, i.selected, i.incremental === true, i.message])).toEqual([
      ['/d/c.pdf', '3-4', true, false, '上次导入中断前未成功 · 待继续'],
      ['/d/d.txt', '', true, true, '上次导入中断时尚未完成 · 待继续'],
    ]);
    expect(noteWords(s.items[1].note!)[1]).toBe('Not done when the import was cut off · to go on with');
    await queue.startBatch('case_a');
    expect(started[0].continues).toBe('job_0123456789');
    expect(started[0].items.map((i) => [i.pdf_path, i.pages ?? null, i.replace, i.material_role ?? null])).toEqual([
      ['/d/c.pdf', '3-4', true, null],
      ['/d/d.txt', null, false, 'primary'],
    ]);
    s = queue.getState();
    expect(s.continues).toBeNull();
    // A later batch of the same queue is a batch of its own.
    queue.handleEvent({ job_id: 'job_1', case_id: 'case_a', file_name: '', message: 'x', stage: 'batch_completed', item_id: '' } as ImportProgressEvent);
    await queue.startBatch('case_a');
    expect(started.length).toBe(2);
    expect(started[1].continues).toBeUndefined();
  });

  it('a batch taken up elsewhere is refused with its kind and not sent again', async () => {
    const { queue, started } = setup({
      startBatchImport: vi.fn(async () => Promise.reject(new CoreError('这批中断的导入已在别处继续或已不存在，请刷新后再试', CONTINUED_ELSEWHERE))),
    });
    queue.loadInterrupted(interrupted);
    await queue.startBatch('case_a');
    const s = queue.getState();
    expect(started.length).toBe(0);
    expect(s.errorKind).toBe(CONTINUED_ELSEWHERE);
    expect(s.continues).toBeNull();
    expect(startRefusalWords(s.errorKind, makeTr('ja'))).toContain('別の場所で再開');
    expect(startRefusalWords(null, makeTr('en'))).toBeNull();
    // In Chinese the core's own sentence, as the shared table of kinds has it.
    const table = JSON.parse(readFileSync(new URL('../../../../tests/data/error_kinds.json', import.meta.url), 'utf8')) as { kinds: { kind: string; zh: string }[] };
    const sample = table.kinds.find((k) => k.kind === CONTINUED_ELSEWHERE);
    expect(startRefusalWords(CONTINUED_ELSEWHERE, makeTr('zh'))).toBe(sample?.zh);
    expect(startRefusalWords(CONTINUED_ELSEWHERE, makeTr('en'))).not.toMatch(/[\u4e00-\u9fff]/);
  });

  it('is not loaded while a batch runs, and a cleared queue forgets it', async () => {
    const { queue } = setup({ startBatchImport: vi.fn(() => new Promise<{ job_id: string }>(() => {})) });
    await queue.addPaths(['/d/a.pdf']);
    void queue.startBatch('case_a');
    expect(queue.loadInterrupted(interrupted)).toBe(0);
    const idle = setup().queue;
    idle.loadInterrupted(interrupted);
    idle.clearQueue();
    expect(idle.getState().continues).toBeNull();
  });

  it('words the batch in each language', () => {
    const when = localMinute(interrupted.started_at);
    expect(interruptedBatchText(interrupted, makeTr('zh'))).toBe(`上次的导入未完成：课题「课题甲」已入库 2 / 4 份，还有 2 份未导入（${when} 开始）。`);
    expect(interruptedBatchText(interrupted, makeTr('en'))).toBe(`An import did not finish: 2 of 4 files of “课题甲” were stored, 2 were not (started ${when}).`);
    expect(interruptedBatchText({ ...interrupted, case_name: '', started_at: 0 }, makeTr('ja'))).toBe('前回の取り込みが完了していません：課題「case_a」は 4 件中 2 件を取り込み済み、2 件が未完了です。');
    expect(when).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  });
});

describe('the final note of an event', () => {
  it("keeps the engine's name of why a file's content was not read, and only a named one", () => {
    const base = { kind: 'unread', earlier: '', pages: 0, files: 0, reason: '未配置语音转写服务', setup: '请配置…' };
    expect(finalNoteOf({ ...base, cause: 'speech_service_missing' })).toEqual({ ...base, cause: 'speech_service_missing' });
    expect(finalNoteOf({ ...base, cause: '' })).toEqual(base);
    expect(finalNoteOf({ ...base, cause: 7 })).toEqual(base);
  });
});

describe('a project\'s remembered outcomes', () => {
  it('fill the queue with each row as its import ended, its cause with it, and a retry runs the failed and the stored-empty ones', async () => {
    const { queue, started } = setup();
    const ocr = { status: 'done', repaired_pages: 0, ocr_pages: 2, unextracted_pages: 0, imageless_pages: 0, doubtful_pages: 0 };
    const n = queue.loadOutcomes('case_a', [
      { pdf_path: '/d/locked.pdf', file_name: 'locked.pdf', pages: '2-3', state: 'failed', failure_code: 'PDF_ENCRYPTED', error_kind: 'import.pdf_encrypted', error_fields: { detail: 'needs a password' }, message: '解析失败 (PDF_ENCRYPTED): x' },
      { pdf_path: '/d/talk.wav', file_name: 'talk.wav', state: 'needs_attention', final_note: { kind: 'unread', cause: 'speech_service_missing', reason: 'r', setup: 's', pages: 1, files: 0, earlier: '' } },
      { pdf_path: '/d/scan.pdf', file_name: 'scan.pdf', state: 'review', quality: ocr },
    ]);
    expect(n).toBe(3);
    const s = queue.getState();
    expect(s.reviewContext).toBe('outcomes');
    expect(s.rowsCaseId).toBe('case_a');
    expect(s.items.map((i) => [i.file_name, i.status])).toEqual([
      ['locked.pdf', 'failed'],
      ['talk.wav', 'needs_attention'],
      ['scan.pdf', 'completed'],
    ]);
    expect(s.items[0].failure).toEqual({ kind: 'import.pdf_encrypted', fields: { detail: 'needs a password' } });
    expect(s.items[0].pages).toBe('2-3');
    expect(s.items[1].final_note?.cause).toBe('speech_service_missing');
    expect(s.items[2].quality?.ocr_pages).toBe(2);
    // The same counts as the rows: one failed, one stored without its content.
    expect([s.failedCount, s.attentionCount, s.completedCount]).toEqual([1, 1, 1]);
    await queue.retryFailed('case_a');
    expect(started[0].items.map((i) => [i.pdf_path, i.pages ?? null])).toEqual([
      ['/d/locked.pdf', '2-3'],
      ['/d/talk.wav', null],
    ]);
  });

  it('are not loaded over a running batch', async () => {
    const { queue } = setup();
    await queue.addPaths(['/d/a.pdf'], 'case_a');
    await queue.startBatch('case_a');
    expect(queue.loadOutcomes('case_a', [{ pdf_path: '/d/x.pdf', state: 'failed' }])).toBe(0);
    expect(queue.getState().items.map((i) => i.pdf_path)).toEqual(['/d/a.pdf']);
  });
});
