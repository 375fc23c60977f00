// The shapes of import work: the files a scan offers, the queue's rows and state, the batch
// request sent to the core, the lines of the progress log, how a batch ended, and what the queue
// needs of the core and offers its views. Types and the codes they carry, no behaviour.
import type { ImportBatchSummary, ImportFinalNote, ImportProgressEvent, ImportQualityCheck } from '../../core/client';
import type { IncrementalSync, InterruptedBatch } from '../../core/generated/types';
import type { LeftOutReport } from './leftOut';
import type { QueueNote } from './queueNotes';

/** The kind of the refusal of a batch that was to go on with an interrupted one taken up elsewhere. */
export const CONTINUED_ELSEWHERE = 'import.continued_elsewhere';

/** The failure code of an item whose batch the core refused to start. */
export const START_REFUSED = 'START_REFUSED';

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

// A batch cut off before it ended (a crash, a kill, a quit while importing) and its files not
// stored, as list_interrupted_imports answers them.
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
  /** How the last batch ended, for the project bar and the review's banner; null before any. */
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
