// A failure of the core that has a kind: the core's text (what older readers show) with the stable
// name of its kind and the variable parts the text was made from. The interface decides and words
// by the kind; a failure without one still arrives as the core's bare text.

import { DETAILS } from './detailLine';
import { currentLang, type Lang } from './lang';
import { MAKER_KINDS } from './makerKinds';
import { WORK_KINDS } from './workKinds';
import { planName } from './planNames';
import { levelDetailLine, securityLevelLabel } from './vocab';

export type ErrorFields = Readonly<Record<string, string>>;

export class CoreError extends Error {
  readonly kind: string;
  readonly fields: ErrorFields;

  constructor(text: string, kind: string, fields: ErrorFields = {}) {
    super(text);
    this.name = 'CoreError';
    this.kind = kind;
    this.fields = fields;
  }

  /** The core's text, as a bare rejection would read. */
  override toString(): string {
    return this.message;
  }
}

function textFields(value: unknown): ErrorFields {
  if (typeof value !== 'object' || value === null) return {};
  const out: Record<string, string> = {};
  for (const [key, field] of Object.entries(value)) if (typeof field === 'string') out[key] = field;
  return out;
}

/** The failure of an answer {error, kind?, fields?}: a CoreError when it has a kind, else the text. */
export function answerFailure(error: string, kind: unknown, fields: unknown): string | CoreError {
  return typeof kind === 'string' && kind !== '' ? new CoreError(error, kind, textFields(fields)) : error;
}

/** A rejection of the desktop bridge (an Error carrying `kind` and `fields`) as a CoreError. */
export function asCoreFailure(reason: unknown): unknown {
  if (reason instanceof CoreError || !(reason instanceof Error)) return reason;
  const { kind, fields } = reason as Error & { kind?: unknown; fields?: unknown };
  return typeof kind === 'string' && kind !== '' ? new CoreError(reason.message, kind, textFields(fields)) : reason;
}

/** The kind of a failure, or null for a failure without one. */
export function errorKind(reason: unknown): string | null {
  return reason instanceof CoreError ? reason.kind : null;
}

/** The failure's field `key`, or ''. */
export function errorField(reason: unknown, key: string): string {
  return reason instanceof CoreError ? (reason.fields[key] ?? '') : '';
}

// Failures of the core's shared layers that any view may meet, worded by their kind: a busy
// database, where an export may write, a NUL in what was sent, a group that is not there, a region
// that is no part of the page. In Chinese the core's own text already reads so (its words, then the
// engine's text on a detail line). A text is fixed, or made from the failure's fields.
export type Words = string | ((f: ErrorFields) => string);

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

// The fields of a compute plan, as a refusal names them.
const PLAN_FIELDS: Record<string, [string, string]> = {
  id: ['The profile id', 'プロファイル ID'],
  name: ['The profile name', 'プロファイル名'],
  mode: ['The profile mode', 'プロファイルのモード'],
  provider: ['The provider', 'サービス提供元'],
  base_url: ['The Base URL', 'Base URL'],
  api_key: ['The API key', 'API キー'],
  vlm_model: ['The vision model (VLM) name', '画像解析モデル（VLM）名'],
  llm_model: ['The text model name', 'テキストモデル名'],
};
const lvl = (f: ErrorFields, lang: Lang) => securityLevelLabel(f.level ?? '', lang).short;
// A compute plan a refusal names: a built-in plan's name in the user's language.
const plan = (f: ErrorFields, lang: Lang) => planName({ name: f.name ?? '' }, lang);
const planField = (f: ErrorFields, i: 0 | 1) => (PLAN_FIELDS[f.field ?? ''] ?? [f.field ?? '', f.field ?? ''])[i];

// The level a refusal names, kept by its code on the detail line.
const levelLine = (f: ErrorFields, lang: Lang) => levelDetailLine(f.level ?? '', lang);

// The settings a refusal of the settings update names, by the update's keys.
const SETTINGS_FIELDS: Record<string, [string, string]> = {
  db_path: ['The local database path', 'ローカルデータベースのパス'],
  provider: ['The provider', 'サービス提供元'],
  model: ['The vision model (VLM) name', '画像解析モデル（VLM）名'],
  llm_model: ['The text model name', 'テキストモデル名'],
  base_url: ['The Base URL', 'Base URL'],
  api_key: ['The API key', 'API キー'],
  tile_grid: ['The page tiling', 'ページ分割'],
  thinking: ['The thinking mode', '思考モード'],
  asr_provider: ['The speech recognition provider', '音声認識サービス'],
  asr_base_url: ['The speech recognition Base URL', '音声認識の Base URL'],
  asr_model: ['The speech recognition model name', '音声認識モデル名'],
  asr_api_key: ['The speech recognition API key', '音声認識の API キー'],
  lawyer_profile: ['A business card field', '名刺の項目'],
};
const setting = (f: ErrorFields, i: 0 | 1) => (SETTINGS_FIELDS[f.field ?? ''] ?? [f.field ?? '', f.field ?? ''])[i];

// A kind with words in Chinese too is worded so in every language: the core's own text (the
// caller's words and the engine's) is then the detail line, unless the kind is `plain`: its words
// say all there is (the core's text is the same words in the core's language). A kind with
// `detail` has that detail line in English and Japanese (in Chinese the core's text has it).
export type KindWords = { zh?: Words; en: Words; ja: Words; plain?: true; detail?: (f: ErrorFields, lang: Lang) => string };

const SHARED_KINDS: Record<string, KindWords> = {
  // The search refusals, in the words of runtime/core/search_bounds.json (the tests compare).
  'search.query_nul': {
    zh: '检索词中含有空字符（NUL），请删除后重新检索。',
    en: 'The search text contains a NUL character; remove it and search again.',
    ja: '検索語に NUL 文字が含まれています。取り除いてから検索し直してください。',
    plain: true,
  },
  'search.query_too_long': {
    zh: (f) => `检索词过长：最多 ${f.limit ?? ''} 个字符，当前为 ${f.count ?? ''} 个。`,
    en: (f) => `The search text is too long: at most ${f.limit ?? ''} characters, this one has ${f.count ?? ''}.`,
    ja: (f) => `検索語が長すぎます：最大 ${f.limit ?? ''} 文字までです（現在 ${f.count ?? ''} 文字）。`,
    plain: true,
  },
  'search.query_too_many_terms': {
    zh: (f) => `检索词过多：最多 ${f.limit ?? ''} 个词，当前为 ${f.count ?? ''} 个。`,
    en: (f) => `Too many search words: at most ${f.limit ?? ''}, this query has ${f.count ?? ''}.`,
    ja: (f) => `検索語が多すぎます：最大 ${f.limit ?? ''} 語までです（現在 ${f.count ?? ''} 語）。`,
    plain: true,
  },
  'search.superseded': {
    zh: '本次检索已被更新的检索取代。',
    en: 'This search was replaced by a newer one.',
    ja: '新しい検索に置き換えられました。',
    plain: true,
  },
  'search.index_failed': {
    en: 'The semantic index could not be built',
    ja: '意味検索の索引を構築できませんでした',
  },
  'study.bibliography_failed': {
    en: "The project's bibliography could not be read from its sources",
    ja: '課題の文献から書誌情報を読み取れませんでした',
  },
  'db.no_rows': {
    zh: '要找的内容已不存在（可能已被删除或移走）',
    en: 'What was asked for no longer exists (it may have been deleted or moved)',
    ja: '対象が見つかりません（削除または移動された可能性があります）',
  },
  'db.busy': {
    en: 'The project library is busy (a background task or another window is writing to it); try again in a few seconds',
    ja: 'プロジェクトのデータベースが使用中です（バックグラウンド処理か別のウィンドウが書き込んでいます）。数秒後にもう一度お試しください',
  },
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
  'documents.title_empty': {
    en: () => 'The document title cannot be empty',
    ja: () => '文献名を空にすることはできません',
  },
  'documents.not_found': {
    en: () => 'This document no longer exists (it may have been deleted)',
    ja: () => 'この文献はもうありません（削除された可能性があります）',
  },
  'cases.unknown_level': {
    en: (f) => `"${f.level ?? ''}" is not a security level this version knows`,
    ja: (f) => `「${f.level ?? ''}」はこのバージョンが知らない機密レベルです`,
  },
  'cases.blank_name': { en: () => 'The project name cannot be empty', ja: () => '課題名を空にすることはできません' },
  'cases.name_too_long': {
    en: (f) => `The project name is too long (at most ${f.limit ?? ''} characters)`,
    ja: (f) => `課題名が長すぎます（最大 ${f.limit ?? ''} 文字）`,
  },
  'cases.name_control': {
    en: () => 'The project name cannot contain control or text-direction characters',
    ja: () => '課題名に制御文字や文字方向の制御文字は使えません',
  },
  'cases.not_found': {
    en: () => 'This project no longer exists (it may have been deleted in another window)',
    ja: () => 'この課題はもうありません（別のウィンドウで削除された可能性があります）',
  },
  'case_groups.not_found': {
    en: (f) => `There is no group named "${f.name ?? ''}"`,
    ja: (f) => `「${f.name ?? ''}」というグループはありません`,
  },
  'case_groups.blank_name': { en: () => 'The group name cannot be empty', ja: () => 'グループ名を空にすることはできません' },
  'case_groups.name_too_long': {
    en: (f) => `Keep the group name to at most ${f.limit ?? ''} characters`,
    ja: (f) => `グループ名は ${f.limit ?? ''} 文字以内にしてください`,
  },
  'case_groups.name_control': {
    en: () => 'The group name cannot contain control or text-direction characters',
    ja: () => 'グループ名に制御文字や文字方向の制御文字は使えません',
  },
  'edits.changed_elsewhere': {
    en: 'Changed elsewhere — reload to see the current version, then make your change again',
    ja: '別の場所で変更されました — 再読み込みして最新の内容を確認してから、もう一度変更してください',
  },
  'case_folders.too_broad': {
    en: (f) =>
      `Do not choose a whole desktop, downloads or system folder as the source folder; choose or create a folder of this project's own: ${path(f)}`,
    ja: (f) =>
      `デスクトップ・ダウンロード・システムの共有フォルダー全体は資料フォルダーにできません。この課題専用のフォルダーを選ぶか作成してください：${path(f)}`,
  },
  'case_folders.offline': {
    en: (f) =>
      `The drive of the project folder is not connected, so the folder was not created: ${path(f)}. Connect the drive, then save again`,
    ja: (f) =>
      `課題フォルダーのあるドライブが接続されていないため、フォルダーは作成しませんでした：${path(f)}。ドライブを接続してから保存し直してください`,
  },
  'mirror.unsynced': {
    en: (f) =>
      `${f.count ?? ''} file(s) added or changed in the local offline mirror have not been synced back to the project folder (NAS) yet. Connect the project folder and click "Sync Back to Primary" first, so that no new material is lost`,
    ja: (f) =>
      `ローカルのオフラインミラーに、元の課題フォルダー（NAS）へまだ同期していない追加・更新ファイルが ${f.count ?? ''} 件あります。新しい資料を失わないよう、先に元フォルダーに接続して「元フォルダへ増分同期」を押してください`,
  },
  'mirror.external_drive': {
    en: (f) => `The offline mirror must be on this computer's built-in disk, not on an external drive or a network share: ${path(f)}`,
    ja: (f) => `オフラインミラーはこの端末の内蔵ディスクに置いてください（外付けドライブやネットワーク共有は使えません）：${path(f)}`,
  },
  'mirror.too_broad': {
    en: (f) => `Do not use a whole desktop, downloads or system folder as the offline mirror; choose a folder of its own: ${path(f)}`,
    ja: (f) => `デスクトップ・ダウンロード・システムのフォルダー全体はオフラインミラーにできません。専用のフォルダーを選んでください：${path(f)}`,
  },
  'mirror.nested': {
    en: (f) => `The offline mirror cannot be the project folder itself, nor lie inside it or contain it: ${path(f)}`,
    ja: (f) => `オフラインミラーは元の課題フォルダーと同じ場所や、その中・その外側には置けません：${path(f)}`,
  },
  'mirror.no_source': {
    en: 'This project has no project folder (NAS) bound yet',
    ja: 'この課題にはまだ元の課題フォルダー（NAS）が設定されていません',
  },
  'mirror.no_mirror': {
    en: 'This project has no local offline mirror yet',
    ja: 'この課題にはまだローカルのオフラインミラーがありません',
  },
  'mirror.relocate_too_broad': {
    en: (f) => `Do not choose a whole desktop, downloads or system folder as the project folder; choose or create a folder of this project's own: ${path(f)}`,
    ja: (f) => `デスクトップ・ダウンロード・システムの共有フォルダー全体は課題フォルダーにできません。この課題専用のフォルダーを選ぶか作成してください：${path(f)}`,
  },
  'plans.empty_name': { en: 'The profile name cannot be empty', ja: 'プロファイル名を空にすることはできません' },
  'plans.bad_base_url': {
    en: 'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1)',
    ja: '有効な Base URL を入力してください（例：https://api.deepseek.com または http://127.0.0.1:11434/v1）',
  },
  'plans.empty_vision_model': { en: 'Enter the name of the vision model (VLM)', ja: '画像解析モデル（VLM）の名前を入力してください' },
  'plans.not_found': {
    en: 'This compute profile no longer exists (it may have been deleted in another window)',
    ja: 'このプロファイルはもうありません（別のウィンドウで削除された可能性があります）',
  },
  'plans.keep_one': { en: 'At least one compute profile must be kept', ja: 'プロファイルを少なくとも 1 つ残す必要があります' },
  'plans.field_too_long': {
    en: (f) => `${planField(f, 0)} is too long (at most ${f.limit ?? ''} characters)`,
    ja: (f) => `${planField(f, 1)}が長すぎます（最大 ${f.limit ?? ''} 文字）`,
  },
  'plans.field_control': {
    en: (f) => `${planField(f, 0)} cannot contain control or text-direction characters`,
    ja: (f) => `${planField(f, 1)}に制御文字や文字方向の制御文字は使えません`,
  },
  // The refusals the compute readiness check foresees are said in the same words before a call as
  // after it (in Chinese, the core's own text).
  'endpoint.level_blocked': {
    zh: (f) =>
      `当前课题保密级别为「${lvl(f, 'zh')}」，禁止连接当前激活方案「${f.name ?? ''}」（${f.url ?? ''}）。请手动切换为本地/内网算力方案，或开启「按课题保密级别自动路由」。`,
    en: (f) =>
      `This project's level is "${lvl(f, 'en')}", so the active profile "${plan(f, 'en')}" (${f.url ?? ''}) may not be used. Switch to a local or LAN profile, or turn on "Auto-route local compute by project security level" in Settings`,
    ja: (f) =>
      `この課題の機密レベルは「${lvl(f, 'ja')}」のため、有効なプロファイル「${plan(f, 'ja')}」（${f.url ?? ''}）は使えません。ローカル／LAN のプロファイルに切り替えるか、設定で「課題の機密レベルに応じローカルAIへ自動ルーティング」をオンにしてください`,
    detail: levelLine,
  },
  'endpoint.endpoint_blocked': {
    en: (f) =>
      `This project's level is "${lvl(f, 'en')}", so "${plan(f, 'en')}" (${f.url ?? ''}) may not be reached; nothing of the project was sent. Use an endpoint on this computer or on the lab or campus network`,
    ja: (f) =>
      `この課題の機密レベルは「${lvl(f, 'ja')}」のため、「${plan(f, 'ja')}」（${f.url ?? ''}）には接続できません。課題の内容は何も送信していません。この端末または研究室・キャンパス内ネットワークのエンドポイントを使ってください`,
    detail: levelLine,
  },
  'endpoint.no_route': {
    zh: (f) =>
      `当前课题保密级别为「${lvl(f, 'zh')}」，禁止连接公网端点「${f.name ?? ''}」；且未找到可用的本地/内网算力方案。请在「设置 → 算力配置」添加本机 Ollama / LM Studio 或实验室/校园内网端点。`,
    en: (f) =>
      `This project's level is "${lvl(f, 'en')}", so the public endpoint "${plan(f, 'en')}" may not be used, and no local or LAN profile was found. Add a local Ollama / LM Studio server or a lab or campus endpoint in Settings → Compute & Local Library`,
    ja: (f) =>
      `この課題の機密レベルは「${lvl(f, 'ja')}」のため、公開エンドポイント「${plan(f, 'ja')}」は使えません。使えるローカル／LAN のプロファイルもありません。設定 → AIエンジン・ライブラリで、ローカルの Ollama / LM Studio または研究室・キャンパス内のエンドポイントを追加してください`,
    detail: levelLine,
  },
  'endpoint.no_model': {
    zh: (f) => `算力方案「${f.name ?? ''}」尚未填写模型名称。`,
    en: (f) => `The compute profile "${plan(f, 'en')}" has no model name yet`,
    ja: (f) => `プロファイル「${plan(f, 'ja')}」にはまだモデル名が入力されていません`,
    plain: true,
  },
  'endpoint.gateway_locked': {
    en: (f) =>
      `"Mainland China Endpoints Only" is on, so the built-in compute gateway abroad (${f.gateway ?? ''}) was blocked. Check in the account window's advanced gateway settings that a mainland node can be reached, or switch to a domestic provider with your own key (BYOK) or a local model`,
    ja: (f) =>
      `「中国本土ノード限定ロック」が有効なため、海外の内蔵計算ゲートウェイ（${f.gateway ?? ''}）を遮断しました。アカウント画面の詳細ゲートウェイ設定で国内ノードに接続できるか確認するか、国内事業者への直接接続（BYOK）またはローカルモデルに切り替えてください`,
  },
  'endpoint.gateway_level': {
    en: (f) => `This project's level is "${lvl(f, 'en')}", so the built-in compute gateway (${f.gateway ?? ''}) may not be used`,
    ja: (f) => `この課題の機密レベルは「${lvl(f, 'ja')}」のため、内蔵計算ゲートウェイ（${f.gateway ?? ''}）は使えません`,
    detail: levelLine,
  },
  'endpoint.endpoint_locked': {
    en: (f) =>
      `"Mainland China Endpoints Only" is on, so the model endpoint "${plan(f, 'en')}" (${f.url ?? ''}), which may send data abroad, was blocked. Switch to a domestic provider, a mainland node, or a local or LAN model`,
    ja: (f) =>
      `「中国本土ノード限定ロック」が有効なため、国外に送信する可能性のあるモデルエンドポイント「${plan(f, 'ja')}」（${f.url ?? ''}）を遮断しました。国内事業者、国内ノード、またはローカル／LAN のモデルに切り替えてください`,
  },
  'endpoint.missing_key': {
    zh: (f) => `算力方案「${f.name ?? ''}」尚未填写 API Key，请先在「设置 → 算力配置」补充 Key 或切换为免 Key 本地模型。`,
    en: (f) =>
      `The compute profile "${plan(f, 'en')}" has no API key yet. Add the key in Settings → Compute & Local Library, or switch to a local model that needs none`,
    ja: (f) =>
      `プロファイル「${plan(f, 'ja')}」には API キーがまだありません。設定 → AIエンジン・ライブラリでキーを追加するか、キー不要のローカルモデルに切り替えてください`,
    plain: true,
  },
  'endpoint.no_plans': {
    en: 'No compute profile is configured yet; add one in Settings → Compute & Local Library',
    ja: 'プロファイルがまだ設定されていません。設定 → AIエンジン・ライブラリで追加してください',
    plain: true,
  },
  'auth.not_signed_in': {
    en: 'You are not signed in. Click the account icon at the bottom left and sign in to use the built-in compute',
    ja: 'サインインしていません。左下のアカウントアイコンをクリックしてサインインすると、内蔵の計算サービスを使えます',
    plain: true,
  },
  'auth.session_expired': {
    en: 'Your sign-in has expired. Click the account icon at the bottom left and sign in again',
    ja: 'サインインの有効期限が切れました。左下のアカウントアイコンをクリックして、もう一度サインインしてください',
    plain: true,
  },
  // The account, update and outside-AI screens' kinds.
  ...MAKER_KINDS,
  // The redaction, review and deliverable screens' kinds.
  ...WORK_KINDS,
  'live_audio.level_refused': {
    en: (f) =>
      f.level === 'local_only'
        ? `This project's level is "${lvl(f, 'en')}": the live companion may reach only a speech service on this computer (127.0.0.1 / localhost). The request to an outside address was blocked.`
        : `This project's level is "${lvl(f, 'en')}": the live companion may reach only a speech service on this computer or the local network.`,
    ja: (f) =>
      f.level === 'local_only'
        ? `この課題の機密レベルは「${lvl(f, 'ja')}」のため、ライブ伴走はこの端末の音声サービス（127.0.0.1 / localhost）にのみ接続できます。外部への送信は遮断しました。`
        : `この課題の機密レベルは「${lvl(f, 'ja')}」のため、ライブ伴走はこの端末または LAN 内の音声サービスにのみ接続できます。`,
    detail: levelLine,
  },
  'live_audio.not_http_address': {
    en: 'The speech recognition address must begin with http:// or https://',
    ja: '音声認識サービスのアドレスは http:// または https:// で始めてください',
    detail: (f, lang) => (f.url ? `${DETAILS[lang]}${f.url}` : ''),
  },
  'live_audio.plain_http_key': {
    en: 'The speech recognition address is a plain http:// address on the public network, so the API key was not sent. Use https:// instead',
    ja: '音声認識サービスのアドレスが公開ネットワーク上の暗号化されない http:// アドレスのため、API キーは送信しませんでした。https:// を使ってください',
    detail: (f, lang) => (f.url ? `${DETAILS[lang]}${f.url}` : ''),
  },
  'live_audio.empty_frame': {
    en: 'An empty audio frame was not sent for transcription',
    ja: '空の音声フレームは文字起こしに送信しませんでした',
    plain: true,
  },
  'live_audio.asr_unreachable': {
    en: (f) => `The speech recognition service could not be reached (${f.url ?? ''}); check that it is running and that the address is right`,
    ja: (f) => `音声認識サービス（${f.url ?? ''}）に接続できませんでした。サービスが起動しているか、アドレスが正しいか確認してください`,
  },
  'live_audio.asr_http_status': {
    en: (f) => `The speech recognition service answered with an error (HTTP ${f.status ?? ''}); check its settings or try again later`,
    ja: (f) => `音声認識サービスがエラーを返しました（HTTP ${f.status ?? ''}）。設定を確認するか、しばらくしてから再試行してください`,
  },
  'live_audio.match_failed': {
    en: 'What was said could not be matched to pages of the course material',
    ja: '発言内容を教材のページに照合できませんでした',
  },
  'settings.field_too_long': {
    en: (f) => `${setting(f, 0)} is too long (at most ${f.limit ?? ''} characters)`,
    ja: (f) => `${setting(f, 1)}が長すぎます（最大 ${f.limit ?? ''} 文字）`,
  },
  'settings.field_control': {
    en: (f) => `${setting(f, 0)} cannot contain control or text-direction characters`,
    ja: (f) => `${setting(f, 1)}に制御文字や文字方向の制御文字は使えません`,
  },
  'settings.not_http_address': {
    en: (f) => `${setting(f, 0)} is not valid: only http:// or https:// addresses are accepted`,
    ja: (f) => `${setting(f, 1)}が無効です：http:// または https:// のアドレスのみ使えます`,
    detail: (f, lang) => `${DETAILS[lang]}${f.url ?? ''}`,
  },
  'settings.relative_db_path': {
    en: 'The database path must be absolute (starting with /)',
    ja: 'データベースのパスは絶対パス（/ で始まる）で指定してください',
    detail: (f, lang) => `${DETAILS[lang]}${f.path ?? ''}`,
  },
  'settings.save_failed': {
    en: 'The settings could not be saved to the settings file',
    ja: '設定ファイルに設定を保存できませんでした',
  },
  'settings.unreadable_kept': {
    en: 'The settings were not saved: the existing settings file cannot be read and could not be moved aside, so it was left untouched',
    ja: '設定を保存しませんでした：既存の設定ファイルが読み取れず、別の場所へ退避することもできなかったため、そのまま残しています',
    plain: true,
  },
  'translate.http_status': {
    en: (f) => `The translation service answered with an error (HTTP ${f.status ?? ''}); check the model settings or try again later`,
    ja: (f) => `翻訳サービスがエラーを返しました（HTTP ${f.status ?? ''}）。モデルの設定を確認するか、しばらくしてから再試行してください`,
  },
  'translate.request_failed': {
    en: (f) => `Translating with the model "${f.model ?? ''}" failed: ${f.reason ?? ''}`,
    ja: (f) => `モデル「${f.model ?? ''}」での翻訳に失敗しました：${f.reason ?? ''}`,
    plain: true,
  },
  'translate.unsupported_language': {
    en: (f) => `Pages cannot be translated into "${f.lang ?? ''}"; only Chinese, Japanese and English are offered`,
    ja: (f) => `「${f.lang ?? ''}」にはページを翻訳できません。翻訳先は中国語・日本語・英語のみです`,
  },
  'translate.save_failed': {
    en: 'The translation could not be saved with the page; try again',
    ja: '翻訳をページに保存できませんでした。もう一度お試しください',
  },
  'ai.ocr_script_missing': {
    en: (f) => `The local OCR script is missing, so the region cannot be recognised; reinstall the app: ${path(f)}`,
    ja: (f) => `ローカル OCR のスクリプトが見つからないため、選択範囲を認識できません。アプリを再インストールしてください：${path(f)}`,
    plain: true,
  },
  'ai.probe_script_missing': {
    en: (f) => `The model test script is missing, so the profile cannot be tested; reinstall the app: ${path(f)}`,
    ja: (f) => `モデル接続テストのスクリプトが見つからないため、プロファイルをテストできません。アプリを再インストールしてください：${path(f)}`,
    plain: true,
  },
  'pages.image_absolute_path': {
    en: (f) => `The page image is not shown: its stored path is not inside the library: ${path(f)}`,
    ja: (f) => `ページ画像を表示しません：保存されているパスがライブラリ内のものではありません：${path(f)}`,
    plain: true,
  },
  'pages.image_missing': {
    en: (f) => `The page's scan image is missing from the library (it may have been moved or deleted): ${path(f)}`,
    ja: (f) => `ページのスキャン画像がライブラリにありません（移動または削除された可能性があります）：${path(f)}`,
    plain: true,
  },
  'pages.image_outside_library': {
    en: (f) => `The page image is not shown: it lies outside the library folder: ${path(f)}`,
    ja: (f) => `ページ画像を表示しません：ライブラリのフォルダーの外にあります：${path(f)}`,
    plain: true,
  },
  'chat.empty_messages': { en: 'There is no question to send', ja: '送信する質問がありません', plain: true },
  'chat.start_failed': {
    en: 'The chat engine could not be started; check that the app is installed completely, then ask again',
    ja: 'チャットエンジンを起動できませんでした。アプリが正しくインストールされているか確認してから、もう一度質問してください',
  },
  'chat.ended_early': {
    en: 'The chat engine stopped before the answer was complete; ask again',
    ja: '回答が完了する前にチャットエンジンが終了しました。もう一度質問してください',
    plain: true,
  },
  'chat.engine_failed': {
    en: 'The chat engine failed while answering; ask again',
    ja: '回答中にチャットエンジンでエラーが発生しました。もう一度質問してください',
  },
  'analysis.unsupported_action': {
    en: (f) => `"${f.action ?? ''}" is not an analysis this version can run`,
    ja: (f) => `「${f.action ?? ''}」はこのバージョンで実行できる分析ではありません`,
    plain: true,
  },
  'analysis.failed': { en: 'The analysis failed', ja: '分析に失敗しました' },
  'analysis.cancelled': { en: 'The analysis was stopped', ja: '分析を中止しました', plain: true },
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

/** The shared kinds worded here. */
export const SHARED_KIND_NAMES: readonly string[] = Object.keys(SHARED_KINDS);

/** The words of a failure of a shared kind in `lang`, the underlying text on a detail line; null
 *  for any other failure, and in Chinese for a kind whose Chinese the core's text already is. */
export function sharedKindText(reason: unknown, lang: Lang = currentLang()): string | null {
  if (!(reason instanceof CoreError)) return null;
  const entry = SHARED_KINDS[reason.kind];
  if (!entry) return null;
  const chosen = entry[lang];
  if (chosen === undefined) return null;
  const words = typeof chosen === 'string' ? chosen : chosen(reason.fields);
  if (entry.plain) return words;
  if (entry.detail) {
    const line = entry.detail(reason.fields, lang);
    return line ? `${words}\n${line}` : words;
  }
  const detail = entry.zh !== undefined ? reason.message.split('\n').join(' ') : (reason.fields.detail ?? '');
  return detail ? `${words}\n${DETAILS[lang]}${detail}` : words;
}

/** A failure of a shared kind that the interface foresees itself (before any call), made from its
 *  fields and worded as the core's failure of that kind would be in `lang`. */
export function foreseenFailure(kind: string, fields: ErrorFields, lang: Lang = currentLang()): CoreError {
  const failure = new CoreError('', kind, fields);
  return new CoreError(sharedKindText(failure, lang) ?? kind, kind, fields);
}

/** Whether two failures say the same thing: the same kind about the same level and plan. */
export function sameFailure(a: unknown, b: unknown): boolean {
  if (!(a instanceof CoreError) || !(b instanceof CoreError) || a.kind !== b.kind) return false;
  return ['level', 'name'].every((key) => (a.fields[key] ?? '') === (b.fields[key] ?? ''));
}

/** A rejected call's text as the user reads it: a failure of a shared kind in the interface's
 *  words, else the core's own text (or the error's message). */
export function failureMessage(reason: unknown, lang: Lang = currentLang()): string {
  if (typeof reason === 'string') return reason;
  const shared = sharedKindText(reason, lang);
  if (shared !== null) return shared;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
