// The transcriber's uncertainty markers in a transcript ("[无法辨认]", "（存疑…）", "[判読不能]",
// "[illegible …]") and the stored texts a search matched, placed in a shown piece of text.
import { placeStoredTexts, type UnitRange } from './textMarks';

export type TextPiece = { kind: 'text'; text: string } | { kind: 'marker'; text: string } | { kind: 'term'; text: string };

const MARKER = /\[无法辨认\]|\[部分无法辨认[^\]]*\]|（存疑[^）]*）|\(存疑[^)]*\)|\[模糊[^\]]*\]|\[判読不能[^\]]*\]|\[一部判読不能[^\]]*\]|\[illegible[^\]]*\]/gi;

function withMatches(text: string, stored: readonly string[] | null | undefined): TextPiece[] {
  if (!text) return [];
  const ranges: UnitRange[] = placeStoredTexts(text, stored);
  if (ranges.length === 0) return [{ kind: 'text', text }];
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const [a, b] of ranges) {
    if (a < last) continue;
    if (a > last) pieces.push({ kind: 'text', text: text.slice(last, a) });
    pieces.push({ kind: 'term', text: text.slice(a, b) });
    last = b;
  }
  if (last < text.length) pieces.push({ kind: 'text', text: text.slice(last) });
  return pieces;
}

/** The text split at uncertainty markers, the rest split where the matched stored texts stand. */
export function splitTranscriptText(text: string, stored: readonly string[] | null | undefined): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const match of text.matchAll(MARKER)) {
    const at = match.index ?? 0;
    if (at > last) pieces.push(...withMatches(text.slice(last, at), stored));
    pieces.push({ kind: 'marker', text: match[0] });
    last = at + match[0].length;
  }
  if (last < text.length) pieces.push(...withMatches(text.slice(last), stored));
  return pieces;
}
