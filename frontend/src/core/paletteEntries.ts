// The command palette's list: documents, content hits, views and global actions, rebuilt from the
// query at every change. Order is the sections' order, then that of the source lists.
import { allWordsIn, type NameMatches } from './nameMatches';
import { LANGUAGES, pickText, type Lang } from './lang';
import type { ThemeMode } from './theme';
import { viewCatalog, type ViewId } from './viewCatalog';
import { docTypeLabel } from './vocab';

export type PaletteScope = 'all' | 'filename' | 'content';

export interface PaletteDocument {
  doc_id: string;
  doc_title: string;
  doc_type?: string | null;
  file_name?: string | null;
  file_rel_path?: string | null;
  page_count?: number | null;
  page_start?: number | null;
}

export interface PaletteHit {
  block_id: string;
  doc_id?: string | null;
  doc_title?: string | null;
  seq_page_num?: number | null;
  snippet?: string | null;
  match_source?: string | null;
  bbox?: unknown;
  /** What the query matched: the snippet's stretches, and the stored texts of the block. */
  snippet_ranges?: readonly { start: number; end: number }[] | null;
  match_texts?: readonly string[] | null;
}

export type PaletteAction =
  | { type: 'doc'; docId: string; page: number }
  | { type: 'hit'; hit: PaletteHit }
  | { type: 'view'; id: ViewId }
  | { type: 'lang'; lang: Lang }
  | { type: 'theme' }
  | { type: 'serif' }
  | { type: 'chat' };

export interface PaletteEntry {
  key: string;
  kind: 'doc' | 'hit' | 'view' | 'action';
  title: string;
  subtitle?: string;
  /** The stretches of the subtitle the query matched (a hit's snippet), as the core counts them. */
  subtitleRanges?: readonly { start: number; end: number }[];
  badge?: string;
  action: PaletteAction;
}

export interface PaletteInput {
  query: string;
  scope: PaletteScope;
  lang: Lang;
  caseId: string | null;
  documents: readonly PaletteDocument[];
  /** The core's matches of the query in the documents' texts (paletteDocumentTexts); null before. */
  nameMatches: NameMatches | null;
  hits: readonly PaletteHit[];
  theme: ThemeMode;
  serifProse: boolean;
  /** Views whose component exists in this build; the others are not offered. */
  availableViews: ReadonlySet<ViewId>;
  /** Whether the chat drawer exists to be toggled. */
  chatAvailable: boolean;
}

const LANG_KEYWORDS = '语言language日本語english中文i18n';
const THEME_KEYWORDS = '暗夜深色浅色主题darklightモードテーマ';
const SERIF_KEYWORDS = '衬线宋体黑体字体serif明朝ゴシック';
const CHAT_KEYWORDS = 'ai对话学术溯源研究助手chatチャット';

/** The texts of a document the filter looks in: title, file name, relative path, type label. */
export function paletteDocumentTexts(doc: PaletteDocument, lang: Lang): string[] {
  return [doc.doc_title, doc.file_name ?? '', doc.file_rel_path ?? '', docTypeLabel(doc.doc_type ?? 'other', lang)];
}

/**
 * The documents the filter accepts: all of them for an empty query; else those the core's answer
 * accepts (the last answer stands until the current query's arrives; none before any).
 */
export function matchingDocuments(documents: readonly PaletteDocument[], query: string, matches: NameMatches | null, lang: Lang): PaletteDocument[] {
  if (!query.trim()) return [...documents];
  if (!matches) return [];
  return documents.filter((doc) => allWordsIn(matches, paletteDocumentTexts(doc, lang)));
}

export function paletteEntries(input: PaletteInput): PaletteEntry[] {
  const { scope, lang } = input;
  const t = (zh: string, en: string, ja: string) => pickText(lang, zh, en, ja);
  const trimmed = input.query.trim();
  const lower = trimmed.toLowerCase();
  const entries: PaletteEntry[] = [];

  if (scope === 'all' || scope === 'filename') {
    const docs = trimmed
      ? matchingDocuments(input.documents, trimmed, input.nameMatches, lang)
      : scope === 'filename'
        ? [...input.documents]
        : input.documents.slice(0, 5);
    for (const doc of docs) {
      let subtitle = `${doc.page_count ?? 0} ${t('页', 'p.', '頁')}`;
      if (doc.file_name && doc.file_name !== doc.doc_title) subtitle += ` · ${doc.file_name}`;
      entries.push({
        key: `doc_${doc.doc_id}`,
        kind: 'doc',
        title: doc.doc_title,
        subtitle,
        badge: t('文献', 'Literature', '文献'),
        action: { type: 'doc', docId: doc.doc_id, page: doc.page_start ?? 1 },
      });
    }
  }

  if ((scope === 'all' || scope === 'content') && trimmed && input.caseId) {
    for (const hit of input.hits) {
      entries.push({
        key: `hit_${hit.block_id}`,
        kind: 'hit',
        title: `${hit.doc_title || t('学术文献', 'Literature', '学術文献')} · P${hit.seq_page_num ?? 1}`,
        subtitle: hit.snippet ?? undefined,
        ...(hit.snippet_ranges && hit.snippet_ranges.length > 0 ? { subtitleRanges: hit.snippet_ranges } : {}),
        badge: hit.match_source === 'semantic' ? t('语义', 'Semantic', '意味検索') : t('正文', 'Content', '本文'),
        action: { type: 'hit', hit },
      });
    }
  }

  if (scope !== 'all') return entries;

  for (const view of viewCatalog(lang)) {
    if (!input.availableViews.has(view.id)) continue;
    if (lower && !view.name.toLowerCase().includes(lower) && !view.shortName.toLowerCase().includes(lower)) continue;
    entries.push({
      key: `view_${view.id}`,
      kind: 'view',
      title: view.name,
      subtitle: t(`切换到「${view.shortName}」工作台`, `Switch to ${view.shortName}`, `「${view.shortName}」画面へ切替`),
      badge: t('视图', 'View', '画面'),
      action: { type: 'view', id: view.id },
    });
  }

  const offered = (keywords: string) => !lower || keywords.includes(lower);

  if (offered(LANG_KEYWORDS)) {
    for (const record of LANGUAGES) {
      if (record.id === lang) continue;
      entries.push({
        key: `act_lang_${record.id}`,
        kind: 'action',
        title: `${t('切换界面语言为', 'Switch UI language to', '表示言語を切替：')} ${record.nativeName}`,
        badge: t('语言', 'Language', '言語'),
        action: { type: 'lang', lang: record.id },
      });
    }
  }
  if (offered(THEME_KEYWORDS)) {
    entries.push({
      key: 'act_theme',
      kind: 'action',
      title:
        input.theme === 'dark'
          ? t('切换为留白纯墨（浅色模式）', 'Switch to Light Mode', 'ライトモードに切替')
          : t('切换为曜石纯墨（暗夜模式）', 'Switch to Dark Mode', 'ダークモードに切替'),
      badge: t('外观', 'Theme', '外観'),
      action: { type: 'theme' },
    });
  }
  if (offered(SERIF_KEYWORDS)) {
    entries.push({
      key: 'act_serif',
      kind: 'action',
      title: input.serifProse
        ? t('正文切换为无衬线黑体', 'Switch prose to Sans-serif', '本文をゴシック体に切替')
        : t('正文切换为衬线字体（宋体 / 明朝体）', 'Switch prose to Serif font', '本文を明朝体に切替'),
      badge: t('排版', 'Font', '書体'),
      action: { type: 'serif' },
    });
  }
  if (input.chatAvailable && offered(CHAT_KEYWORDS)) {
    entries.push({
      key: 'act_chat',
      kind: 'action',
      title: t(
        '打开 / 收起右侧 AI 学术研究对话 (Ctrl+J)',
        'Toggle AI Academic Research Chat Drawer (Ctrl+J)',
        'AI 学術研究対話ドロワーを開閉 (Ctrl+J)',
      ),
      badge: t('对话', 'Chat', '対話'),
      action: { type: 'chat' },
    });
  }
  return entries;
}

/** The selection after an arrow key, wrapping at both ends; 0 for an empty list. */
export function moveSelection(current: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  return (current + step + count) % count;
}
