// Marking what a query matched. The core finds the matches in its search form of text and answers
// them as stretches of the text as stored, counted in characters (Unicode scalar values), and as
// the stored text of each; this module only places them: it turns the core's stretches into
// runs of a JavaScript string, and finds a stored text where a view shows the same text laid out
// otherwise (an original's lines, a rendered paragraph). It compares nothing in a form of its own.
import type { TextRange } from './generated/commands';

export type { TextRange };

export interface Run {
  text: string;
  highlight: boolean;
}

/** A stretch of a JavaScript string, in UTF-16 units: [start, end). */
export type UnitRange = readonly [number, number];

/** The UTF-16 stretches of the core's character stretches of `text`, out-of-range ones dropped. */
export function unitRanges(text: string, ranges: readonly TextRange[] | null | undefined): UnitRange[] {
  if (!ranges || ranges.length === 0) return [];
  // The UTF-16 offset of each character, and of the end.
  const offsets: number[] = [];
  let unit = 0;
  for (const ch of text) {
    offsets.push(unit);
    unit += ch.length;
  }
  offsets.push(unit);
  const out: [number, number][] = [];
  for (const r of ranges) {
    const start = Math.max(0, Math.floor(r.start));
    const end = Math.min(offsets.length - 1, Math.floor(r.end));
    if (start < end) out.push([offsets[start], offsets[end]]);
  }
  return out;
}

/** The text as runs, the given UTF-16 stretches marked (overlapping ones as one). */
export function runsOf(text: string, ranges: readonly UnitRange[]): Run[] {
  if (!text) return [];
  const sorted = [...ranges].filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0]);
  const runs: Run[] = [];
  let at = 0;
  for (const [a, b] of sorted) {
    const start = Math.max(a, at);
    if (b <= start) continue;
    if (start > at) runs.push({ text: text.slice(at, start), highlight: false });
    runs.push({ text: text.slice(start, b), highlight: true });
    at = b;
  }
  if (at < text.length) runs.push({ text: text.slice(at), highlight: false });
  return runs;
}

/** The text as runs with the core's character stretches marked. */
export function markedRuns(text: string, ranges: readonly TextRange[] | null | undefined): Run[] {
  return runsOf(text, unitRanges(text, ranges));
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

const SPACE_RUN = /[\s\u0085\u180e]+/u;

/**
 * Where the stored texts the core matched stand in a shown text, as UTF-16 stretches: each taken
 * exactly as stored, except that a run of white space in it stands for any run of white space
 * (an original breaks its lines where the stored block has a space). Longer texts are placed first.
 */
export function placeStoredTexts(text: string, stored: readonly string[] | null | undefined): UnitRange[] {
  if (!text || !stored || stored.length === 0) return [];
  const pieces = [...new Set(stored.map((s) => s.trim()).filter(Boolean))].sort((a, b) => b.length - a.length);
  if (pieces.length === 0) return [];
  const pattern = new RegExp(pieces.map((p) => p.split(SPACE_RUN).map(escapeRegExp).join('[\\s\\u0085\\u180e]+')).join('|'), 'gu');
  const out: UnitRange[] = [];
  for (const m of text.matchAll(pattern)) {
    const at = m.index ?? 0;
    if (m[0].length > 0) out.push([at, at + m[0].length]);
  }
  return out;
}
