// The last import batch that ended with failures, items without content or pages to review,
// remembered in storage so that its chip in the project bar outlives a reload. It goes only when
// the user dismisses it or a later batch ends without anything to report. A dismissed failure is
// remembered by its name, so that the same failure arriving again (its batch's end read late, or
// read again by a bar drawn anew) does not bring the chip back.
import { readStored, writeStored } from '../../core/storage';
import { IMPORT_FAILURE_KEY } from '../../core/storageKeys';
import type { BatchOutcome } from '../import/ingestionQueue';

export interface RememberedFailure {
  outcome: BatchOutcome;
  /** The core's line for the batch's failure, when it gave one. */
  detail: string | null;
  /** The name of the failed batch, when the queue gave one. */
  id?: string;
}

/** Whether the outcome is one the project bar keeps showing. */
export function worthRemembering(outcome: BatchOutcome | null): outcome is BatchOutcome {
  if (!outcome) return false;
  return outcome.kind === 'failed' || outcome.kind === 'partial' || outcome.kind === 'attention' || (outcome.kind === 'ok' && (outcome.review ?? 0) > 0);
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0);
const KINDS = new Set(['ok', 'attention', 'partial', 'failed', 'cancelled']);

/** The remembered failure; null when none is stored or what is stored cannot be read. */
export function readRememberedFailure(): RememberedFailure | null {
  const text = readStored(IMPORT_FAILURE_KEY);
  if (!text) return null;
  try {
    const value = JSON.parse(text) as { outcome?: Record<string, unknown>; detail?: unknown; id?: unknown };
    const o = value.outcome;
    if (!o || typeof o.kind !== 'string' || !KINDS.has(o.kind)) return null;
    const outcome: BatchOutcome = {
      kind: o.kind as BatchOutcome['kind'],
      failed: count(o.failed),
      cancelled: count(o.cancelled),
      attention: count(o.attention),
      total: count(o.total),
      ...(count(o.review) > 0 ? { review: count(o.review) } : {}),
    };
    if (!worthRemembering(outcome)) return null;
    const detail = typeof value.detail === 'string' && value.detail !== '' ? value.detail : null;
    return typeof value.id === 'string' && value.id !== '' ? { outcome, detail, id: value.id } : { outcome, detail };
  } catch {
    return null;
  }
}

/** The name of the failure the user dismissed last; null when none is stored. */
export function dismissedFailure(): string | null {
  const text = readStored(IMPORT_FAILURE_KEY);
  if (!text) return null;
  try {
    const value = JSON.parse(text) as { dismissed?: unknown };
    return typeof value.dismissed === 'string' && value.dismissed !== '' ? value.dismissed : null;
  } catch {
    return null;
  }
}

export function rememberFailure(failure: RememberedFailure | null): void {
  try {
    if (failure === null) globalThis.localStorage?.removeItem(IMPORT_FAILURE_KEY);
    else writeStored(IMPORT_FAILURE_KEY, JSON.stringify(failure));
  } catch {
    // storage refused: the chip lasts until the window reloads
  }
}

/** Forgets the shown failure and keeps its name, so that the same failure stays dismissed. */
export function dismissRemembered(id: string | undefined): void {
  if (!id) {
    rememberFailure(null);
    return;
  }
  try {
    writeStored(IMPORT_FAILURE_KEY, JSON.stringify({ dismissed: id }));
  } catch {
    // storage refused: the chip lasts until the window reloads
  }
}
