// How a batch ended: its outcome counted over the rows, the codes and words that mark a paused or
// alerted batch, and whether a file's quality check leaves pages to review.
import type { ImportQualityCheck } from '../../core/client';
import type { BatchOutcome, QueueItem } from './queueTypes';

/** Words of an end line that mark a batch paused for the quota, the network, the key or the model, when it came without counts. */
export const ALERT_WORDS = ['额度已耗尽', '网络连接中断', 'API Key 无效', '不支持图像视觉'];

/** The kind of a code that pauses or alerts a whole batch (the quota, the key, the network). */
export function haltKind(code: string | null | undefined): string | null {
  return ({ QUOTA_EXHAUSTED: 'import.quota_exhausted', AUTH_OR_MODEL_ERROR: 'import.auth_or_model', NETWORK_ERROR: 'import.network' } as Record<string, string>)[code ?? ''] ?? null;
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

// Counted over the rows as they stand, as the progress line and the summary count them: a run
// of some rows (a retry) is summed up with the rows it left alone.
export function outcomeOf(mine: readonly QueueItem[], cancelled: boolean): BatchOutcome {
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
}
