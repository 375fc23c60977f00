import { useCallback, useEffect, useRef, useState } from 'react';
import { client, type SearchIndexProgressEvent } from '../core/client';
import type { Tr } from '../core/lang';
import { useSubscription } from './useSubscription';

/** A rebuild of the search index under way: `done` of `total` blocks. */
export interface SearchIndexProgress {
  done: number;
  total: number;
  /** Begun from its first block: the other indexes are built after the text is folded. */
  rebuild: boolean;
  /** Paused while another task writes to the library; it goes on when that one is done. */
  waiting?: true;
}

/** The core ends every rebuild with "done" or "failed"; with no report for this long (a core that
 *  went away before it could say so) the line says that the end is not known. */
export const SEARCH_INDEX_QUIET_MS = 600_000;

/** What the status bar shows of the search index: a rebuild under way, or that the reports of one
 *  stopped before its end. */
export type SearchIndexLine = { state: 'running'; progress: SearchIndexProgress } | { state: 'unknown' };

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/**
 * The progress after one report. A rebuild folds every block's text from the first ("fold" from
 * 0), then builds the trigram and the character-gram index; it ends with "grams". The text of
 * blocks written since the last fold is folded alone: that ends when its count is reached. A fold
 * that finds another writer holding the library says "waiting" (again each minute) until its next
 * "fold". Every run the core reports ends with "done", or "failed" (with the failure's kind):
 * nothing is left.
 */
export function nextSearchIndexProgress(
  current: SearchIndexProgress | null,
  event: Partial<SearchIndexProgressEvent> | null | undefined,
): SearchIndexProgress | null {
  if (!event || typeof event !== 'object') return current;
  if (event.stage === 'done' || event.stage === 'failed') return null;
  const done = count(event.done);
  const total = count(event.total);
  if (done === null || total === null) return current;
  if (event.stage === 'grams') return null;
  if (total === 0) return null;
  if (event.stage === 'trigram') return { done: total, total, rebuild: true };
  if (event.stage === 'waiting') return { done: Math.min(done, total), total, rebuild: current?.rebuild ?? true, waiting: true };
  if (event.stage !== 'fold') return current;
  const rebuild = done === 0 || current?.rebuild === true;
  if (done >= total && !rebuild) return null;
  return { done: Math.min(done, total), total, rebuild };
}

/** The line shown while the index is rebuilt, or while its update waits for another writer. */
export function searchIndexProgressText(progress: SearchIndexProgress, tr: Tr): string {
  const done = progress.done.toLocaleString('en-US');
  const total = progress.total.toLocaleString('en-US');
  if (progress.waiting) {
    return tr(
      `检索索引：等待其他任务写完资料库… ${done} / ${total}`,
      `Search index: waiting for another task to finish writing… ${done} of ${total}`,
      `検索索引：別の処理の書き込み完了を待っています… ${done} / ${total}`,
    );
  }
  return tr(`正在更新检索索引… ${done} / ${total}`, `Updating the search index… ${done} of ${total}`, `検索索引を更新中… ${done} / ${total}`);
}

/** The line shown when the reports of a rebuild stopped before its end. */
export function searchIndexUnknownText(tr: Tr): string {
  return tr(
    '检索索引：更新中途不再报告进度，无法得知是否已完成',
    'Search index: the update stopped reporting, so whether it finished is not known',
    '検索索引：更新の進捗が途中で届かなくなり、完了したかどうか分かりません',
  );
}

/** The rebuild of the search index as the core reports it (null while none runs), and the
 *  dismissal of the line that says its end is not known; the next report replaces that line. */
export function useSearchIndexProgress(): { line: SearchIndexLine | null; dismiss: () => void } {
  const [line, setLine] = useState<SearchIndexLine | null>(null);
  const current = useRef<SearchIndexProgress | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  useSubscription(
    () =>
      client.onSearchIndexProgress((event) => {
        const next = nextSearchIndexProgress(current.current, event);
        current.current = next;
        setLine(next === null ? null : { state: 'running', progress: next });
        stopTimer();
        if (next !== null) {
          timer.current = setTimeout(() => {
            timer.current = null;
            current.current = null;
            setLine({ state: 'unknown' });
          }, SEARCH_INDEX_QUIET_MS);
        }
      }),
    [stopTimer],
  );
  useEffect(() => stopTimer, [stopTimer]);
  const dismiss = useCallback(() => setLine((shown) => (shown?.state === 'unknown' ? null : shown)), []);

  return { line, dismiss };
}
