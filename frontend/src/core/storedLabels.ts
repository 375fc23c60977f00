// The labels an import writes into a page's stored text are Chinese, as stored (searching, citing
// and exports read the text as it is): a PDF note's kind and author, a form's value, a comment of a
// sheet or a Word file, an empty sheet or file. The reader shows them in the interface's language.
// tests/data/stored_labels.json ties these labels to the ones the stand-in writes.
import type { Tr } from './lang';

type Pair = readonly [en: string, ja: string];

const LABELS: Record<string, Pair> = {
  便笺: ['Note', '付箋'],
  文本框批注: ['Text box note', 'テキストボックス注釈'],
  高亮批注: ['Highlight note', 'ハイライト注釈'],
  下划线批注: ['Underline note', '下線注釈'],
  删除线批注: ['Strikeout note', '取り消し線注釈'],
  波浪线批注: ['Squiggly underline note', '波線注釈'],
  图章批注: ['Stamp note', 'スタンプ注釈'],
  插入批注: ['Insertion note', '挿入注釈'],
  手写批注: ['Ink note', '手書き注釈'],
  批注: ['Comment', 'コメント'],
  表单填写: ['Form field', 'フォーム入力'],
};

const LINES: Record<string, Pair> = {
  '> 工作表为空。': ['> The sheet is empty.', '> このワークシートは空です。'],
  '> 工作簿没有工作表。': ['> The workbook has no sheets.', '> このブックにはワークシートがありません。'],
  '> 表格为空。': ['> The table is empty.', '> この表は空です。'],
  '> 文件为空。': ['> The file is empty.', '> このファイルは空です。'],
  '> 文档没有可提取的正文。': ['> The document has no body text to extract.', '> この文書には抽出できる本文がありません。'],
};

const escaped = Object.keys(LABELS)
  .sort((a, b) => b.length - a.length)
  .map((k) => k.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
// "> **label[ ref][（author）]**[（author）]：" at the start of a block's Markdown.
const LABELLED = new RegExp(`^> \\*\\*(${escaped.join('|')})(?: ([^*（）]+))?(?:（([^）]*)）)?\\*\\*(?:（([^）]*)）)?：`);

export const STORED_LABELS = { labels: LABELS, lines: LINES };

/** A block's stored Markdown with the import's own label in the interface's language; anything
 *  else as stored. */
export function storedLabelWords(markdown: string, tr: Tr): string {
  const line = LINES[markdown];
  if (line) return tr(markdown, ...line);
  const m = LABELLED.exec(markdown);
  if (!m) return markdown;
  const [head, label, ref, inner, outer] = m;
  const rest = markdown.slice(head.length);
  const [en, ja] = LABELS[label];
  const refPart = ref ? ` ${ref}` : '';
  return tr(
    markdown,
    `> **${en}${refPart}${inner ? ` (${inner})` : ''}**${outer ? ` (${outer})` : ''}: ${rest}`,
    `> **${ja}${refPart}${inner ? `（${inner}）` : ''}**${outer ? `（${outer}）` : ''}：${rest}`,
  );
}
