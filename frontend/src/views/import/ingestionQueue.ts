// The ingestion queue: the interface's one store of import work (files waiting for, undergoing or
// done with import), the batch job started last, its progress log and its end messages. It draws
// nothing; the app root makes one instance and hands it to the project bar and the import review.
// Plain TypeScript with its core calls handed in, so the whole state machine runs in tests.
import type { ImportBatchSummary, ImportFinalNote, ImportProgressEvent, ImportQualityCheck } from '../../core/client';
import { errorKind, failureMessage } from '../../core/coreError';
import { joinValue, labelText, withValue } from '../../core/labels';
import type { IncrementalSync, InterruptedBatch } from '../../core/generated/types';
import { leftOutOf, type LeftOutReport } from './leftOut';

/** The kind of the refusal of a batch that was to go on with an interrupted one taken up elsewhere. */
export const CONTINUED_ELSEWHERE = 'import.continued_elsewhere';

export type QueueStatus =
  | 'queued'
  | 'starting'
  | 'transcribing'
  | 'ingesting'
  | 'extracting'
  | 'completed'
  /** Stored, but its content could not be extracted (e.g. audio without a speech service). */
  | 'needs_attention'
  | 'failed'
  | 'cancelled'
  | string;

export type ReviewContext = 'manual' | 'new_case' | 'incremental' | 'drop' | 'interrupted' | 'outcomes' | string;

/** One file offered for import, as the candidate scan answers it. */
export interface ImportCandidate {
  path: string;
  file_name?: string | null;
  ext?: string | null;
  size_bytes?: number | null;
  sha256?: string | null;
  zip_source?: string | null;
  cloud_status?: string | null;
  cloud_stub_path?: string | null;
}

/** A candidate of the incremental scan of the project folder. */
export interface IncrementalCandidate extends ImportCandidate {
  zone?: string | null;
  folder_display?: string | null;
  inferred_party?: string | null;
  party_reason?: string | null;
  inferred_role?: string | null;
  detected_folder_key?: string | null;
}

/** The candidate scan's answer: its candidates and what it left out (and why). */
export interface ScanAnswer {
  candidates: ImportCandidate[];
  left_out?: unknown;
  left_out_counts?: unknown;
  left_out_total?: unknown;
}

export interface QueueItem {
  item_id: string;
  pdf_path: string;
  file_name: string;
  ext: string;
  size_bytes: number;
  sha256?: string;
  zip_source?: string;
  cloud_status?: 'local' | 'cloud_only';
  cloud_stub_path?: string;
  selected: boolean;
  pages: string;
  status: QueueStatus;
  done_pages: number;
  total_pages: number;
  tokens: number;
  message: string;
  /** The queue's own note that `message` holds, until the core reports on the row. */
  note?: QueueNote;
  incremental?: boolean;
  zone?: string;
  folder_display?: string;
  submitting_party?: string;
  party_reason?: string;
  material_role?: string;
  pinned_folder_key?: string;
  /** The category of a failure as the core names it (the failed event's `event`). */
  failure_code?: string;
  /** The kind of a failure and the fields its words are made from (the failed event's). */
  failure?: { kind: string; fields: Readonly<Record<string, string>> };
  /** The engine's quality check of this file's last run, once it has reported one. */
  quality?: ImportQualityCheck;
  /** What the core's last message on a stored item says, as fields. */
  final_note?: ImportFinalNote;
  /** The kind and fields of the core's line on a cancelled item (a line of the log). */
  line?: { kind: string; fields: Readonly<Record<string, string>> };
}

export interface BatchImportItemInput {
  item_id: string;
  pdf_path: string;
  pages?: string;
  replace: boolean;
  submitting_party?: string;
  party_reason?: string;
  material_role?: string;
  pinned_folder_key?: string;
}

export interface BatchImportRequest {
  case_id: string;
  resume: boolean;
  items: BatchImportItemInput[];
  /** The job id of the interrupted batch this one goes on with. */
  continues?: string;
}

/** One file of an interrupted batch that was not stored, as list_interrupted_imports answers it. */
// A batch cut off before it ended and its items not stored, as list_interrupted_imports answers them.
export type { InterruptedBatch, InterruptedItem } from '../../core/generated/types';

/** What an earlier import left for the user to see to, as the core keeps it (list_import_outcomes). */
export interface RememberedOutcome {
  pdf_path: string;
  file_name?: string | null;
  pages?: string | null;
  /** 'failed', 'needs_attention' (stored without its content) or 'review' (pages to check). */
  state: string;
  failure_code?: string | null;
  error_kind?: string | null;
  error_fields?: unknown;
  message?: string | null;
  quality?: unknown;
  final_note?: unknown;
}

/** A batch cut off before it ended (a crash, a kill, a quit while importing). */
/** How the last batch ended, for the project bar and the review's banner; null before any. */
/** The end of a batch as the core counted it, and the incremental filing's note when one ran. */
export interface BatchSummaryLine {
  stopped: boolean;
  /** Paused for the quota or the key: shown as an error, not as a summary. */
  alert: boolean;
  /** The core's own line for it, shown as it came in Chinese. */
  message: string;
  counts: ImportBatchSummary;
  filing?: { moved: number; exported: number; bundles: number };
}

export interface BatchOutcome {
  /** 'attention': nothing failed, but some items were stored without their content. */
  kind: 'ok' | 'attention' | 'partial' | 'failed' | 'cancelled';
  /** Items of the batch that failed (cancelled ones not counted). */
  failed: number;
  /** Items of the batch that were cancelled before they were done. */
  cancelled: number;
  /** Items stored without their content, which need the user's attention (never a success). */
  attention: number;
  total: number;
  /** Items stored with pages to check (a repaired text layer, OCR); present only when above 0. */
  review?: number;
}

/** A failure of the queue's own step: a file with nothing to read, a scan of the project folder. */
export type QueueErrorNotice = { kind: 'nothing_to_read'; path: string } | { kind: 'folder_scan_failed'; reason: unknown };

export interface QueueState {
  items: QueueItem[];
  running: boolean;
  scanningFolder: boolean;
  finalizingSync: boolean;
  cancelling: boolean;
  activeJobId: string | null;
  resume: boolean;
  reviewContext: ReviewContext;
  logs: LogEntry[];
  summaryMessage: string | null;
  /** The counts of the last batch's end, which the summary line is worded from; null before one. */
  summary: BatchSummaryLine | null;
  errorMsg: string | null;
  /** The kind of the core's refusal in errorMsg, when it has one (the interface words it). */
  errorKind: string | null;
  /** The queue's own failure in errorMsg, as its kind and what it names (worded when shown). */
  errorNotice: QueueErrorNotice | null;
  /** The interrupted batch the queue was filled from, until a batch goes on with it. */
  continues: { jobId: string; caseId: string } | null;
  /** The project of the rows: of the batch started last, or of the outcomes loaded. */
  rowsCaseId: string | null;
  /** How often the rows were filled (added to, replaced, emptied) from a scan or a list: a note
   *  about the rows holds for the fill it was made after. */
  fills: number;
  /** What the last scan left out, and why; null before one, or when it left nothing out. */
  leftOut: LeftOutReport | null;
  lastIncrementalResult: IncrementalSync | null;
  lastOutcome: BatchOutcome | null;
  /** Names the ended batch of lastOutcome (its job, or one made for a failure without a job): the same failure keeps its name. */
  lastOutcomeId: string | null;
  completedCount: number;
  failedCount: number;
  cancelledCount: number;
  attentionCount: number;
  totalTokens: number;
}

/** What the queue needs of the core and of the page. */
export interface QueueDeps {
  /** The candidate scan: its answer with what it left out, or (older) its candidates alone. */
  scanImportPaths(paths: string[], caseId: string | null): Promise<ScanAnswer | ImportCandidate[]>;
  /** The incremental scan (IncrementalScan): its candidates, and what it left out. */
  scanIncremental(caseId: string): Promise<{ candidates: readonly IncrementalCandidate[] }>;
  startBatchImport(req: BatchImportRequest): Promise<{ job_id: string }>;
  cancelImportJob(jobId: string): Promise<unknown>;
  /** Null when this build has no re-filing step. */
  finalizeIncrementalSync(caseId: string): Promise<IncrementalSync | null>;
  emitMutated(caseId: string): void;
  now?: () => number;
  random?: () => number;
}

export interface QueueActions {
  addPaths(paths: string[], caseId?: string | null): Promise<number>;
  enqueueIncrementalCandidates(
    caseId: string,
    candidates: IncrementalCandidate[],
    context?: ReviewContext,
    replaceWhenIdle?: boolean,
  ): number;
  preloadSingleFile(path: string, resume?: boolean): Promise<void>;
  scanCaseFolderInBackground(caseId: string, context?: ReviewContext): Promise<void>;
  toggleItemSelected(itemId: string): void;
  setExtensionSelected(ext: string, selected: boolean): void;
  setCloudOnlySelected(selected: boolean): void;
  setAllSelected(selected: boolean): void;
  removeItem(itemId: string): void;
  updateItemPages(itemId: string, text: string): void;
  clearQueue(): void;
  startBatch(caseId: string): Promise<void>;
  /** Runs the failed items and those stored without their content again. */
  retryFailed(caseId: string): Promise<void>;
  /** Runs the cancelled items again. */
  retryCancelled(caseId: string): Promise<void>;
  cancelActive(): Promise<void>;
  setResume(value: boolean): void;
  setReviewContext(context: ReviewContext): void;
  clearIncrementalResult(): void;
  /** A failure before any batch could start (e.g. refused staging): shown as the last batch's outcome. */
  reportFailure(text: string): void;
  /** Fills the queue with what an interrupted batch left, to go on with it; answers how many. */
  loadInterrupted(batch: InterruptedBatch): number;
  /** Fills the queue with a project's remembered outcomes, each row as its import ended (its
   *  cause with it), to see to or run again; answers how many. Nothing while a batch runs. */
  loadOutcomes(caseId: string, outcomes: readonly RememberedOutcome[]): number;
  /** Keeps what a scan answered as left out (an incremental scan's answer, say). */
  noteLeftOut(answer: unknown): void;
}

export interface IngestionQueue extends QueueActions {
  getState(): QueueState;
  subscribe(listener: () => void): () => void;
  /** Takes one "import-progress" event. */
  handleEvent(event: ImportProgressEvent): void;
}

const LOG_KEEP = 150;

// Item notes; Chinese in every interface language.
type Words = readonly [string, string, string];

// The queue's own notes on a row, in the interface's three languages; a row keeps the kind and
// value of its note and is worded when shown.
const NOTE_WORDS = {
  cloud: (): Words => [
    '云盘文件尚未下载到本机（勾选后将在转录时按需拉取）',
    'Cloud file not yet on this computer (fetched when transcribed, if ticked)',
    'クラウドのファイルはまだこの端末にありません（選択すると書き起こし時に取得します）',
  ],
  fromZip: (zip: string): Words =>
    labelText(zip) === '' ? ['待确认', 'To review', '確認待ち'] : [`解包自 ${zip} · 待确认`, `Unpacked from ${zip} · to review`, `${zip} から展開 · 確認待ち`],
  pending: (): Words => ['待确认转录', 'Waiting for review', '確認待ち'],
  incZip: (zip: string): Words => [withValue('压缩包解包', zip), withValue('Unpacked from an archive', zip), withValue('アーカイブから展開', zip)],
  incSubfolder: (folder: string): Words => [joinValue('目录锁定', folder), joinValue('Folder pinned', folder), joinValue('フォルダー固定', folder)],
  incUnsorted: (folder: string): Words => [withValue('待归位', folder), withValue('To be filed', folder), withValue('振り分け待ち', folder)],
  incOther: (): Words => ['来自课题资料文件夹', 'From the project folder', '課題資料フォルダーから'],
  preloadResume: (): Words => ['等待续传确认', 'Waiting to confirm the resume', '再開の確認待ち'],
  preloadFresh: (): Words => ['等待重新解析确认', 'Waiting to confirm a fresh read', '再解析の確認待ち'],
  queued: (): Words => ['排队中…', 'Queued…', '待機中…'],
  interrupted: (state: string): Words =>
    state === 'failed'
      ? ['上次导入中断前未成功 · 待继续', 'Failed before the import was cut off · to go on with', '中断前に失敗 · 再開待ち']
      : state === 'cancelled'
        ? ['上次导入中断前已取消 · 待继续', 'Cancelled before the import was cut off · to go on with', '中断前に取り消し · 再開待ち']
        : ['上次导入中断时尚未完成 · 待继续', 'Not done when the import was cut off · to go on with', '中断時に未完了 · 再開待ち'],
} as const;

export type NoteKind = keyof typeof NOTE_WORDS;

/** A row's own note: its kind and the value it names (an archive, a folder). */
export interface QueueNote {
  kind: NoteKind;
  value?: string;
}

/** A note in the three languages (Chinese, English, Japanese). */
export function noteWords(note: QueueNote): Words {
  return NOTE_WORDS[note.kind](note.value ?? '');
}

/** The notes in Chinese, as a row's message keeps them. */
export const NOTES = {
  cloud: noteWords({ kind: 'cloud' })[0],
  fromZip: (zip: string) => noteWords({ kind: 'fromZip', value: zip })[0],
  pending: noteWords({ kind: 'pending' })[0],
  incZip: (zip: string) => noteWords({ kind: 'incZip', value: zip })[0],
  incSubfolder: (folder: string) => noteWords({ kind: 'incSubfolder', value: folder })[0],
  incUnsorted: (folder: string) => noteWords({ kind: 'incUnsorted', value: folder })[0],
  incOther: noteWords({ kind: 'incOther' })[0],
  preloadResume: noteWords({ kind: 'preloadResume' })[0],
  preloadFresh: noteWords({ kind: 'preloadFresh' })[0],
  queued: noteWords({ kind: 'queued' })[0],
} as const;

/** Gives the row its note: the kind and value, and the Chinese text as its message. */
function note(item: QueueItem, kind: NoteKind, value?: string): void {
  item.note = value === undefined ? { kind } : { kind, value };
  item.message = noteWords(item.note)[0];
}

const ALERT_WORDS = ['额度已耗尽', '网络连接中断', 'API Key 无效', '不支持图像视觉'];

/** The failure code of an item whose batch the core refused to start. */
export const START_REFUSED = 'START_REFUSED';

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

/** The batch end's counts as the core sent them; null for an end without them. */
function summaryOf(value: unknown, stopped: boolean, message: string): BatchSummaryLine | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const halt = (key: string) => (typeof v[key] === 'string' && v[key] !== '' ? (v[key] as string) : null);
  return {
    stopped,
    alert: halt('halt_code') !== null,
    message,
    counts: {
      succeeded: count(v.succeeded),
      total: count(v.total),
      needs_attention: count(v.needs_attention),
      failed: count(v.failed),
      cancelled: count(v.cancelled),
      moderation_pages: count(v.moderation_pages),
      halt_code: halt('halt_code'),
      halt_reason: halt('halt_reason'),
    },
  };
}

function optionalText(value: unknown): string | undefined {
  const t = text(value);
  return t === '' ? undefined : t;
}

function candidatesOf(answer: ScanAnswer | ImportCandidate[] | null | undefined): ImportCandidate[] {
  if (Array.isArray(answer)) return answer;
  return answer && Array.isArray(answer.candidates) ? answer.candidates : [];
}

/** A scan answer's report of what it left out; null when it left nothing out. */
function reportOf(answer: unknown): LeftOutReport | null {
  const report = leftOutOf(answer);
  return report && report.total > 0 ? report : null;
}

/** Gives the item the provenance texts that are present and not empty. */
function withProvenance(item: QueueItem, party: unknown, reason: unknown, role: unknown, key: unknown): void {
  const given = { submitting_party: optionalText(party), party_reason: optionalText(reason), material_role: optionalText(role), pinned_folder_key: optionalText(key) };
  for (const [field, value] of Object.entries(given) as [keyof typeof given, string | undefined][]) if (value) item[field] = value;
}

export function errorText(reason: unknown): string {
  return failureMessage(reason);
}

/** The queue's extension of a candidate: trimmed, lower-cased, no leading dot; else from the name. */
export function candidateExt(ext: unknown, fileName: string): string {
  const given = text(ext).trim().toLowerCase().replace(/^\./, '');
  if (given !== '') return given;
  const dot = fileName.lastIndexOf('.');
  if (dot > 0 && dot < fileName.length - 1) return fileName.slice(dot + 1).toLowerCase();
  return 'file';
}

function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** The quality check an event carries, when it carries a well-formed one. */
export function qualityOf(value: unknown): ImportQualityCheck | null {
  if (typeof value !== 'object' || value === null) return null;
  const q = value as Record<string, unknown>;
  const count = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 0);
  return {
    status: text(q.status) || 'done',
    repaired_pages: count(q.repaired_pages),
    ocr_pages: count(q.ocr_pages),
    unextracted_pages: count(q.unextracted_pages),
    imageless_pages: count(q.imageless_pages),
    doubtful_pages: count(q.doubtful_pages),
    unreadable_pages: count(q.unreadable_pages),
    transcript_pages: count(q.transcript_pages),
    ocr_layer_pages: count(q.ocr_layer_pages),
    unread: (Array.isArray(q.unread) ? q.unread : [])
      .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null && text((c as Record<string, unknown>).cause) !== '')
      .map((c) => ({ cause: text(c.cause), pages: count(c.pages), layer: c.layer === true, model: text(c.model) })),
    left_out: (Array.isArray(q.left_out) ? q.left_out : [])
      .filter((l): l is Record<string, unknown> => typeof l === 'object' && l !== null && text((l as Record<string, unknown>).part) !== '' && count((l as Record<string, unknown>).count) > 0)
      .map((l) => ({ part: text(l.part), count: count(l.count) })),
  };
}

/** The final note an event carries, when it carries a well-formed one. */
export function finalNoteOf(value: unknown): ImportFinalNote | null {
  if (typeof value !== 'object' || value === null) return null;
  const n = value as Record<string, unknown>;
  const count = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 0);
  const kind = text(n.kind);
  if (kind === '') return null;
  const note: ImportFinalNote = { kind, earlier: text(n.earlier), pages: count(n.pages), files: count(n.files), reason: text(n.reason), setup: text(n.setup) };
  if (text(n.earlier_pages) !== '') note.earlier_pages = text(n.earlier_pages);
  if (text(n.cause) !== '') note.cause = text(n.cause);
  return note;
}

/** The kind of a code that pauses or alerts a whole batch (the quota, the key, the network). */
export function haltKind(code: string | null | undefined): string | null {
  return ({ QUOTA_EXHAUSTED: 'import.quota_exhausted', AUTH_OR_MODEL_ERROR: 'import.auth_or_model', NETWORK_ERROR: 'import.network' } as Record<string, string>)[code ?? ''] ?? null;
}

/** A line of the live analysis log: the core's line as it came, and the failure of the event it
 *  came from when that has a kind (the log then words it, the line as its detail). */
export interface LogEntry {
  line: string;
  failure?: { kind: string; fields: Record<string, string> };
  /** A progress line's event and the fields its words are made from (the core's text is Chinese). */
  step?: LogStep;
}

/** What a progress line says, as fields: its "[stage] (file)" head, the event, its page numbers. */
export interface LogStep {
  head: string;
  event: string;
  file: string;
  page: number | null;
  total: number | null;
  message: string;
  /** The batch's counts, on its last line. */
  summary?: BatchSummaryLine;
  /** The event's stage ("completed", "error_alert", …). */
  stage?: string;
  /** The kind and fields of a line the core words from facts. */
  words?: { kind: string; fields: Record<string, string> };
  /** The quality check and the final note the event carries. */
  quality?: ImportQualityCheck;
  note?: ImportFinalNote;
  /** Of the filing step after an incremental batch: what it did, or why it failed. */
  filing?: { moved: number; exported: number; bundles: number };
  filingError?: string;
}

/** The failure a failed event names: its kind and its text fields; null without a kind. */
export function failureOf(kind: unknown, fields: unknown): { kind: string; fields: Record<string, string> } | null {
  if (typeof kind !== 'string' || kind === '') return null;
  const out: Record<string, string> = {};
  if (typeof fields === 'object' && fields !== null) for (const [key, value] of Object.entries(fields)) if (typeof value === 'string') out[key] = value;
  return { kind, fields: out };
}

/** Whether a check leaves pages for the user to review. */
export function needsReview(q: ImportQualityCheck | undefined): boolean {
  return (
    q !== undefined &&
    (q.status !== 'done' ||
      q.repaired_pages > 0 ||
      q.ocr_pages > 0 ||
      (q.unextracted_pages ?? 0) > 0 ||
      (q.imageless_pages ?? 0) > 0 ||
      (q.doubtful_pages ?? 0) > 0 ||
      (q.unreadable_pages ?? 0) > 0 ||
      (q.transcript_pages ?? 0) > 0 ||
      (q.left_out ?? []).length > 0)
  );
}

const LEFT_TO_RETRY: ReadonlySet<string> = new Set(['failed', 'cancelled', 'needs_attention']);

function isTerminalDone(item: QueueItem): boolean {
  return item.status === 'completed';
}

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

  const baseItem = (c: ImportCandidate): QueueItem => {
    const fileName = text(c.file_name) || baseName(c.path);
    const cloud = c.cloud_status === 'cloud_only';
    const item: QueueItem = {
      item_id: newItemId(),
      pdf_path: c.path,
      file_name: fileName,
      ext: candidateExt(c.ext, fileName),
      size_bytes: typeof c.size_bytes === 'number' ? c.size_bytes : 0,
      cloud_status: cloud ? 'cloud_only' : 'local',
      selected: !cloud,
      pages: '',
      status: 'queued',
      done_pages: 0,
      total_pages: 0,
      tokens: 0,
      message: '',
    };
    const sha = optionalText(c.sha256);
    if (sha) item.sha256 = sha;
    const zip = optionalText(c.zip_source);
    if (zip) item.zip_source = zip;
    const stub = optionalText(c.cloud_stub_path);
    if (stub) item.cloud_stub_path = stub;
    return item;
  };

  const fromScan = (c: ImportCandidate): QueueItem => {
    const item = baseItem(c);
    if (item.cloud_status === 'cloud_only') note(item, 'cloud');
    else if (item.zip_source) note(item, 'fromZip', item.zip_source);
    else note(item, 'pending');
    return item;
  };

  const fromIncremental = (c: IncrementalCandidate): QueueItem => {
    const item = baseItem(c);
    item.incremental = true;
    const zone = text(c.zone);
    const folder = text(c.folder_display);
    if (zone) item.zone = zone;
    if (folder) item.folder_display = folder;
    withProvenance(item, c.inferred_party, c.party_reason, c.inferred_role, c.detected_folder_key);
    if (item.cloud_status === 'cloud_only') note(item, 'cloud');
    else if (item.zip_source) note(item, 'incZip', item.zip_source);
    else if (zone === 'subfolder') note(item, 'incSubfolder', folder);
    else if (zone === 'unsorted') note(item, 'incUnsorted', folder);
    else note(item, 'incOther');
    return item;
  };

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
    const fileName = text(event.file_name);
    const caseId = text(event.case_id);
    const head = fileName !== '' ? `[${stage}] (${fileName})` : `[${stage}]`;
    const count = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : null);
    const ended = stage === 'batch_completed' || stage === 'batch_cancelled' ? summaryOf(event.summary, stage === 'batch_cancelled', message) : null;
    const step: LogStep = { head, event: text(event.event), file: fileName, page: count(event.page), total: count(event.total), message, stage };
    if (ended) step.summary = ended;
    const words = failureOf(event.line_kind, event.line_fields);
    if (words) step.words = words;
    const quality = qualityOf(event.quality);
    if (quality) step.quality = quality;
    const finalNote = finalNoteOf(event.final_note);
    if (finalNote) step.note = finalNote;
    const logs = appendLog(
      `${head} ${message}`,
      stage === 'failed' ? failureOf(event.error_kind, event.error_fields) : null,
      step.event !== '' || ended ? step : null,
    );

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
        lastOutcome: outcomeOf(stage === 'batch_cancelled'),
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
    if (itemId !== '') {
      items = items.map((item) => {
        if (item.item_id !== itemId) return item;
        const total = typeof event.total === 'number' ? event.total : null;
        const pageTotal = total ?? item.total_pages;
        let done = item.done_pages;
        if (event.event === 'page_done') done = typeof event.pages_done === 'number' ? event.pages_done : done + 1;
        else if ((stage === 'completed' || stage === 'needs_attention') && pageTotal > 0) done = pageTotal;
        const next: QueueItem = {
          ...item,
          status: stage,
          done_pages: done,
          total_pages: total ?? item.total_pages,
          tokens: typeof event.total_tokens === 'number' ? event.total_tokens : item.tokens,
          message,
        };
        delete next.note;
        if (stage === 'failed') next.failure_code = text(event.event);
        else delete next.failure_code;
        const failure = stage === 'failed' ? failureOf(event.error_kind, event.error_fields) : null;
        if (failure) next.failure = failure;
        else delete next.failure;
        const quality = qualityOf(event.quality);
        if (quality) next.quality = quality;
        const finalNote = finalNoteOf(event.final_note);
        if (finalNote) next.final_note = finalNote;
        else delete next.final_note;
        const line = stage === 'cancelled' ? failureOf(event.line_kind, event.line_fields) : null;
        if (line) next.line = line;
        else delete next.line;
        return next;
      });
    }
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

  // Counted over the rows as they stand, as the progress line and the summary count them: a run
  // of some rows (a retry) is summed up with the rows it left alone.
  const outcomeOf = (cancelled: boolean): BatchOutcome => {
    const mine = state.items;
    const failed = mine.filter((item) => item.status === 'failed').length;
    const review = mine.filter((item) => item.status !== 'failed' && needsReview(item.quality)).length;
    const base = {
      failed,
      cancelled: mine.filter((item) => item.status === 'cancelled').length,
      attention: mine.filter((item) => item.status === 'needs_attention').length,
      total: mine.length,
    };
    const counts = review > 0 ? { ...base, review } : base;
    if (cancelled) return { kind: 'cancelled', ...counts };
    if (counts.failed === 0) return { kind: counts.attention > 0 ? 'attention' : 'ok', ...counts };
    return { kind: counts.failed >= counts.total ? 'failed' : 'partial', ...counts };
  };

  const enqueueIncrementalCandidates: QueueActions['enqueueIncrementalCandidates'] = (
    _caseId,
    candidates,
    context = 'incremental',
    replaceWhenIdle = true,
  ) => {
    if (!Array.isArray(candidates) || candidates.length === 0) return 0;
    const fresh = candidates.map(fromIncremental);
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
        added.push(fromScan(candidate));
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
        const item = baseItem(c);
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
        .map((o) => {
          const item = baseItem({ path: o.pdf_path, file_name: o.file_name ?? null });
          delete item.cloud_status;
          delete item.note;
          item.selected = true;
          item.pages = text(o.pages);
          item.message = text(o.message);
          if (o.state === 'failed') {
            item.status = 'failed';
            if (text(o.failure_code) !== '') item.failure_code = text(o.failure_code);
            const failure = failureOf(o.error_kind, o.error_fields);
            if (failure) item.failure = failure;
          } else {
            item.status = o.state === 'needs_attention' ? 'needs_attention' : 'completed';
            const note = finalNoteOf(o.final_note);
            if (note) item.final_note = note;
          }
          const quality = qualityOf(o.quality);
          if (quality) item.quality = quality;
          return item;
        });
      set({ ...rowsFilledAnew(items, 'outcomes'), continues: null, rowsCaseId: caseId });
      return items.length;
    },
    loadInterrupted(batch) {
      if (state.running) return 0;
      scanSeq += 1;
      const items = (Array.isArray(batch.remaining) ? batch.remaining : [])
        .filter((r) => r && typeof r.pdf_path === 'string' && r.pdf_path !== '')
        .map((r) => {
          const item = baseItem({ path: r.pdf_path, file_name: r.file_name ?? null });
          delete item.cloud_status;
          item.selected = true;
          item.pages = text(r.pages);
          // An item that was to be added without replacing goes on so.
          if (r.replace === false) item.incremental = true;
          withProvenance(item, r.submitting_party, r.party_reason, r.material_role, r.pinned_folder_key);
          note(item, 'interrupted', text(r.state));
          return item;
        });
      set({ ...rowsFilledAnew(items, 'interrupted'), resume: batch.resume !== false, continues: { jobId: batch.job_id, caseId: batch.case_id } });
      return items.length;
    },
  };
  return queue;
}
