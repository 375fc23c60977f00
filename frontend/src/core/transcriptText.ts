// Text rules of the transcript panel: the transcriber's uncertainty markers, literal term marking,
// and the source note and prompt of the math card's explain button.
import type { Lang } from './lang';

export type TextPiece = { kind: 'text'; text: string } | { kind: 'marker'; text: string } | { kind: 'term'; text: string };

const MARKER = /\[无法辨认\]|\[部分无法辨认[^\]]*\]|（存疑[^）]*）|\(存疑[^)]*\)|\[模糊[^\]]*\]|\[判読不能[^\]]*\]|\[一部判読不能[^\]]*\]|\[illegible[^\]]*\]/gi;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

const WHITE_SPACE = /[\s\u0085\u180e]/u;

/**
 * The words of a search term as the evidence search reads a query: split at white space, with a
 * group in double quotes or apostrophes kept as one word; empty words dropped.
 */
export function highlightWords(term: string | null | undefined): string[] {
  const words: string[] = [];
  let current = '';
  let quote: string | null = null;
  const end = () => {
    const word = current.trim();
    if (word) words.push(word);
    current = '';
  };
  for (const ch of (term ?? '').trim()) {
    if (quote !== null) {
      if (ch === quote) {
        end();
        quote = null;
      } else current += ch;
    } else if (WHITE_SPACE.test(ch)) end();
    else if (ch === '"' || ch === "'") {
      end();
      quote = ch;
    } else current += ch;
  }
  end();
  return words;
}

function wordsPattern(term: string | null | undefined): RegExp | null {
  const words = [...new Set(highlightWords(term))].sort((a, b) => b.length - a.length);
  if (words.length === 0) return null;
  // The whole term first, so that where it stands as written it is marked as one piece.
  const whole = (term ?? '').trim();
  const pieces = words.length > 1 && whole ? [whole, ...words] : words;
  return new RegExp(pieces.map(escapeRegExp).join('|'), 'gi');
}

/**
 * Every occurrence of the term as written, and of each of its words elsewhere (a longer word
 * first), taken literally and ignoring case.
 */
export function splitTerm(text: string, term: string | null | undefined): TextPiece[] {
  const pattern = wordsPattern(term);
  if (!pattern || !text.trim()) return text ? [{ kind: 'text', text }] : [];
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (at > last) pieces.push({ kind: 'text', text: text.slice(last, at) });
    pieces.push({ kind: 'term', text: match[0] });
    last = at + match[0].length;
  }
  if (last < text.length) pieces.push({ kind: 'text', text: text.slice(last) });
  return pieces;
}

/** The text split at uncertainty markers, the rest split at the highlight term. */
export function splitTranscriptText(text: string, term: string | null | undefined): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const match of text.matchAll(MARKER)) {
    const at = match.index ?? 0;
    if (at > last) pieces.push(...splitTerm(text.slice(last, at), term));
    pieces.push({ kind: 'marker', text: match[0] });
    last = at + match[0].length;
  }
  if (last < text.length) pieces.push(...splitTerm(text.slice(last), term));
  return pieces;
}

/** Whether the text contains a word of the term, ignoring case (the yellow ring of a block card). */
export function containsTerm(text: string | null | undefined, term: string | null | undefined): boolean {
  const haystack = (text ?? '').toLowerCase();
  return highlightWords(term).some((word) => haystack.includes(word.toLowerCase()));
}

// ---- math card ----

export interface FormulaSource {
  docTitle?: string | null;
  printedPageLabel?: string | null;
  seqPageNo?: number | null;
}

/** The Chinese source note of a formula, the same in every interface language. */
export function formulaSourceNote(source: FormulaSource): string {
  const parts: string[] = [];
  if (source.docTitle) parts.push(`《${source.docTitle}》`);
  if (source.printedPageLabel) parts.push(`原书印制页 ${source.printedPageLabel}`);
  if (source.seqPageNo !== null && source.seqPageNo !== undefined) parts.push(`PDF 物理页 P${source.seqPageNo}`);
  return parts.length > 0 ? `（出处：${parts.join(' · ')}）` : '';
}

export function explainFormulaPrompt(latex: string, source: FormulaSource, lang: Lang): string {
  const note = formulaSourceNote(source);
  const body = `\n\n$$\n${latex}\n$$\n\n`;
  if (lang === 'en') {
    return `Using the Feynman first-principles method, explain this equation${note}:${body}Cover: (1) Plain-language intuition & what it computes; (2) Symbol-by-symbol breakdown & assumptions; (3) One common misconception.`;
  }
  if (lang === 'ja') {
    return `ファインマン流の第一原理アプローチで、以下の数式${note}を分かりやすく解説してください：${body}① 直感的な意味・比喩、② 各記号・添字と成立条件の分解、③ よくある誤解の3点で説明してください。`;
  }
  return `请用费曼第一性原理直觉法，为我深入浅出地解释以下公式${note}：${body}请按三步展开：① 一句话生活/物理直觉类比（它到底在衡量或变换什么）；② 逐项拆解每个符号、上下标与约束条件的含义及推导成立前提；③ 初学者最容易踩的 1 个理解误区。`;
}
