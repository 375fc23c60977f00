import { useEffect, useMemo, useRef, useState } from 'react';
import { client } from '../core/client';
import { nameMatchesOf, NO_NAME_MATCHES, type NameMatches } from '../core/nameMatches';

/**
 * The core's matches of the query's words in the given short texts (titles, names, labels),
 * asked again whenever the query or the texts change. Until the answer for the current query
 * arrives the last one stands, so that the list does not flash; null before any query.
 */
export function useNameMatches(query: string, texts: readonly string[]): NameMatches | null {
  const trimmed = query.trim();
  const unique = useMemo(() => [...new Set(texts.filter((t) => t !== ''))], [texts]);
  const key = unique.join('\u0000');
  const [answer, setAnswer] = useState<NameMatches | null>(null);
  const seq = useRef(0);
  useEffect(() => {
    seq.current += 1;
    const mine = seq.current;
    if (!trimmed) {
      setAnswer(null);
      return;
    }
    client
      .matchTexts({ query: trimmed, texts: unique })
      .then((reply) => {
        if (seq.current === mine) setAnswer(nameMatchesOf(trimmed, unique, reply));
      })
      .catch(() => {
        // A query the core refuses (past the search bounds) matches nothing.
        if (seq.current === mine) setAnswer(NO_NAME_MATCHES(trimmed));
      });
    // `key` stands for `unique`.
  }, [trimmed, key]); // eslint-disable-line react-hooks/exhaustive-deps
  return trimmed ? answer : null;
}
