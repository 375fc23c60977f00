// The ingestion queue: the interface's one store of import work (files waiting for, undergoing or
// done with import), the batch job started last, its progress log and its end messages. It draws
// nothing; the app root makes one instance and hands it to the project bar and the import review.
// Plain TypeScript with its core calls handed in, so the whole state machine runs in tests.
import type { ImportProgressEvent } from '../../core/client';
import { errorKind } from '../../core/coreError';
import { ALERT_WORDS, haltKind, outcomeOf } from './batchOutcome';
import { errorText, eventLine, itemAfter, text } from './progressEvents';
import { baseItem, candidatesOf, fromIncremental, fromScan, interruptedRow, isTerminalDone, LEFT_TO_RETRY, note, outcomeRow, reportOf } from './queueRows';
import {
  CONTINUED_ELSEWHERE,
  START_REFUSED,
  type BatchImportItemInput,
  type BatchImportRequest,
  type ImportCandidate,
  type IngestionQueue,
  type LogEntry,
  type LogStep,
  type QueueActions,
  type QueueDeps,
  type QueueItem,
  type QueueState,
  type ReviewContext,
} from './queueTypes';

const LOG_KEEP = 150;

function derive(state: Omit<QueueState, 'completedCount' | 'failedCount' | 'cancelledCount' | 'attentionCount' | 'totalTokens'>): QueueState {
  let completedCount = 0;
  let failedCount = 0;
  let cancelledCount = 0;
  let attentionCount = 0;
  let totalTokens = 0;
  for (const item of state.items) {
    if (item.status === 'completed') completedCount += 1;
    if (item.status === 'failed') failedCount += 1;
    if (item.status === 'cancelled') cancelledCount += 1;
    if (item.status === 'needs_attention') attentionCount += 1;
    totalTokens += item.tokens || 0;
  }
  return { ...state, completedCount, failedCount, cancelledCount, attentionCount, totalTokens };
}

export const INITIAL_QUEUE_STATE: QueueState = derive({
  items: [],
  running: false,
  scanningFolder: false,
  finalizingSync: false,
  cancelling: false,
  activeJobId: null,
  resume: true,
  reviewContext: 'manual',
  logs: [],
  summaryMessage: null,
  summary: null,
  errorMsg: null,
  errorKind: null,
  errorNotice: null,
  continues: null,
  rowsCaseId: null,
  fills: 0,
  leftOut: null,
  lastIncrementalResult: null,
  lastOutcome: null,
  lastOutcomeId: null,
});

export function createIngestionQueue(deps: QueueDeps): IngestionQueue {
  const now = deps.now ?? (() => Date.now());
  const random = deps.random ?? Math.random;
  let state = INITIAL_QUEUE_STATE;
  const listeners = new Set<() => void>();
  // Internal: whether the running job holds incremental items, and the number of the latest scan.
  let jobIncremental = false;
  let scanSeq = 0;
  // A cancel asked for before the start answered.
  let cancelWanted = false;

  const set = (patch: Partial<QueueState>) => {
    // A new error (or none) is not the queue's own failure unless it says so.
    if ('errorMsg' in patch && !('errorNotice' in patch)) patch = { ...patch, errorNotice: null };
    state = derive({ ...state, ...patch });
    for (const listener of [...listeners]) listener();
  };
  // The rows filled anew from elsewhere (a batch's remembered outcomes, an interrupted batch):
  // nothing of the last run, its log or its notes stays beside them.
  const rowsFilledAnew = (items: QueueItem[], reviewContext: ReviewContext): Partial<QueueState> => ({
    items,
    logs: [],
    scanningFolder: false,
    errorMsg: null,
    errorKind: null,
    summaryMessage: null,
    summary: null,
    lastOutcome: null,
    lastOutcomeId: null,
    activeJobId: null,
    reviewContext,
    leftOut: null,
    fills: state.fills + 1,
  });

  const newId = (prefix: string) => {
    let suffix = '';
    for (let i = 0; i < 5; i += 1) suffix += Math.floor(random() * 36).toString(36);
    return `${prefix}_${now().toString(36)}_${suffix}`;
  };
  const newItemId = () => newId('qi');

  const mapItems = (fn: (item: QueueItem) => QueueItem) => set({ items: state.items.map(fn) });

  // The log keeps its last 150 lines before a new one is appended.
  const appendLog = (line: string, failure: LogEntry['failure'] | null = null, step: LogStep | null = null): LogEntry[] => [
    ...state.logs.slice(-LOG_KEEP),
    failure ? { line, failure } : step ? { line, step } : { line },
  ];

  const finalizeSync = async (caseId: string, endMessage: string) => {
    set({ finalizingSync: true });
    try {
      const answer = await deps.finalizeIncrementalSync(caseId);
      if (answer) {
        const patch: Partial<QueueState> = { lastIncrementalResult: answer };
        if (text(answer.filing_dir) !== '') {
          const bundles = Array.isArray(answer.needs_split_bundles) ? answer.needs_split_bundles.length : 0;
          const note = `增量归位完成：自动移动归位 ${answer.moved_files ?? 0} 份，补齐转录 ${answer.exported_docs ?? 0} 份${
            bundles > 0 ? `；另有 ${bundles} 册合订文献已留底待章节拆包` : ''
          }`;
          patch.summaryMessage = `${endMessage} · ${note}`;
          if (state.summary) patch.summary = { ...state.summary, filing: { moved: answer.moved_files ?? 0, exported: answer.exported_docs ?? 0, bundles } };
          patch.logs = appendLog(`[incremental_sync] ${note}`, null, {
            head: '[incremental_sync]', event: 'incremental_sync', file: '', page: null, total: null, message: note,
            filing: { moved: answer.moved_files ?? 0, exported: answer.exported_docs ?? 0, bundles },
          });
        }
        set(patch);
        deps.emitMutated(caseId);
      }
    } catch (reason) {
      const line = `增量归位警告: ${errorText(reason)}`;
      set({ logs: appendLog(`[incremental_sync] ${line}`, null, { head: '[incremental_sync]', event: 'incremental_sync', file: '', page: null, total: null, message: line, filingError: errorText(reason) }) });
    } finally {
      set({ finalizingSync: false });
    }
  };

  const handleEvent = (event: ImportProgressEvent) => {
    if (state.activeJobId !== null && event.job_id !== state.activeJobId) return;
    const stage = text(event.stage);
    const message = text(event.message);
    const caseId = text(event.case_id);
    const { line, failure, step, ended } = eventLine(event);
    const logs = appendLog(line, failure, step);

    if (stage === 'error_alert') {
      set({ logs, errorMsg: message, errorKind: haltKind(text(event.event)) });
      return;
    }
    if (stage === 'batch_completed' || stage === 'batch_cancelled') {
      const summary = ended;
      // A run paused for the quota or the key is an error; an end without counts is judged by its words.
      const alert = summary ? summary.alert : ALERT_WORDS.some((word) => message.includes(word));
      cancelWanted = false;
      set({
        logs,
        running: false,
        cancelling: false,
        lastOutcome: outcomeOf(state.items, stage === 'batch_cancelled'),
        lastOutcomeId: text(event.job_id) || state.activeJobId || newId('batch'),
        summary,
        ...(alert ? { errorMsg: message } : { summaryMessage: message }),
      });
      if (caseId !== '') deps.emitMutated(caseId);
      const refile = stage === 'batch_completed' && jobIncremental && caseId !== '';
      jobIncremental = false;
      if (refile) void finalizeSync(caseId, message);
      return;
    }

    const itemId = text(event.item_id);
    let items = state.items;
    if (itemId !== '') items = items.map((item) => (item.item_id !== itemId ? item : itemAfter(item, event)));
    set({ logs, items });
    if ((stage === 'completed' || stage === 'needs_attention') && caseId !== '') deps.emitMutated(caseId);
  };

  const startJob = async (caseId: string, listed: QueueItem[]) => {
    if (listed.length === 0) return;
    const ids = new Set(listed.map((item) => item.item_id));
    const wasStoredEmpty = new Set(listed.filter((item) => item.status === 'needs_attention').map((item) => item.item_id));
    jobIncremental = listed.some((item) => item.incremental === true);
    cancelWanted = false;
    // Finished items stay listed, and so do failed, cancelled and stored-empty ones left out of
    // this run, so that they can still be run again.
    const items = state.items
      .filter((item) => isTerminalDone(item) || ids.has(item.item_id) || LEFT_TO_RETRY.has(item.status))
      .map((item) => {
        if (!ids.has(item.item_id)) return item;
        const reset: QueueItem = { ...item, status: 'queued', done_pages: 0, total_pages: 0, tokens: 0 };
        note(reset, 'queued');
        delete reset.failure_code;
        delete reset.failure;
        delete reset.quality;
        delete reset.final_note;
        return reset;
      });
    // The previous job's id is forgotten at start, so the new job's first events, which can come
    // before the start answer, are taken rather than dropped as another job's.
    set({ items, running: true, cancelling: false, errorMsg: null, errorKind: null, summaryMessage: null, summary: null, activeJobId: null, lastOutcome: null, lastOutcomeId: null, rowsCaseId: caseId });
    const continued = state.continues !== null && state.continues.caseId === caseId ? state.continues.jobId : null;
    const req: BatchImportRequest = {
      case_id: caseId,
      resume: state.resume,
      items: items
        .filter((item) => ids.has(item.item_id))
        .map((item) => {
          // A file stored without its content is imported again in its place once the user has set up what was missing.
          const input: BatchImportItemInput = { item_id: item.item_id, pdf_path: item.pdf_path, replace: item.incremental !== true || wasStoredEmpty.has(item.item_id) };
          const pages = item.pages.trim();
          if (pages !== '') input.pages = pages;
          if (item.submitting_party) input.submitting_party = item.submitting_party;
          if (item.party_reason) input.party_reason = item.party_reason;
          if (item.material_role) input.material_role = item.material_role;
          if (item.pinned_folder_key) input.pinned_folder_key = item.pinned_folder_key;
          return input;
        }),
    };
    if (continued !== null) req.continues = continued;
    let answer: { job_id: string };
    try {
      answer = await deps.startBatchImport(req);
    } catch (reason) {
      // A refused start is a failure of every item it would have run: none stays "queued".
      const refusal = errorText(reason);
      jobIncremental = false;
      cancelWanted = false;
      const kind = errorKind(reason);
      set({
        running: false,
        cancelling: false,
        errorMsg: refusal,
        errorKind: kind,
        // Taken up elsewhere: going on from here would import the same files twice.
        ...(kind === CONTINUED_ELSEWHERE ? { continues: null } : {}),
        items: state.items.map((item) =>
          ids.has(item.item_id) && item.status === 'queued' ? { ...item, status: 'failed', message: refusal, note: undefined, failure_code: START_REFUSED } : item,
        ),
        lastOutcome: { kind: 'failed', failed: ids.size, cancelled: 0, attention: 0, total: ids.size },
        lastOutcomeId: newId('batch'),
      });
      return;
    }
    set({ activeJobId: answer.job_id, ...(continued !== null ? { continues: null } : {}) });
    // A cancel pressed before the job had an id is sent now, unless the job has already ended.
    if (cancelWanted) {
      cancelWanted = false;
      if (state.running) await sendCancel(answer.job_id);
    }
  };

  const sendCancel = async (jobId: string) => {
    set({ cancelling: true });
    try {
      await deps.cancelImportJob(jobId);
    } catch {
      set({ cancelling: false });
    }
  };

  const enqueueIncrementalCandidates: QueueActions['enqueueIncrementalCandidates'] = (
    _caseId,
    candidates,
    context = 'incremental',
    replaceWhenIdle = true,
  ) => {
    if (!Array.isArray(candidates) || candidates.length === 0) return 0;
    const fresh = candidates.map((c) => fromIncremental(c, newItemId()));
    const base: Partial<QueueState> = { errorMsg: null, summaryMessage: null, summary: null, lastIncrementalResult: null, reviewContext: context };
    if (replaceWhenIdle && !state.running) {
      set({ ...base, items: fresh, logs: [], fills: state.fills + 1 });
      return fresh.length;
    }
    const known = new Set(state.items.map((item) => item.pdf_path));
    const added: QueueItem[] = [];
    for (const item of fresh) {
      if (known.has(item.pdf_path)) continue;
      known.add(item.pdf_path);
      added.push(item);
    }
    set({ ...base, items: [...state.items, ...added], fills: state.fills + 1 });
    return added.length;
  };

  const queue: IngestionQueue = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    handleEvent,

    async addPaths(paths, caseId) {
      set({ errorMsg: null, reviewContext: 'manual' });
      let candidates: ImportCandidate[];
      try {
        const answer = await deps.scanImportPaths(paths, caseId ?? null);
        candidates = candidatesOf(answer);
        set({ leftOut: reportOf(answer), fills: state.fills + 1 });
      } catch (reason) {
        set({ errorMsg: errorText(reason) });
        throw reason;
      }
      if (caseId) deps.emitMutated(caseId);
      const known = new Set(state.items.map((item) => item.pdf_path));
      const added: QueueItem[] = [];
      for (const candidate of Array.isArray(candidates) ? candidates : []) {
        if (!candidate || typeof candidate.path !== 'string' || known.has(candidate.path)) continue;
        known.add(candidate.path);
        added.push(fromScan(candidate, newItemId()));
      }
      if (added.length > 0) set({ items: [...state.items, ...added], fills: state.fills + 1 });
      return added.length;
    },

    enqueueIncrementalCandidates,

    async preloadSingleFile(path, resume = false) {
      if (state.running) return;
      set({ errorMsg: null, summaryMessage: null, summary: null, resume, reviewContext: 'manual' });
      const answer = await deps.scanImportPaths([path], null);
      const candidates = candidatesOf(answer);
      set({ leftOut: reportOf(answer) });
      if (candidates.length === 0) {
        set({ errorMsg: `未找到可解析文件：${path}`, errorNotice: { kind: 'nothing_to_read', path } });
        return;
      }
      const items = candidates.map((c) => {
        const item = baseItem(c, newItemId());
        delete item.cloud_status;
        item.selected = true;
        note(item, resume ? 'preloadResume' : 'preloadFresh');
        return item;
      });
      set({ items, logs: [], fills: state.fills + 1 });
    },

    async scanCaseFolderInBackground(caseId, context = 'new_case') {
      scanSeq += 1;
      const mine = scanSeq;
      set({ scanningFolder: true, errorMsg: null });
      try {
        const answer = await deps.scanIncremental(caseId);
        if (mine !== scanSeq) return;
        const candidates = Array.isArray(answer?.candidates) ? answer.candidates : [];
        if (candidates.length > 0) enqueueIncrementalCandidates(caseId, candidates, context, true);
        set({ leftOut: reportOf(answer), fills: state.fills + 1 });
      } catch (reason) {
        if (mine !== scanSeq) return;
        set({ errorMsg: `扫描课题资料文件夹失败：${errorText(reason)}`, errorNotice: { kind: 'folder_scan_failed', reason } });
      } finally {
        if (mine === scanSeq) set({ scanningFolder: false });
      }
    },

    toggleItemSelected(itemId) {
      mapItems((item) => (item.item_id === itemId ? { ...item, selected: !item.selected } : item));
    },
    setExtensionSelected(ext, selected) {
      const wanted = ext.trim().toLowerCase().replace(/^\./, '');
      mapItems((item) => (!isTerminalDone(item) && item.ext === wanted ? { ...item, selected } : item));
    },
    setCloudOnlySelected(selected) {
      mapItems((item) => (!isTerminalDone(item) && item.cloud_status === 'cloud_only' ? { ...item, selected } : item));
    },
    setAllSelected(selected) {
      mapItems((item) => (!isTerminalDone(item) ? { ...item, selected } : item));
    },
    removeItem(itemId) {
      set({ items: state.items.filter((item) => item.item_id !== itemId) });
    },
    updateItemPages(itemId, value) {
      mapItems((item) => (item.item_id === itemId ? { ...item, pages: value } : item));
    },
    clearQueue() {
      if (state.running) return;
      scanSeq += 1;
      set({ scanningFolder: false, items: [], logs: [], summaryMessage: null, summary: null, errorMsg: null, errorKind: null, continues: null, rowsCaseId: null, leftOut: null, activeJobId: null, lastOutcome: null, lastOutcomeId: null, fills: state.fills + 1 });
    },
    async startBatch(caseId) {
      let listed = state.items.filter((item) => !isTerminalDone(item) && item.selected !== false);
      if (listed.length === 0 && state.items.length > 0 && state.items.every(isTerminalDone)) listed = state.items;
      await startJob(caseId, listed);
    },
    async retryFailed(caseId) {
      await startJob(
        caseId,
        state.items.filter((item) => item.status === 'failed' || item.status === 'needs_attention'),
      );
    },
    async retryCancelled(caseId) {
      await startJob(
        caseId,
        state.items.filter((item) => item.status === 'cancelled'),
      );
    },
    async cancelActive() {
      const jobId = state.activeJobId;
      if (jobId) {
        await sendCancel(jobId);
        return;
      }
      // The start has not answered yet: remember the cancel and send it with the job id.
      if (state.running) {
        cancelWanted = true;
        set({ cancelling: true });
      }
    },
    setResume(value) {
      set({ resume: value });
    },
    setReviewContext(context) {
      set({ reviewContext: context });
    },
    clearIncrementalResult() {
      set({ lastIncrementalResult: null });
    },
    reportFailure(text) {
      set({ errorMsg: text, summaryMessage: null, summary: null, lastOutcome: { kind: 'failed', failed: 0, cancelled: 0, attention: 0, total: 0 }, lastOutcomeId: newId('batch') });
    },
    noteLeftOut(answer) {
      set({ leftOut: reportOf(answer), fills: state.fills + 1 });
    },
    loadOutcomes(caseId, outcomes) {
      if (state.running) return 0;
      scanSeq += 1;
      const items = (Array.isArray(outcomes) ? outcomes : [])
        .filter((o) => o && typeof o.pdf_path === 'string' && o.pdf_path !== '')
        .map((o) => outcomeRow(o, newItemId()));
      set({ ...rowsFilledAnew(items, 'outcomes'), continues: null, rowsCaseId: caseId });
      return items.length;
    },
    loadInterrupted(batch) {
      if (state.running) return 0;
      scanSeq += 1;
      const items = (Array.isArray(batch.remaining) ? batch.remaining : [])
        .filter((r) => r && typeof r.pdf_path === 'string' && r.pdf_path !== '')
        .map((r) => interruptedRow(r, newItemId()));
      set({ ...rowsFilledAnew(items, 'interrupted'), resume: batch.resume !== false, continues: { jobId: batch.job_id, caseId: batch.case_id } });
      return items.length;
    },
  };
  return queue;
}
