// The page-wide command client: one method per command (generated) and the subscriptions to
// the events the core pushes. Views reach the core only through this object.
import { commands } from './generated/commands';
import { listen, type Unlisten } from './transport';

export interface ImportProgressEvent {
  job_id: string;
  item_id?: string | null;
  case_id?: string | null;
  file_name?: string | null;
  stage?: string | null;
  event?: string | null;
  page?: number | null;
  total?: number | null;
  total_tokens?: number | null;
  message?: string | null;
  /** On a "page_done" event: the pages of the reading done so far (a long document's page events are thinned out). */
  pages_done?: number | null;
  /** The engine's quality check of the file, on its check's event and its last one. */
  quality?: ImportQualityCheck | null;
  /** The batch's counts, on its last event ("batch_completed" or "batch_cancelled"). */
  summary?: ImportBatchSummary | null;
  /** What a stored item's last message says, as fields. */
  final_note?: ImportFinalNote | null;
  /** On a failed item's event: the kind of its failure and the fields its words are made from. */
  error_kind?: string | null;
  error_fields?: Record<string, unknown> | null;
  /** On a log line the core words from facts: the line's kind and the fields its words are made from. */
  line_kind?: string | null;
  line_fields?: Record<string, unknown> | null;
}

/**
 * A stored item's last message as fields: "completed", "moderated" (`pages` read by local OCR
 * after the cloud refused them), "unread" (`pages` not read, for the core's `reason`, with its
 * `setup`), "archive" (a zip, `pages` in all) or "archive_unread" (`files` of it not read);
 * `earlier` is "kept", "replaced", "pages" (only the pages `earlier_pages` of the stored
 * document were read again) or empty.
 */
export interface ImportFinalNote {
  kind: string;
  earlier: string;
  pages: number;
  files: number;
  reason: string;
  setup: string;
  /** Of an "unread" note: the engine's stable name of why the content was not read. */
  cause?: string;
  earlier_pages?: string;
}

/** The counts of a finished or stopped batch; halt_code and halt_reason when it was paused. */
export interface ImportBatchSummary {
  succeeded: number;
  total: number;
  needs_attention: number;
  failed: number;
  cancelled: number;
  moderation_pages: number;
  halt_code: string | null;
  halt_reason: string | null;
}

/** "done" or "partial" (or the engine's own word), and the pages a reader should check. */
export interface ImportQualityCheck {
  status: string;
  repaired_pages: number;
  ocr_pages: number;
  /** Pages whose content could not be extracted (stored with a note). */
  unextracted_pages?: number;
  /** Pages that kept their text without their page image. */
  imageless_pages?: number;
  /** Pages of a text whose encoding was a doubtful choice. */
  doubtful_pages?: number;
  /** Pages whose stored text does not read as text (the page check), or was read in a script no installed OCR model reads. */
  unreadable_pages?: number;
  /** Pages a speech service transcribed (machine-made text). */
  transcript_pages?: number;
  /** Of the OCR pages, those whose text is another tool's OCR drawn invisibly over a scan. */
  ocr_layer_pages?: number;
  /** Why the unreadable pages could not be read. */
  unread?: ImportUnreadCause[];
  /** Parts of the source that were not stored. */
  left_out?: ImportLeftOut[];
}

/** Why pages could not be read: the page check's cause (or "script_without_model"), how many pages, whether the text is a
 *  PDF's text layer, and the OCR model that would read the page's script when it is not installed ("rus"). */
export interface ImportUnreadCause {
  cause: string;
  pages: number;
  layer: boolean;
  model: string;
}

/** A part of the source that was not stored: "annotations", "form_values", "pages". */
export interface ImportLeftOut {
  part: string;
  count: number;
}

export interface ChatStreamEvent {
  job_id: string;
  event: string; // skill_activated, delta, reasoning_delta, tool_call, tool_result, done, error, cancelled
  content?: string | null;
  reasoning?: string | null;
  round?: number | null;
  tool?: string | null;
  args?: unknown;
  summary?: string | null;
  citations?: unknown;
  tool_traces?: unknown;
  total_tokens?: number | null;
  cached_tokens?: number | null;
  elapsed_ms?: number | null;
  message?: string | null;
  deliverable_kind?: string | null;
  skill_title?: string | null;
}

export interface AnalysisProgressEvent {
  job_id: string;
  case_id?: string | null;
  stage: string; // completed, failed, cancelled; anything else means still running
  message?: string | null;
  /** On a failed or stopped end: its kind and the fields its message was made from. */
  error_kind?: string | null;
  error_fields?: Record<string, string> | null;
}

export interface OtaProgressEvent {
  stage?: string | null;
  downloaded_bytes?: number | null;
  total_bytes?: number | null;
  percent?: number | null;
  message?: string | null;
  /** The mirror tried (1 the first), on a download's connecting line. */
  mirror?: number | null;
  error?: string | null;
  /** The failure's kind and fields, when it has one. */
  error_kind?: string | null;
  error_fields?: Record<string, string> | null;
}

/** A change another window, tab or client made (or this one), announced by the core after the
 *  command `command` succeeded; the ids are those of its arguments. */
export interface DataChangeEvent {
  command: string;
  caseId: string | null;
  docId: string | null;
  pageId: string | null;
  id: string | null;
}

/** How far a rebuild of the project's search index has come: stage "fold" counts the blocks
 *  whose text was folded of all of them; "trigram" and "grams" each report an index built, the
 *  last "grams" (done = total = the block count). Each run ends with "done", or with "failed"
 *  and the failure's `kind` (empty when it has none). */
export interface SearchIndexProgressEvent {
  stage: string;
  done: number;
  total: number;
  kind?: string;
}

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return listen(event, (payload) => handler(payload as T));
}

export const client = {
  ...commands,
  onImportProgress: (handler: (event: ImportProgressEvent) => void) =>
    subscribe('import-progress', handler),
  onChatEvent: (handler: (event: ChatStreamEvent) => void) => subscribe('chat-event', handler),
  onAnalysisEvent: (handler: (event: AnalysisProgressEvent) => void) =>
    subscribe('analysis-event', handler),
  onOtaProgress: (handler: (event: OtaProgressEvent) => void) => subscribe('ota-progress', handler),
  onLiveNativeUtterance: (handler: (event: Record<string, unknown>) => void) =>
    subscribe('live-companion-native-utterance', handler),
  onLiveNativeError: (handler: (event: Record<string, unknown>) => void) =>
    subscribe('live-companion-native-error', handler),
  onSearchIndexProgress: (handler: (event: SearchIndexProgressEvent) => void) =>
    subscribe('search-index-progress', handler),
  onDataMutated: (handler: (event: DataChangeEvent) => void) => subscribe('data-mutated', handler),
  onAdvancedModeChanged: (handler: (advancedMode: boolean) => void) =>
    listen('advanced-mode-changed', (payload) => handler(payload === true)),
};

export type Client = typeof client;
