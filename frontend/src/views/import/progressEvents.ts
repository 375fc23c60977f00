// Reading what the core sends about an import: the checked fields of its "import-progress" events
// and remembered outcomes (counts, the quality check, the final note, a failure's kind), the log
// line an event makes, the state an event gives its item, and a failure's text.
import type { ImportFinalNote, ImportProgressEvent, ImportQualityCheck } from '../../core/client';
import { failureMessage } from '../../core/coreError';
import type { BatchSummaryLine, LogEntry, LogStep, QueueItem } from './queueTypes';

export function text(value: unknown): string {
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

export function optionalText(value: unknown): string | undefined {
  const t = text(value);
  return t === '' ? undefined : t;
}

export function errorText(reason: unknown): string {
  return failureMessage(reason);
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

/** The failure a failed event names: its kind and its text fields; null without a kind. */
export function failureOf(kind: unknown, fields: unknown): { kind: string; fields: Record<string, string> } | null {
  if (typeof kind !== 'string' || kind === '') return null;
  const out: Record<string, string> = {};
  if (typeof fields === 'object' && fields !== null) for (const [key, value] of Object.entries(fields)) if (typeof value === 'string') out[key] = value;
  return { kind, fields: out };
}

/** The log line an event makes: its text, the failure it names, and its step when it has an event
 *  or ends a batch; with the batch's counts when it ends one. */
export function eventLine(event: ImportProgressEvent): { line: string; failure: LogEntry['failure'] | null; step: LogStep | null; ended: BatchSummaryLine | null } {
  const stage = text(event.stage);
  const message = text(event.message);
  const fileName = text(event.file_name);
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
  return {
    line: `${head} ${message}`,
    failure: stage === 'failed' ? failureOf(event.error_kind, event.error_fields) : null,
    step: step.event !== '' || ended ? step : null,
    ended,
  };
}

/** The item as an event on it leaves it: its stage as its status, its pages, tokens and message,
 *  and the failure, check, final note and line the event carries. */
export function itemAfter(item: QueueItem, event: ImportProgressEvent): QueueItem {
  const stage = text(event.stage);
  const message = text(event.message);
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
}
