import { useCallback, useEffect, useRef, useState } from 'react';
import type { SearchMode, SearchResponse } from '../../core/pageTypes';
import { errorString, searchEvidencePage } from '../../core/readerCommands';

export const SEARCH_PAUSE_MS = 180;

export interface ContentSearch {
  searching: boolean;
  /** The next window of hits is on its way. */
  loadingMore: boolean;
  /** The hits shown so far; `total` counts the whole result. */
  response: SearchResponse | null;
  total: number;
  error: string | null;
  /** Runs the current query now (after a rebuild of the vectors); a failure rejects. */
  runNow: () => Promise<void>;
  /** Asks for the next window of hits and adds it below the ones shown. */
  loadMore: () => void;
  /** Forgets the reply and the error. */
  reset: () => void;
}

/** The whole result's count of a windowed reply. */
export function totalOf(response: SearchResponse | null): number {
  if (!response) return 0;
  return typeof response.total_matches === 'number' ? response.total_matches : response.total_hits;
}

/**
 * The content search of the sidebar: 180 ms after the last change, the first window of hits; more
 * on request. Only the latest query's replies count, and the core stops the superseded search.
 */
export function useContentSearch(caseId: string | null, query: string, mode: SearchMode, active: boolean): ContentSearch {
  const [searching, setSearching] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [response, setResponse] = useState<SearchResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seqRef = useRef(0);
  const responseRef = useRef<SearchResponse | null>(null);
  responseRef.current = response;
  const trimmed = query.trim();

  const run = useCallback(
    (seq: number, rethrow: boolean) => {
      // A search the user has moved past (a newer query, or a run started at once) is not sent:
      // it would stop the newer one in the core and leave "searching" on with no reply to end it.
      if (!caseId || seqRef.current !== seq) return Promise.resolve();
      setSearching(true);
      setLoadingMore(false);
      setError(null);
      return searchEvidencePage(caseId, trimmed, mode, 0)
        .then((reply) => {
          if (seqRef.current === seq) setResponse(reply);
        })
        .catch((reason: unknown) => {
          if (rethrow) throw reason;
          if (seqRef.current === seq) setError(errorString(reason));
        })
        .finally(() => {
          if (seqRef.current === seq) setSearching(false);
        });
    },
    [caseId, trimmed, mode],
  );

  useEffect(() => {
    seqRef.current += 1;
    const seq = seqRef.current;
    if (!caseId || !active || !trimmed) {
      setSearching(false);
      setLoadingMore(false);
      setResponse(null);
      setError(null);
      return;
    }
    const timer = setTimeout(() => void run(seq, false), SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [caseId, trimmed, active, run]);

  const runNow = useCallback(() => {
    seqRef.current += 1;
    return run(seqRef.current, true);
  }, [run]);

  const loadMore = useCallback(() => {
    const shown = responseRef.current;
    if (!caseId || !shown || shown.hits.length >= totalOf(shown)) return;
    const seq = seqRef.current;
    setLoadingMore(true);
    setError(null);
    searchEvidencePage(caseId, trimmed, mode, shown.hits.length)
      .then((reply) => {
        if (seqRef.current !== seq) return;
        setResponse((prev) => {
          if (!prev) return reply;
          const seen = new Set(prev.hits.map((h) => h.block_id));
          const hits = [...prev.hits, ...reply.hits.filter((h) => !seen.has(h.block_id))];
          return { ...prev, hits, total_hits: hits.length, total_matches: totalOf(reply) };
        });
      })
      .catch((reason: unknown) => {
        if (seqRef.current === seq) setError(errorString(reason));
      })
      .finally(() => {
        if (seqRef.current === seq) setLoadingMore(false);
      });
  }, [caseId, trimmed, mode]);

  const reset = useCallback(() => {
    seqRef.current += 1;
    setSearching(false);
    setLoadingMore(false);
    setResponse(null);
    setError(null);
  }, []);

  return { searching, loadingMore, response, total: totalOf(response), error, runNow, loadMore, reset };
}
