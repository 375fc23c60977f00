import { useCallback, useEffect, useRef, useState } from 'react';
import type { SearchMode, SearchResponse } from '../../core/pageTypes';
import { errorString, searchEvidenceAll } from '../../core/readerCommands';

export const SEARCH_PAUSE_MS = 180;

export interface ContentSearch {
  searching: boolean;
  response: SearchResponse | null;
  error: string | null;
  /** Runs the current query now (after a rebuild of the vectors); a failure rejects. */
  runNow: () => Promise<void>;
  /** Forgets the reply and the error. */
  reset: () => void;
}

/** The content search of the sidebar: 180 ms after the last change; only the latest reply counts. */
export function useContentSearch(caseId: string | null, query: string, mode: SearchMode, active: boolean): ContentSearch {
  const [searching, setSearching] = useState(false);
  const [response, setResponse] = useState<SearchResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seqRef = useRef(0);
  const trimmed = query.trim();

  const run = useCallback(
    (seq: number, rethrow: boolean) => {
      if (!caseId) return Promise.resolve();
      setSearching(true);
      setError(null);
      return searchEvidenceAll(caseId, trimmed, mode)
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

  const reset = useCallback(() => {
    seqRef.current += 1;
    setSearching(false);
    setResponse(null);
    setError(null);
  }, []);

  return { searching, response, error, runNow, reset };
}
