// The core's answer to a title filter (match_texts), looked up by text: which of the query's
// words a text holds and the stretches of it they cover.
import type { TextRange, TextsMatch } from './generated/commands';

export interface NameMatch {
  found: readonly boolean[];
  ranges: readonly TextRange[];
}

export interface NameMatches {
  /** The query the answer is for (trimmed). */
  query: string;
  /** The query's words; 0 matches everything. */
  words: number;
  of(text: string | null | undefined): NameMatch | undefined;
}

export function nameMatchesOf(query: string, texts: readonly string[], reply: TextsMatch): NameMatches {
  const byText = new Map<string, NameMatch>();
  const answers = Array.isArray(reply?.texts) ? reply.texts : [];
  texts.forEach((text, i) => {
    const a = answers[i];
    if (a) byText.set(text, { found: Array.isArray(a.found) ? a.found : [], ranges: Array.isArray(a.ranges) ? a.ranges : [] });
  });
  const words = typeof reply?.words === 'number' ? reply.words : 0;
  return { query, words, of: (text) => (text ? byText.get(text) : undefined) };
}

/** An answer in which nothing matches (the core refused the query). */
export const NO_NAME_MATCHES = (query: string): NameMatches => ({ query, words: 1, of: () => undefined });

/** Whether every word is held by at least one of the texts. */
export function allWordsIn(matches: NameMatches, texts: readonly (string | null | undefined)[]): boolean {
  for (let w = 0; w < matches.words; w += 1) {
    if (!texts.some((t) => matches.of(t)?.found[w] === true)) return false;
  }
  return true;
}

/** Whether some word is held by the text. */
export function someWordIn(matches: NameMatches, text: string | null | undefined): boolean {
  return (matches.of(text)?.found ?? []).some(Boolean);
}
