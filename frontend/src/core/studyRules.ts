// Rules of the study views without React: file names proposed for exports, the Feynman view's page
// and card position, the overview's page labels and title/definition cleaning, and the layout of
// the concept graph.
import { countEn, type Tr } from './lang';
import type { ConceptEdge, ConceptNode, FlashcardItem, MergedSources, SynthesisClaim } from './studyCommands';

export const DELIVERABLE_KINDS = ['annotated_bibliography', 'reading_notes', 'literature_review', 'research_proposal', 'feynman_handout', 'peer_review_critique'] as const;
export type DeliverableKind = (typeof DELIVERABLE_KINDS)[number];
export const DELIVERABLE_FORMATS = ['docx', 'md', 'tex'] as const;
export type DeliverableFormat = (typeof DELIVERABLE_FORMATS)[number];
export const CITATION_STYLES = ['gbt7714', 'apa7', 'clsci', 'ieee', 'bibtex'] as const;

/** The style a panel or toolbar starts with: the project's, else GB/T 7714. */
export function initialStyle(style: unknown): string {
  return typeof style === 'string' && style.trim() !== '' ? style : 'gbt7714';
}

export type CitationVerdict = 'passed' | 'blocked' | 'unchecked' | 'nothing_to_check';

/** The gate's verdict as the sidecar gave it; a reply without one passes only when it says so
 * and verified something, and a reply that lists claims not checked never passes. */
export function citationVerdict(
  result: { passed?: boolean; status?: string; verified_citation_count?: number; error_count?: number; unchecked_count?: number } | null | undefined,
): CitationVerdict {
  if (result?.status === 'passed' || result?.status === 'blocked' || result?.status === 'unchecked' || result?.status === 'nothing_to_check') return result.status;
  if ((result?.error_count ?? 0) > 0) return 'blocked';
  if ((result?.unchecked_count ?? 0) > 0) return 'unchecked';
  return result?.passed && (result.verified_citation_count ?? 0) > 0 ? 'passed' : 'nothing_to_check';
}

/** "1 page", "2 pages": an English count and its noun. */
export function counted(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

/** "Thesis_reading_notes.md": the project's name, the kind and the format. */
export function deliverableFileName(projectName: string, kind: string, format: string): string {
  return `${projectName}_${kind}.${format}`;
}

export function bibFileName(projectName: string): string {
  return `${projectName}_references.bib`;
}

/** The project's name for a chat export, "课题" when it has none. */
export function chatProjectName(name: unknown): string {
  return typeof name === 'string' && name !== '' ? name : '课题';
}

/** Whether a text holds anything but white space. */
export function hasText(value: string | null | undefined): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

// ---- Feynman study view ----

export interface DocLike {
  doc_id: string;
  doc_title: string;
  page_count?: number | null;
}

export function workingDocument<T extends DocLike>(documents: readonly T[], selected: string): T | null {
  return documents.find((d) => d.doc_id === selected) ?? documents[0] ?? null;
}

export function pageCountOf(doc: DocLike | null): number {
  return Math.max(1, Number(doc?.page_count) || 1);
}

/** A typed page: clamped into 1 … count; not a number (or cleared) gives 1. */
export function clampPage(typed: string, count: number): number {
  const value = Number.parseInt(typed, 10);
  if (!Number.isFinite(value)) return 1;
  return Math.min(Math.max(1, value), Math.max(1, count));
}

export type MasteryFilter = 'all' | 0 | 1 | 2;

export function filterCards(cards: readonly FlashcardItem[], filter: MasteryFilter): FlashcardItem[] {
  return filter === 'all' ? [...cards] : cards.filter((c) => c.mastery_level === filter);
}

/** The card shown for a position: past the end the first card, counted as card 1. */
export function currentCard(filtered: readonly FlashcardItem[], position: number): { card: FlashcardItem | null; index: number } {
  if (filtered.length === 0) return { card: null, index: 0 };
  if (position >= 0 && position < filtered.length) return { card: filtered[position], index: position };
  return { card: filtered[0], index: 0 };
}

/** Position after a rating, from the number of filtered cards counted before the reload. */
export function positionAfterRating(position: number, filteredBefore: number): number {
  return filteredBefore <= 1 ? 0 : (position + 1) % filteredBefore;
}

/** "p. 12" when the card's printed page is known, else "PDF p. 3". */
export function cardPageLabel(card: Pick<FlashcardItem, 'printed_page_label' | 'seq_page_num'>): string {
  return card.printed_page_label ? `p. ${card.printed_page_label}` : `PDF p. ${card.seq_page_num}`;
}

// ---- project overview ----

/** A printed page as shown: unchanged when it begins with "PDF", else "p. " and the page. */
export function printedLabel(printed: string): string {
  return printed.startsWith('PDF') ? printed : `p. ${printed}`;
}

export function claimPageLabel(claim: Pick<SynthesisClaim, 'printed_page_ref' | 'seq_page_num'>): string {
  const printed = claim.printed_page_ref ?? '';
  if (printed !== '') return printedLabel(printed);
  return claim.seq_page_num !== undefined && claim.seq_page_num !== null ? `PDF p. ${claim.seq_page_num}` : '';
}

export function claimSourceLine(claim: SynthesisClaim): string {
  let line = claim.first_author || Array.from(claim.doc_title ?? '').slice(0, 10).join('');
  if (claim.year !== undefined && claim.year !== null && String(claim.year) !== '') line += ` (${claim.year})`;
  const page = claimPageLabel(claim);
  if (page !== '') line += ` · ${page}`;
  return line;
}

export const STANCES = ['proposes', 'supports', 'critiques', 'qualifies', 'empirical_finding', 'limitation'] as const;
export function normalizeStance(value: string): (typeof STANCES)[number] {
  return (STANCES as readonly string[]).includes(value) ? (value as (typeof STANCES)[number]) : 'proposes';
}

export function normalizeTier(value: unknown): 1 | 2 | 3 {
  return value === 1 || value === 3 ? value : 2;
}

export const RELATIONS = ['prerequisite_of', 'formalizes', 'extends', 'contrasts_with'] as const;
export function normalizeRelation(value: string): (typeof RELATIONS)[number] {
  return (RELATIONS as readonly string[]).includes(value) ? (value as (typeof RELATIONS)[number]) : 'prerequisite_of';
}

/** The jump button's page: Chinese and Japanese forms, and the English form. */
export function jumpPage(node: Pick<ConceptNode, 'source_printed_page' | 'source_seq_page'>, english: boolean): string {
  const printed = node.source_printed_page ?? '';
  if (english) return printed !== '' ? printed : `P${node.source_seq_page}`;
  if (printed.startsWith('PDF')) return printed;
  return `p. ${printed !== '' ? printed : node.source_seq_page}`;
}

const DOTS = String.raw`(?:\.{3,}|…{2,}|⋯{2,}|·{4,}|─{3,})`;
const INNER_DOTS = /(?:\.{3,}|…{2,}|⋯{2,}|·{4,})/g;
const TRAILING_LEADER = new RegExp(`${DOTS}\\s*(?:[ivxlcdm]+|\\d{1,4})?\\s*$`, 'i');

/** A source title without its trailing dot leader and page number, inner leaders made blanks. */
export function cleanSourceTitle(title: string | null | undefined): string {
  if (!title) return '';
  return title.replace(TRAILING_LEADER, '').replace(INNER_DOTS, ' ').replace(/\s+/g, ' ').trim();
}

/** A definition with an unbalanced dollar sign mended and leading punctuation stripped. */
export function cleanDefinition(text: string | null | undefined): string {
  let value = (text ?? '').trim();
  if (value === '') return '';
  const dollars = (value.match(/\$/g) ?? []).length;
  if (dollars % 2 === 1) {
    const first = value.indexOf('$');
    if (first < 22 && !value.startsWith('$')) value = value.slice(first + 1);
    else {
      const last = value.lastIndexOf('$');
      value = value.slice(0, last) + value.slice(last + 1);
    }
  }
  return value.replace(/^[\s、，,。；;：:]+/u, '').trim();
}

export function nodeLayer(node: Pick<ConceptNode, 'dag_layer' | 'difficulty_tier'>): number {
  let layer: number;
  if (typeof node.dag_layer === 'number' && Number.isFinite(node.dag_layer)) layer = node.dag_layer;
  else {
    const tier = typeof node.difficulty_tier === 'number' && node.difficulty_tier > 0 ? node.difficulty_tier : 1;
    layer = Math.max(0, tier - 1);
  }
  return Math.min(5, Math.max(0, Math.trunc(layer)));
}

export interface DagLayout {
  width: number;
  height: number;
  positions: Map<string, { x: number; y: number }>;
  columns: number;
}

const COLUMN_SIZE = 7;

export function layoutDag(nodes: readonly ConceptNode[]): DagLayout {
  const byLayer = new Map<number, ConceptNode[]>();
  for (const node of nodes) {
    const layer = nodeLayer(node);
    byLayer.set(layer, [...(byLayer.get(layer) ?? []), node]);
  }
  const columns: ConceptNode[][] = [];
  for (const layer of [...byLayer.keys()].sort((a, b) => a - b)) {
    const members = byLayer.get(layer) ?? [];
    for (let i = 0; i < members.length; i += COLUMN_SIZE) columns.push(members.slice(i, i + COLUMN_SIZE));
  }
  const longest = Math.max(1, ...columns.map((c) => c.length));
  const width = Math.max(620, columns.length * 196 + 80);
  const height = Math.max(240, longest * 64 + 56);
  const positions = new Map<string, { x: number; y: number }>();
  columns.forEach((column, d) => {
    const top = longest <= 4 ? Math.max(40, (height - 64 * (column.length - 1)) / 2) : 42;
    column.forEach((node, i) => positions.set(node.id, { x: 98 + 196 * d, y: top + 64 * i }));
  });
  return { width, height, positions, columns: columns.length };
}

/** The curve of an edge between two placed nodes, or null when an end is missing. */
export function edgePath(edge: ConceptEdge, positions: Map<string, { x: number; y: number }>): string | null {
  const from = positions.get(edge.from_concept_id);
  const to = positions.get(edge.to_concept_id);
  if (!from || !to) return null;
  const x1 = from.x + 76;
  const x2 = to.x - 78;
  const m = (x1 + x2) / 2;
  return `M ${x1} ${from.y} C ${m} ${from.y}, ${m} ${to.y}, ${x2} ${to.y}`;
}

/** A term as drawn in its box: longer than 16 characters shows 15 and "…". */
export function boxTerm(term: string): string {
  const chars = Array.from(term);
  return chars.length > 16 ? `${chars.slice(0, 15).join('')}…` : term;
}

/** The quote taken from a selection: trimmed, at least 2 UTF-16 code units, else null. */
export function quoteFromSelection(text: string): string | null {
  const trimmed = text.trim();
  return trimmed.length >= 2 ? trimmed : null;
}

/** A flashcard's kind as its tag reads in the interface's language; an unknown kind shows as stored. */
export function cardTypeLabel(cardType: string, tr: Tr): string {
  switch (cardType) {
    case 'qa':
      return tr('问答', 'Q&A', '問答');
    case 'cloze':
      return tr('填空', 'Cloze', '穴埋め');
    case 'formula_derivation':
      return tr('公式推导', 'Derivation', '数式の導出');
    case 'misconception':
      return tr('常见误解', 'Misconception', 'よくある誤解');
    default:
      return cardType;
  }
}

/** The words a success line adds when one .bib entry stands for several sources (copies of the
 * same file); empty when nothing was merged. */
export function mergedNote(merged: readonly MergedSources[] | null | undefined, tr: Tr): string {
  const groups = (merged ?? []).filter((g) => g.merged_doc_ids.length > 0);
  if (groups.length === 0) return '';
  const sources = groups.reduce((n, g) => n + g.merged_doc_ids.length + 1, 0);
  return tr(
    `（其中 ${sources} 份文献是同一文件的副本，合为 ${groups.length} 条）`,
    ` (${countEn(sources, 'source')} are copies of one file and share ${groups.length} ${groups.length === 1 ? 'entry' : 'entries'})`,
    `（うち ${sources} 件は同じファイルの複製のため ${groups.length} 件に統合）`,
  );
}

/** What the local rules found of one of the page's relations in a retelling, in words. */
/** Why a teach-back made no flashcard although one was asked for, by the reply's kind. */
export function flashcardRefusalText(kind: string, tr: Tr): string {
  switch (kind) {
    case 'model_reply_not_in_form':
      return tr(
        '未生成闪卡：语言模型的回复不是所要求的批改格式，它的内容可能与本页无关，因此没有据此制卡。',
        'No flashcard was made: the language model did not answer in the form asked for, so its reply may have nothing to do with this page and no card was made from it.',
        'カードは作成していません：言語モデルの回答が求めた添削の形式ではなく、本頁と無関係な内容かもしれないため、カードにしませんでした。',
      );
    default:
      return tr(`未生成闪卡（${kind}）`, `No flashcard was made (${kind})`, `カードは作成していません（${kind}）`);
  }
}

export function relationStatusLabel(status: string, tr: Tr): string {
  switch (status) {
    case 'kept':
      return tr('讲到了，与原页一致', 'told as on the page', '原頁どおり');
    case 'missing':
      return tr('自述中没有讲到', 'not in your explanation', '説明にない');
    case 'order_changed':
      return tr('先后顺序与原页相反', 'in the other order than the page', '原頁と順序が逆');
    case 'negation_changed':
      return tr('否定与原页不一致', 'a negation differs from the page', '否定が原頁と食い違う');
    case 'number_changed':
      return tr('数字与原页不同', 'a number differs from the page', '数値が原頁と違う');
    case 'reversed':
      return tr('说法与原页相反', 'says the opposite of the page', '原頁と逆のことを言っている');
    default:
      return status;
  }
}

const LANGUAGE_NAMES: Record<string, [string, string, string]> = {
  zh: ['中文', 'Chinese', '中国語'],
  ja: ['日文', 'Japanese', '日本語'],
  ko: ['韩文', 'Korean', '韓国語'],
  en: ['英文', 'English', '英語'],
  ru: ['俄文', 'Russian', 'ロシア語'],
  uk: ['乌克兰文', 'Ukrainian', 'ウクライナ語'],
  sr: ['塞尔维亚文', 'Serbian', 'セルビア語'],
  de: ['德文', 'German', 'ドイツ語'],
  fr: ['法文', 'French', 'フランス語'],
  es: ['西班牙文', 'Spanish', 'スペイン語'],
  it: ['意大利文', 'Italian', 'イタリア語'],
  pt: ['葡萄牙文', 'Portuguese', 'ポルトガル語'],
  nl: ['荷兰文', 'Dutch', 'オランダ語'],
  pl: ['波兰文', 'Polish', 'ポーランド語'],
  cs: ['捷克文', 'Czech', 'チェコ語'],
  sv: ['瑞典文', 'Swedish', 'スウェーデン語'],
  lv: ['拉脱维亚文', 'Latvian', 'ラトビア語'],
  el: ['希腊文', 'Greek', 'ギリシャ語'],
  ar: ['阿拉伯文', 'Arabic', 'アラビア語'],
  fa: ['波斯文', 'Persian', 'ペルシア語'],
  he: ['希伯来文', 'Hebrew', 'ヘブライ語'],
  th: ['泰文', 'Thai', 'タイ語'],
  hi: ['印地文', 'Hindi', 'ヒンディー語'],
};

/** A language code of the study rules as the interface names the language; an unknown code as it is. */
export function languageName(code: string, tr: Tr): string {
  const names = LANGUAGE_NAMES[code];
  return names ? tr(...names) : code;
}
