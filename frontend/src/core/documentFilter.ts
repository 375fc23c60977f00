// Whether a document matches a typed query: every word of the folded query occurs in the folded
// title, file name, relative path and extra labels, as written or with white space removed.

export interface FilterableDocument {
  doc_title?: string | null;
  file_name?: string | null;
  file_rel_path?: string | null;
}

export interface DocumentMatch {
  matched: boolean;
  /** Every word was found in the title alone. */
  inTitle: boolean;
}

const SINGLE: Record<string, string> = {
  '\u3000': ' ',
  '【': '[', '〔': '[', '［': '[',
  '】': ']', '〕': ']', '］': ']',
  '「': '"', '」': '"', '『': '"', '』': '"', '“': '"', '”': '"',
  '‘': "'", '’': "'",
  '、': ',', '。': '.',
  '—': '-', '–': '-', '―': '-',
};

export function foldText(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (code >= 0xff01 && code <= 0xff5e) out += String.fromCodePoint(code - 0xfee0).toLowerCase();
    else out += SINGLE[ch] ?? ch.toLowerCase();
  }
  return out;
}

function containsWords(haystack: string, words: string[]): boolean {
  const squeezed = haystack.replace(/\s+/g, '');
  return words.every((word) => haystack.includes(word) || squeezed.includes(word));
}

export function matchDocument(doc: FilterableDocument, query: string, labels: readonly string[] = []): DocumentMatch {
  const words = foldText(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return { matched: true, inTitle: true };
  const title = foldText(doc.doc_title ?? '');
  const all = [title, doc.file_name ?? '', doc.file_rel_path ?? '', ...labels].map((t, i) => (i === 0 ? t : foldText(t))).join(' ');
  const matched = containsWords(all, words);
  return { matched, inTitle: matched && containsWords(title, words) };
}
