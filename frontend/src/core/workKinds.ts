// The failures of the redaction, review and deliverable screens, worded by their kind as the
// kinds every screen shares (core/coreError.ts takes them in). A kind without Chinese words is
// the core's own text in Chinese; what a sidecar or the system wrote goes on the detail line.
import type { KindWords } from './kindWords';
import { fieldDetail } from './detailLine';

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
  // The review records and the review calls.
  'review.person_not_found': {
    en: 'This person or organisation is no longer in the project (it may have been removed in another window)',
    ja: 'この人物・機関はもう課題にありません（別のウィンドウで削除された可能性があります）',
  },
  'review.blank_person_name': { en: 'The name cannot be empty', ja: '名前を空にすることはできません' },
  'review.unknown_role': {
    en: 'This role cannot be given to a person or organisation',
    ja: 'この役割は人物・機関に設定できません',
    detail: fieldDetail('role'),
  },
  'review.bad_anomaly_status': {
    en: 'This is not a verdict a flagged item can have',
    ja: '指摘事項にこの判定は設定できません',
    detail: fieldDetail('status'),
  },
  'review.anomaly_not_found': {
    en: 'This flagged item no longer exists (it may have been re-analysed in another window)',
    ja: 'この指摘事項はもうありません（別のウィンドウで再分析された可能性があります）',
  },
  'review.bad_verification_status': {
    en: 'This is not a verdict an item to verify can have',
    ja: '確認項目にこの判定は設定できません',
    detail: fieldDetail('status'),
  },
  'review.verification_not_found': {
    en: 'This item to verify no longer exists (it may have been re-analysed in another window)',
    ja: 'この確認項目はもうありません（別のウィンドウで再分析された可能性があります）',
  },
  'review.party_refresh_failed': {
    en: "The project's roster of scholars and institutions could not be refreshed",
    ja: '課題の研究者・機関の名簿を更新できませんでした',
  },
  'review.export_failed': { en: 'The report could not be exported', ja: 'レポートをエクスポートできませんでした' },
  'review.profile_failed': {
    en: "The project's profile could not be read",
    ja: '課題のプロファイルを読み込めませんでした',
  },
  'review.graph_failed': {
    en: "The project's knowledge graph could not be made",
    ja: '課題のナレッジグラフを作成できませんでした',
  },
  // The deliverables.
  'deliverables.not_found': {
    en: 'This draft no longer exists (it may have been deleted in another window)',
    ja: 'この原稿はもうありません（別のウィンドウで削除された可能性があります）',
  },
  'deliverables.title_nul': {
    en: 'Not exported: the title contains a NUL character (\\0); remove it and export again',
    ja: 'エクスポートしませんでした：タイトルに NUL 文字（\\0）が含まれています。取り除いてから再度エクスポートしてください',
    plain: true,
  },
  'deliverables.unknown_kind': {
    en: (f) => `Not saved: "${f.kind ?? ''}" is not a kind of draft this store keeps (kinds: ${f.kinds ?? ''})`,
    ja: (f) => `保存しませんでした：「${f.kind ?? ''}」はこの保存先で扱える原稿の種類ではありません（種類：${f.kinds ?? ''}）`,
    plain: true,
  },
  'deliverables.unknown_status': {
    en: (f) => `Not saved: "${f.status ?? ''}" is not a state of a draft (states: ${f.statuses ?? ''})`,
    ja: (f) => `保存しませんでした：「${f.status ?? ''}」は原稿の状態として使えません（状態：${f.statuses ?? ''}）`,
    plain: true,
  },
};

/** The kinds worded here. */
export const WORK_KIND_NAMES: readonly string[] = Object.keys(WORK_KINDS);
