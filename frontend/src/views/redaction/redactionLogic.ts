// The redaction workbench's rules without React: categories and their colours, the dictionary
// filter, held-back documents, file names of exports and restored files, the drop zone.
import type { Tr } from '../../core/lang';

export interface RedactionEntry {
  id: string;
  case_id: string;
  category: string;
  original_text: string;
  aliases: string[];
  token: string;
  enabled: boolean;
  source?: string;
  hit_count: number;
}

export interface ScopedDocument {
  doc_id: string;
  doc_title: string;
  entity_scope_status?: string | null;
  pending_entity_count?: number | null;
}

export const REDACTION_CATEGORIES = [
  'person',
  'org',
  'authority',
  'id_number',
  'phone',
  'bank_account',
  'case_number',
  'address',
  'account_id',
  'custom',
] as const;

const CATEGORY_COLOURS: Record<string, string> = {
  person: 'indigo',
  org: 'sky',
  authority: 'slate',
  id_number: 'rose',
  phone: 'amber',
  bank_account: 'emerald',
  case_number: 'violet',
  address: 'orange',
  account_id: 'cyan',
};

/** The colour family of a category; any other category is fuchsia, as "custom". */
export function categoryColour(category: string): string {
  return CATEGORY_COLOURS[category] ?? 'fuchsia';
}

export const DEFAULT_ROW_LIMIT = 120;

/** Aliases typed into one field: split at commas (ASCII or full-width), semicolons and line breaks. */
export function parseAliases(text: string): string[] {
  return text
    .split(/[,，;；、\r\n]+/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

/** Entries of the category (or all), whose text, token or an alias holds the filter text. */
export function filterEntries(entries: readonly RedactionEntry[], category: string, filterText: string): RedactionEntry[] {
  const needle = filterText.trim().toLowerCase();
  return entries.filter((entry) => {
    if (category !== 'all' && entry.category !== category) return false;
    if (needle === '') return true;
    if (entry.original_text.toLowerCase().includes(needle)) return true;
    if (entry.token.toLowerCase().includes(needle)) return true;
    return entry.aliases.some((alias) => alias.toLowerCase().includes(needle));
  });
}

/** Documents still "auto" whose new persons were held back from the dictionary. */
export function heldBackDocuments<T extends ScopedDocument>(documents: readonly T[]): T[] {
  return documents.filter((doc) => (doc.entity_scope_status ?? 'auto') === 'auto' && (doc.pending_entity_count ?? 0) > 0);
}

/** A project name fit for a file name: every unsafe character becomes "_", cut to `max` characters. */
export function cleanFileName(name: string, max: number): string {
  return Array.from(name.replace(/[\\/:*?"<>|]/g, '_')).slice(0, max).join('');
}

/** Today's UTC date as YYYYMMDD. */
export function utcDateStamp(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}`;
}

/** A folder path without its trailing slashes (the root stays "/"). */
export function trimTrailingSlashes(folder: string): string {
  const trimmed = folder.replace(/\/+$/, '');
  return trimmed === '' && folder.startsWith('/') ? '/' : trimmed;
}

export function joinPath(folder: string, name: string): string {
  const base = trimTrailingSlashes(folder);
  return base.endsWith('/') ? `${base}${name}` : `${base}/${name}`;
}

/** The workbench's default names of a redacted bundle. They never carry the project's name,
 * which is often a participant's: only the export itself redacts text. */
export function workbenchBundleFileName(date: string, mode: 'single_md' | 'single_docx'): string {
  return `全课题双盲脱敏文献集_${date}.${mode === 'single_md' ? 'md' : 'docx'}`;
}

export function workbenchBundleFolderPath(folder: string, date: string): string {
  return joinPath(folder, `双盲脱敏文献集_${date}`);
}

/** What an export's reply says about its output: a pass only when rules were applied and the
 * check after writing found nothing; findings otherwise; "unredacted" when no rule applied. */
export type BundleVerdict = 'passed' | 'residual' | 'unredacted';

export function bundleVerdict(result: { enabled_rules?: number | null; residual_warnings?: readonly string[] | null }): BundleVerdict {
  if ((result.enabled_rules ?? 0) <= 0) return 'unredacted';
  return (result.residual_warnings ?? []).length > 0 ? 'residual' : 'passed';
}

/** Occurrences a restore put back, exact and recognised from a damaged token alike. */
export function restoredCount(result: { exact_replacements?: number | null; fuzzy_replacements?: number | null }): number {
  return (result.exact_replacements ?? 0) + (result.fuzzy_replacements ?? 0);
}

const RESTORED = '_已还原真名';

/** Stem (path less its last extension) and the extension lower-cased, "md" when there is none. */
export function splitExtension(path: string): { stem: string; ext: string } {
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.');
  if (dot > slash + 1) return { stem: path.slice(0, dot), ext: path.slice(dot + 1).toLowerCase() };
  return { stem: path, ext: 'md' };
}

/** Where an in-place restore writes: beside the input, never over it. */
export function restoredInPlacePath(inputPath: string): string {
  const { stem, ext } = splitExtension(inputPath);
  return stem.endsWith(RESTORED) ? `${stem}${RESTORED}_2.${ext}` : `${stem}${RESTORED}.${ext}`;
}

/** The save dialog's default for a restore. */
export function restoredSaveAsPath(inputPath: string): string {
  const { stem, ext } = splitExtension(inputPath);
  return `${stem}${RESTORED}.${ext}`;
}

const RESTORABLE = /\.(docx|md|markdown|txt)$/i;

/** The first dropped path a restore can take, or null. */
export function firstRestorable(paths: readonly string[]): string | null {
  return paths.find((p) => RESTORABLE.test(p)) ?? null;
}

export interface ZoneRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Whether a drop position lies within the zone widened by 12 px, tried in device pixels and as given. */
export function inRestoreZone(rect: ZoneRect | null, position: { x: number; y: number }, devicePixelRatio: number): boolean {
  if (!rect) return false;
  const inside = (x: number, y: number) => x >= rect.left - 12 && x <= rect.right + 12 && y >= rect.top - 12 && y <= rect.bottom + 12;
  const ratio = devicePixelRatio > 0 && Number.isFinite(devicePixelRatio) ? devicePixelRatio : 1;
  return inside(position.x / ratio, position.y / ratio) || inside(position.x, position.y);
}

/** Bytes in readable units. */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(value >= 100 ? 0 : 1)} ${units[unit]}`;
}

/** A rejected call's text. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// The findings of a redacted export's checks, as the sidecar writes them: a Chinese prefix and
// the value (a token, a masked number or piece). Worded here in the user's language; a finding
// of another shape is shown as written.
const FINDING_PREFIXES: Array<[string, (tr: Tr, value: string) => string]> = [
  [
    '疑似未脱敏的姓名片段: ',
    (tr, value) => {
      const m = /^(\[[^\]]+\])（(.*)）$/su.exec(value);
      if (m === null) return tr(`疑似未脱敏的姓名片段: ${value}`, `Possible piece of a name left in the clear: ${value}`, `氏名の一部が平文で残っている可能性：${value}`);
      const [, token, piece] = m;
      return tr(`疑似未脱敏的姓名片段: ${token}（${piece}）`, `Possible piece of a name left in the clear: ${piece} (entry ${token})`, `氏名の一部が平文で残っている可能性：${piece}（ルール ${token}）`);
    },
  ],
  ['疑似未脱敏的敏感词: ', (tr, v) => tr(`疑似未脱敏的敏感词: ${v}`, `Possible rule text left in the clear: ${v}`, `ルールの文字列が平文で残っている可能性：${v}`)],
  ['疑似未脱敏的身份证号: ', (tr, v) => tr(`疑似未脱敏的身份证号: ${v}`, `Possible identity number left in the clear: ${v}`, `身分証番号が平文で残っている可能性：${v}`)],
  ['疑似未脱敏的手机号: ', (tr, v) => tr(`疑似未脱敏的手机号: ${v}`, `Possible mobile number left in the clear: ${v}`, `携帯番号が平文で残っている可能性：${v}`)],
  ['疑似未脱敏的学号/工号: ', (tr, v) => tr(`疑似未脱敏的学号/工号: ${v}`, `Possible student or staff number left in the clear: ${v}`, `学籍番号・職員番号が平文で残っている可能性：${v}`)],
  ['疑似未脱敏的电子邮箱: ', (tr, v) => tr(`疑似未脱敏的电子邮箱: ${v}`, `Possible e-mail address left in the clear: ${v}`, `メールアドレスが平文で残っている可能性：${v}`)],
];
const NO_RULES = '本课题没有启用的脱敏规则：导出内容未做任何替换，姓名与编号均为明文';

/** One finding of an export's checks in the user's language. */
export function findingText(tr: Tr, warning: string): string {
  if (warning === NO_RULES) {
    return tr(NO_RULES, 'This project has no enabled redaction rule: nothing was replaced, names and numbers are in the clear', 'このプロジェクトには有効な匿名化ルールがありません：何も置き換えられておらず、氏名と番号は平文です');
  }
  for (const [prefix, words] of FINDING_PREFIXES) {
    if (warning.startsWith(prefix)) return words(tr, warning.slice(prefix.length));
  }
  return warning;
}
