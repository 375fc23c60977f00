// The last import batch that ended with failures, items without content or pages to review,
// remembered in storage so that its chip in the project bar outlives a reload. It goes only when
// the user dismisses it or a later batch ends without anything to report.
import { readStored, writeStored } from '../../core/storage';
import { IMPORT_FAILURE_KEY } from '../../core/storageKeys';
import type { BatchOutcome } from '../import/ingestionQueue';

export interface RememberedFailure {
  outcome: BatchOutcome;
  /** The core's line for the batch's failure, when it gave one. */
  detail: string | null;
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
    const value = JSON.parse(text) as { outcome?: Record<string, unknown>; detail?: unknown };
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
    return { outcome, detail: typeof value.detail === 'string' && value.detail !== '' ? value.detail : null };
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
