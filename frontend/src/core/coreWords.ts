// The core's failures that any view can meet, worded by their kind in the interface's language:
// where an export may write, a NUL in what was sent, a group that is not there, a region that is
// no part of the page. In Chinese a failure reads as the core wrote it; a failure of another kind,
// or without one, is left to the caller.
import { CoreError, type ErrorFields } from './coreError';
import { currentLang, type Lang } from './lang';

type Words = { en: (f: ErrorFields) => string; ja: (f: ErrorFields) => string };

const path = (f: ErrorFields) => f.path ?? '';

// What stands where a file was asked for.
const TARGETS: Record<string, [string, string]> = {
  directory: ['a folder', 'フォルダー'],
  device: ['a device', 'デバイス'],
  fifo: ['a pipe (FIFO)', 'パイプ（FIFO）'],
  socket: ['a socket', 'ソケット'],
  broken_link: ['a link to nothing', 'リンク切れのリンク'],
  file: ['a file', 'ファイル'],
  other: ['a special file', '特殊ファイル'],
};
const target = (f: ErrorFields, i: 0 | 1) => (TARGETS[f.target ?? ''] ?? TARGETS.other)[i];

// Why a file there is not replaced.
const PROTECTED: Record<string, [string, string]> = {
  system_folder: ['it is a system file', 'システムのファイルです'],
  other_owner: ['it belongs to another user', '別のユーザーのファイルです'],
  read_only: ['it is read-only', '読み取り専用です'],
};
const reason = (f: ErrorFields, i: 0 | 1) => (PROTECTED[f.reason ?? ''] ?? PROTECTED.system_folder)[i];

const KINDS: Record<string, Words> = {
  'output.missing': { en: () => 'No place to save was chosen', ja: () => '保存先が指定されていません' },
  'output.nul': { en: () => 'The path contains a NUL character', ja: () => 'パスに NUL 文字が含まれています' },
  'output.too_long': { en: () => 'The path is too long', ja: () => 'パスが長すぎます' },
  'output.not_utf8': { en: () => 'The path is not valid UTF-8 text', ja: () => 'パスが有効な UTF-8 テキストではありません' },
  'output.relative': {
    en: (f) => `The path must be absolute (a blank at its start makes it relative): ${path(f)}`,
    ja: (f) => `パスは絶対パスで指定してください（先頭の空白があると相対パスになります）：${path(f)}`,
  },
  'output.parent_reference': {
    en: (f) => `The path must not contain "..": ${path(f)}`,
    ja: (f) => `パスに「..」を含めることはできません：${path(f)}`,
  },
  'output.no_folder': {
    en: (f) => `The folder to save in does not exist: ${f.folder ?? ''}`,
    ja: (f) => `保存先のフォルダーがありません：${f.folder ?? ''}`,
  },
  'output.not_a_file': {
    en: (f) => `Not saved: the chosen place is ${target(f, 0)}, not a regular file: ${path(f)}`,
    ja: (f) => `保存しませんでした：指定先は${target(f, 1)}で、通常のファイルではありません：${path(f)}`,
  },
  'output.protected_file': {
    en: (f) => `Not replaced: ${reason(f, 0)}: ${path(f)}`,
    ja: (f) => `置き換えませんでした：${reason(f, 1)}：${path(f)}`,
  },
  'output.system_folder': {
    en: (f) => `Nothing is saved into a system folder: ${path(f)}`,
    ja: (f) => `システムフォルダーには保存できません：${path(f)}`,
  },
  'output.folder_exists': {
    en: (f) => `The output folder already exists; choose a new folder name: ${path(f)}`,
    ja: (f) => `出力フォルダーは既に存在します。新しいフォルダー名を指定してください：${path(f)}`,
  },
  'output.not_a_folder': {
    en: (f) => `The chosen place is ${target(f, 0)}, not a folder: ${path(f)}`,
    ja: (f) => `指定先は${target(f, 1)}で、フォルダーではありません：${path(f)}`,
  },
  'app.nul_in_argument': {
    en: () => 'A text you entered contains a NUL character (\\0); remove it and try again',
    ja: () => '入力したテキストに NUL 文字（\\0）が含まれています。取り除いてから再試行してください',
  },
  'case_groups.not_found': {
    en: (f) => `There is no group named "${f.name ?? ''}"`,
    ja: (f) => `「${f.name ?? ''}」というグループはありません`,
  },
  'ai.crop_invalid': {
    en: (f) =>
      f.reason === 'empty'
        ? 'The selected region is empty; draw a box over the text'
        : 'The selected region lies outside the page; draw a box inside the page',
    ja: (f) =>
      f.reason === 'empty'
        ? '選択範囲が空です。文字を囲むように選択してください'
        : '選択範囲がページの外にあります。ページ内で選択してください',
  },
};

/** The kinds worded here. */
export const WORDED_KINDS: readonly string[] = Object.keys(KINDS);

/** A failure of a kind worded here in `lang` (Chinese: the core's text), else null. */
export function wordedFailure(reason: unknown, lang: Lang = currentLang()): string | null {
  if (!(reason instanceof CoreError)) return null;
  const words = KINDS[reason.kind];
  if (!words) return null;
  if (lang === 'zh') return reason.message;
  return lang === 'en' ? words.en(reason.fields) : words.ja(reason.fields);
}

/** A rejected call's text as the user reads it: worded by its kind when it has one worded here,
 * else the core's own text (or the error's message). */
export function failureMessage(reason: unknown, lang: Lang = currentLang()): string {
  const worded = wordedFailure(reason, lang);
  if (worded !== null) return worded;
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
