// The failures of the redaction, review and deliverable screens, worded by their kind as the
// kinds every screen shares (core/coreError.ts takes them in). A kind without Chinese words is
// the core's own text in Chinese; what a sidecar or the system wrote goes on the detail line.
import type { KindWords } from './coreError';

export const WORK_KINDS: Record<string, KindWords> = {
  // The redaction dictionary and the redaction calls.
  'redaction.entry_not_found': {
    en: 'This redaction rule no longer exists (it may have been deleted in another window)',
    ja: 'この匿名化ルールはもうありません（別のウィンドウで削除された可能性があります）',
  },
  'redaction.empty_text': { en: 'The sensitive text cannot be empty', ja: '機微な原文を空にすることはできません' },
  'redaction.no_unique_token': {
    en: 'No unused placeholder could be made for this text; try adding it again',
    ja: 'この原文に未使用の置換記号を作れませんでした。もう一度追加してください',
  },
  'redaction.restore_into_input': {
    en: 'The restored file cannot replace the file it is restored from; choose another place to save',
    ja: '復元したファイルで元のファイルを上書きすることはできません。別の保存先を選んでください',
  },
  'redaction.scan_failed': {
    en: 'The scan for names and sensitive numbers could not be completed',
    ja: '氏名と機微な番号のスキャンを完了できませんでした',
  },
  'redaction.backup_failed': {
    en: 'The redaction map could not be backed up',
    ja: '匿名化対照表をバックアップできませんでした',
  },
  'redaction.restore_text_failed': {
    en: 'The text could not be restored',
    ja: 'テキストを復元できませんでした',
  },
  'redaction.restore_file_failed': {
    en: 'The file could not be restored',
    ja: 'ファイルを復元できませんでした',
  },
  'redaction.export_failed': {
    en: 'The redacted export could not be made',
    ja: '匿名化エクスポートを作成できませんでした',
  },
};

/** The kinds worded here. */
export const WORK_KIND_NAMES: readonly string[] = Object.keys(WORK_KINDS);
