// The math card's explain button: the formula's source note and the question sent to the chat,
// both in the interface's language.
import type { Lang } from './lang';

export interface FormulaSource {
  docTitle?: string | null;
  printedPageLabel?: string | null;
  seqPageNo?: number | null;
}

/** The source note of a formula in the interface's language; empty when nothing is known. */
export function formulaSourceNote(source: FormulaSource, lang: Lang): string {
  const parts: string[] = [];
  if (lang === 'en') {
    if (source.docTitle) parts.push(`“${source.docTitle}”`);
    if (source.printedPageLabel) parts.push(`printed page ${source.printedPageLabel}`);
    if (source.seqPageNo !== null && source.seqPageNo !== undefined) parts.push(`PDF page ${source.seqPageNo}`);
    return parts.length > 0 ? ` (source: ${parts.join(' · ')})` : '';
  }
  if (source.docTitle) parts.push(`《${source.docTitle}》`);
  if (lang === 'ja') {
    if (source.printedPageLabel) parts.push(`原書の印刷ページ ${source.printedPageLabel}`);
    if (source.seqPageNo !== null && source.seqPageNo !== undefined) parts.push(`PDF ${source.seqPageNo} ページ`);
    return parts.length > 0 ? `（出典：${parts.join(' · ')}）` : '';
  }
  if (source.printedPageLabel) parts.push(`原书印制页 ${source.printedPageLabel}`);
  if (source.seqPageNo !== null && source.seqPageNo !== undefined) parts.push(`PDF 物理页 P${source.seqPageNo}`);
  return parts.length > 0 ? `（出处：${parts.join(' · ')}）` : '';
}

export function explainFormulaPrompt(latex: string, source: FormulaSource, lang: Lang): string {
  const note = formulaSourceNote(source, lang);
  const body = `\n\n$$\n${latex}\n$$\n\n`;
  if (lang === 'en') {
    return `Using the Feynman first-principles method, explain this equation${note}:${body}Cover: (1) Plain-language intuition & what it computes; (2) Symbol-by-symbol breakdown & assumptions; (3) One common misconception.`;
  }
  if (lang === 'ja') {
    return `ファインマン流の第一原理アプローチで、以下の数式${note}を分かりやすく解説してください：${body}① 直感的な意味・比喩、② 各記号・添字と成立条件の分解、③ よくある誤解の3点で説明してください。`;
  }
  return `请用费曼第一性原理直觉法，为我深入浅出地解释以下公式${note}：${body}请按三步展开：① 一句话生活/物理直觉类比（它到底在衡量或变换什么）；② 逐项拆解每个符号、上下标与约束条件的含义及推导成立前提；③ 初学者最容易踩的 1 个理解误区。`;
}
