// Helpers of the literature list shared by several views: the title filter's matching and
// highlighting (also used by the command palette), folder labels, file sizes and icons by
// extension, the literature types and the frame classes of page sections.
import type { NameMatches } from './nameMatches';
import { allWordsIn, someWordIn } from './nameMatches';

export interface NameMatchDocument {
  doc_title?: string | null;
  file_name?: string | null;
  file_rel_path?: string | null;
}

export interface NameMatch {
  matched: boolean;
  matchedInTitle: boolean;
  matchedInFileNameOnly: boolean;
}

/**
 * Whether a document matches the title filter, from the core's answer for its texts: every word
 * of the query held by its title, file name, relative path, folder label or type label.
 */
export function matchDocumentName(
  doc: NameMatchDocument,
  matches: NameMatches | null,
  labels: { folderLabel?: string | null; typeLabel?: string | null },
): NameMatch {
  if (!matches || matches.words === 0) return { matched: true, matchedInTitle: false, matchedInFileNameOnly: false };
  const texts = [doc.doc_title, doc.file_name, doc.file_rel_path, labels.folderLabel, labels.typeLabel];
  if (!allWordsIn(matches, texts)) return { matched: false, matchedInTitle: false, matchedInFileNameOnly: false };
  const matchedInTitle = allWordsIn(matches, [doc.doc_title]);
  const matchedInFileNameOnly = !matchedInTitle && Boolean(doc.file_name) && doc.file_name !== doc.doc_title && someWordIn(matches, doc.file_name);
  return { matched: true, matchedInTitle, matchedInFileNameOnly };
}

export interface FolderDocument {
  doc_id: string;
  file_rel_path?: string | null;
}

/** Each document's folder label, with the folders that all documents share dropped. */
export function folderLabelsByDoc(docs: readonly FolderDocument[], rootLabel: string): Map<string, string> {
  const foldersOf = new Map<string, string[]>();
  for (const doc of docs) {
    const segments = (doc.file_rel_path ?? '')
      .replace(/\\/g, '/')
      .replace(/^\/+|\/+$/g, '')
      .split('/')
      .filter((s) => s !== '');
    foldersOf.set(doc.doc_id, segments.slice(0, -1));
  }
  const withFolders = [...foldersOf.values()].filter((f) => f.length > 0);
  let drop = 0;
  if (withFolders.length > 1) {
    const first = withFolders[0];
    while (drop < first.length && withFolders.every((f) => f.length > drop && f[drop] === first[drop])) drop += 1;
  } else if (withFolders.length === 1) {
    drop = withFolders[0].length - 1;
  }
  const labels = new Map<string, string>();
  for (const doc of docs) {
    const folders = foldersOf.get(doc.doc_id) ?? [];
    const rest = folders.length > 0 ? folders.slice(Math.min(drop, folders.length)) : [];
    labels.set(doc.doc_id, rest.length > 0 ? rest.join(' / ') : rootLabel);
  }
  return labels;
}

export function formatFileSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !(bytes > 0)) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function fileExtension(doc: { file_name?: string | null; file_rel_path?: string | null; doc_title?: string | null }): string {
  const name = [doc.file_name, doc.file_rel_path, doc.doc_title].map((t) => (t ?? '').trim()).find((t) => t !== '') ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return '';
  return name.slice(dot + 1).toLowerCase();
}

export type FileIconKind = 'image' | 'sheet' | 'music' | 'film' | 'text';

const ICON_BY_EXT: Record<string, FileIconKind> = {};
for (const ext of ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'tif', 'tiff', 'heic', 'gif']) ICON_BY_EXT[ext] = 'image';
for (const ext of ['xls', 'xlsx', 'csv']) ICON_BY_EXT[ext] = 'sheet';
for (const ext of ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus']) ICON_BY_EXT[ext] = 'music';
for (const ext of ['mp4', 'mov', 'mkv', 'avi', 'webm']) ICON_BY_EXT[ext] = 'film';

export function fileIconKind(doc: { file_name?: string | null; file_rel_path?: string | null; doc_title?: string | null }): FileIconKind {
  return ICON_BY_EXT[fileExtension(doc)] ?? 'text';
}

export const LITERATURE_TYPES = [
  'article',
  'conference',
  'book',
  'thesis',
  'report',
  'primary_source',
  'dataset',
  'lecture_audio',
  'lecture_video',
  'notes',
  'other',
] as const;

/** Chinese labels of document types; the organizer tests whether a suggested type has one. */
export const DOC_TYPE_LABELS_ZH: Readonly<Record<string, string>> = {
  article: '期刊论文',
  conference: '会议论文',
  book: '专著/教材',
  thesis: '学位论文',
  report: '技术报告/标准',
  primary_source: '原典/史料档案',
  dataset: '实验数据/统计表',
  lecture_audio: '讲座/访谈录音',
  lecture_video: '课程/实验录像',
  notes: '课程讲义/精读札记',
  other: '综合学术资料',
  pleading: '期刊/会议论文',
  contract: '专著/教材',
  judgment: '综述/理论文献',
  transcript: '访谈/研讨记录',
  chat_record: '研讨纪要/讨论记录',
  audio_evidence: '讲座/访谈录音',
  video_evidence: '课程/实验录像',
  forensic_report: '技术报告/标准',
  financial_flow: '实验数据/统计表',
  evidence_list: '文献目录/题录',
  court_notice: '课程讲义/课件',
};

export const SECTION_ACCENTS: Readonly<Record<string, { label: string; classes: string }>> = {
  layout_overview: { label: '版面概览', classes: 'border-slate-200 bg-slate-50/70' },
  verbatim_text: { label: '逐字正文', classes: 'border-slate-200 bg-white' },
  table: { label: '表格还原', classes: 'border-indigo-200/80 bg-indigo-50/20' },
  figure: { label: '图形 / 截图', classes: 'border-sky-200/80 bg-sky-50/20' },
  stamp_signature: { label: '印鉴 / 批注 / 手写', classes: 'border-rose-200/80 bg-rose-50/30' },
  key_points: { label: '本页要点', classes: 'border-amber-200/80 bg-amber-50/30' },
};

export const DEFAULT_SECTION_CLASSES = 'border-slate-200 bg-white';

export function sectionClasses(sectionKey: string | null | undefined): string {
  const key = sectionKey ?? '';
  return Object.hasOwn(SECTION_ACCENTS, key) ? SECTION_ACCENTS[key].classes : DEFAULT_SECTION_CLASSES;
}
