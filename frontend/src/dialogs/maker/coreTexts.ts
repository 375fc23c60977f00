// The maker services' failures and records that the core answers in Chinese, in the interface's
// language. A failure is worded by its kind (from its fields); in Chinese it reads as the core
// wrote it. A failure without a kind (the service's own messages, transport details) is shown as it
// came.
import { CoreError, sharedKindText, type ErrorFields } from '../../core/coreError';
import type { Lang } from '../../core/lang';
import { levelDetailLine, securityLevelLabel } from '../../core/vocab';

// `zh` only where the core's own sentence runs the raw text on after a colon: there the interface
// puts it on a detail line too.
type Worded = { zh?: (f: ErrorFields) => string; en: (f: ErrorFields) => string; ja: (f: ErrorFields) => string };

// The transport's or reader's own text goes on a detail line of its own, after the system's words.
const KINDS: Record<string, Worded> = {
  'auth.gateway_not_url': {
    en: () => 'The gateway must start with https:// or http://, or be "auto" for automatic routing by IP',
    ja: () => 'ゲートウェイは https:// または http:// で始めるか、auto（IP による自動割り当て）を指定してください',
  },
  'auth.gateway_insecure': {
    en: () => "The gateway must use https:// (http:// only for this computer's loopback address)",
    ja: () => 'ゲートウェイには https:// を使ってください（http:// はこの端末のループバックアドレスのみ）',
  },
  'auth.unreachable': {
    zh: (f) => `无法连接授权服务器（${f.url ?? ''}）。\n详情：${f.detail ?? ''}`,
    en: (f) => `Cannot reach the sign-in server (${f.url ?? ''}).\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `認証サーバーに接続できません（${f.url ?? ''}）。\n詳細：${f.detail ?? ''}`,
  },
  'auth.no_gateway': {
    en: () => 'Cannot reach the sign-in server; check the network or proxy settings',
    ja: () => '認証サーバーに接続できません。ネットワークまたはプロキシ設定を確認してください',
  },
  'auth.session_invalid': {
    en: () => 'Your session has expired; sign in again with an email code',
    ja: () => 'セッションが無効になりました。メールの確認コードで再度サインインしてください',
  },
  'auth.send_code_failed': { en: () => 'Could not send the code', ja: () => '確認コードを送信できませんでした' },
  'auth.verify_failed': { en: () => 'The code was not accepted', ja: () => '確認コードを確認できませんでした' },
  'auth.sync_failed': { en: () => 'Could not sync the account', ja: () => 'アカウントを同期できませんでした' },
  'auth.save_state_failed': {
    en: (f) => `Could not save the local sign-in state: ${f.detail ?? ''}`,
    ja: (f) => `ローカルのサインイン状態を保存できませんでした: ${f.detail ?? ''}`,
  },
  'auth.rate_limited': {
    en: (f) => `Too many requests; wait a moment and try again.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `リクエストが多すぎます。しばらく待ってから再試行してください。\n詳細：${f.detail ?? ''}`,
  },
  'auth.code_rejected': {
    en: (f) => `The code is wrong or has expired; check it or request a new one.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `確認コードが正しくないか、有効期限が切れています。確認するか、新しいコードを請求してください。\n詳細：${f.detail ?? ''}`,
  },
  'updater.busy': { en: () => 'An update is already running, please wait…', ja: () => 'アップデートを実行中です。しばらくお待ちください…' },
  'updater.no_gateway': {
    en: () => 'Cannot reach the update gateway; check the network and try again',
    ja: () => 'アップデートゲートウェイに接続できません。ネットワークを確認して再試行してください',
  },
  'updater.gateway_unreachable': {
    zh: (f) => `连接更新网关失败（${f.gateway ?? ''}）。\n详情：${f.detail ?? ''}`,
    en: (f) => `Cannot reach the update gateway (${f.gateway ?? ''}).\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートゲートウェイに接続できません（${f.gateway ?? ''}）。\n詳細：${f.detail ?? ''}`,
  },
  'updater.gateway_status': {
    zh: (f) => `更新网关响应异常（${f.gateway ?? ''}）。\n详情：${f.detail ?? ''}`,
    en: (f) => `The update gateway (${f.gateway ?? ''}) answered with an error.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートゲートウェイ（${f.gateway ?? ''}）がエラーを返しました。\n詳細：${f.detail ?? ''}`,
  },
  'updater.gateway_unreadable': {
    zh: (f) => `解析更新网关响应失败（${f.gateway ?? ''}）。\n详情：${f.detail ?? ''}`,
    en: (f) => `The update gateway's (${f.gateway ?? ''}) answer could not be read.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートゲートウェイ（${f.gateway ?? ''}）の応答を読み取れませんでした。\n詳細：${f.detail ?? ''}`,
  },
  'updater.signature_rejected': {
    en: () => 'The release manifest failed its Ed25519 signature check; the update was refused',
    ja: () => 'リリースマニフェストの Ed25519 署名検証に失敗したため、アップデートを拒否しました',
  },
  'updater.downgrade': {
    en: (f) => `Release v${f.version ?? ''} is not newer than the running v${f.current ?? ''}; downgrade refused`,
    ja: (f) => `v${f.version ?? ''} は現在の v${f.current ?? ''} より新しくないため、ダウングレードを拒否しました`,
  },
  'updater.download_failed': {
    zh: (f) => `更新包下载或完整性校验失败。\n详情：${f.detail ?? ''}`,
    en: (f) => `Downloading or verifying the update failed.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートのダウンロードまたは検証に失敗しました。\n詳細：${f.detail ?? ''}`,
  },
  'updater.cancelled': { en: () => 'The update download was cancelled', ja: () => 'アップデートのダウンロードを取り消しました' },
  'updater.package_incomplete': {
    en: (f) => `The update package is incomplete: ${f.file ?? ''}, which the application needs to start, is missing; it was not installed`,
    ja: (f) => `アップデートパッケージが不完全です。起動に必要なファイル ${f.file ?? ''} がないため、インストールしませんでした`,
  },
  'updater.no_mirror': {
    en: () => 'The release names no HTTPS download address; nothing was downloaded',
    ja: () => 'リリースに HTTPS のダウンロード先がないため、ダウンロードしませんでした',
  },
  'updater.no_domestic_mirror': {
    en: () => 'The mainland download lock is on, but this release names no mainland mirror; nothing was downloaded',
    ja: () => '中国本土向けダウンロードのみに制限されていますが、このリリースには本土のミラーがないため、ダウンロードしませんでした',
  },
  'updater.cache_folder_failed': {
    zh: (f) => `无法创建本地更新缓存目录。\n详情：${f.detail ?? ''}`,
    en: (f) => `The local folder for updates could not be created.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデート用のローカルフォルダーを作成できませんでした。\n詳細：${f.detail ?? ''}`,
  },
  'updater.unpack_folder_failed': {
    zh: (f) => `无法创建临时解包目录。\n详情：${f.detail ?? ''}`,
    en: (f) => `The folder to unpack the update into could not be created.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートを展開するフォルダーを作成できませんでした。\n詳細：${f.detail ?? ''}`,
  },
  'updater.unpack_failed': {
    zh: (f) => `更新包无法解包，已拒绝安装。\n详情：${f.detail ?? ''}`,
    en: (f) => `The update package could not be unpacked; it was not installed.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートパッケージを展開できなかったため、インストールしませんでした。\n詳細：${f.detail ?? ''}`,
  },
  'updater.package_app_missing': {
    en: (f) => `The update package holds no application folder (${f.folder ?? ''}); it was not installed`,
    ja: (f) => `アップデートパッケージにアプリケーションのフォルダー（${f.folder ?? ''}）がないため、インストールしませんでした`,
  },
  'updater.target_unsafe': {
    en: (f) => `The install folder ${f.target ?? ''} is not one the update may replace; nothing was changed`,
    ja: (f) => `インストール先 ${f.target ?? ''} はアップデートで置き換えられるフォルダーではないため、何も変更しませんでした`,
  },
  'updater.target_not_writable': {
    en: (f) => `The application's folder ${f.folder ?? ''} cannot be written, so the update cannot install itself`,
    ja: (f) => `アプリケーションのフォルダー ${f.folder ?? ''} に書き込めないため、自動でアップデートできません`,
  },
  'updater.install_script_failed': {
    zh: (f) => `无法写入更新安装脚本。\n详情：${f.detail ?? ''}`,
    en: (f) => `The update's install step could not be written.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートのインストール手順を書き込めませんでした。\n詳細：${f.detail ?? ''}`,
  },
  'updater.installer_start_failed': {
    zh: (f) => `无法启动后台安装进程。\n详情：${f.detail ?? ''}`,
    en: (f) => `The update's install step could not be started.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートのインストール手順を開始できませんでした。\n詳細：${f.detail ?? ''}`,
  },
  'mcp.level_refused': {
    en: (f) => `Projects at the "${securityLevelLabel(f.level ?? '', 'en').short}" level are never opened to outside AI (MCP).\n${levelDetailLine(f.level ?? '', 'en')}`,
    ja: (f) => `「${securityLevelLabel(f.level ?? '', 'ja').short}」の課題は外部 AI（MCP）に公開できません。\n${levelDetailLine(f.level ?? '', 'ja')}`,
  },
  'mcp.copy_only': {
    en: () => 'This app is set up by hand: copy the JSON settings above into its MCP settings',
    ja: () => 'このアプリは手動で設定します。上の JSON 設定をコピーして MCP 設定に貼り付けてください',
  },
  'mcp.no_auto_remove': {
    en: () => 'This app cannot be unlinked automatically; remove the entry in its own settings',
    ja: () => 'このアプリは自動で切断できません。アプリの設定から項目を手動で削除してください',
  },
  'mcp.config_write_failed': {
    en: (f) => `Could not update the AI app's settings file.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `AI アプリの設定ファイルを更新できませんでした。\n詳細：${f.detail ?? ''}`,
  },
  'mcp.server_unreachable': {
    en: (f) => `The settings for ${f.client ?? ''} were written, but the project server (MCP) it starts did not answer, so ${f.client ?? ''} cannot read projects yet.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `${f.client ?? ''} の設定を書き込みましたが、起動する課題サーバー（MCP）が応答しないため、${f.client ?? ''} はまだ課題を参照できません。\n詳細：${f.detail ?? ''}`,
  },
  'mcp.no_open_project': {
    en: (f) => `The settings for ${f.client ?? ''} were written, but no project is open to outside AI yet, so ${f.client ?? ''} finds none: first tick the projects to open on this page.`,
    ja: (f) => `${f.client ?? ''} の設定を書き込みましたが、外部 AI に公開している課題がないため、${f.client ?? ''} はまだ課題を参照できません。先にこのページで公開する課題を選んでください。`,
  },
  'mcp.remove_incomplete': {
    en: (f) => `Could not remove vantrel-academic from these settings files of ${f.client ?? ''}; ${f.client ?? ''} can still read the mounted projects.\nDetails: ${f.files ?? ''}`,
    ja: (f) => `${f.client ?? ''} の次の設定ファイルから vantrel-academic を削除できませんでした。${f.client ?? ''} は引き続き公開中の課題を参照できます。\n詳細：${f.files ?? ''}`,
  },
  'mcp.port_privileged': {
    en: (f) => `Port ${f.port ?? ''} cannot be used: choose an unprivileged port from 1024 to 65535 (8766 is recommended)`,
    ja: (f) => `ポート ${f.port ?? ''} は使えません。1024〜65535 の非特権ポートを指定してください（推奨 8766）`,
  },
};

/** The kinds worded here (for the tests that tie them to the core's kinds). */
export const WORDED_KINDS: readonly string[] = Object.keys(KINDS);

/** A failure of the core: its text, or the text with its kind and fields. */
export type CoreFailure = string | CoreError;

/** What a failure is kept as for showing later: a CoreError as it is, anything else as its text. */
export function coreFailure(reason: unknown): CoreFailure {
  if (reason instanceof CoreError || typeof reason === 'string') return reason;
  return reason instanceof Error ? reason.message : String(reason);
}

/** A failure in the interface's language: by its kind when worded here or among the kinds every
 *  screen shares, else as the core wrote it. */
export function coreErrorText(reason: unknown, lang: Lang): string {
  const failure = coreFailure(reason);
  if (typeof failure === 'string') return failure;
  const worded = KINDS[failure.kind];
  if (!worded) return sharedKindText(failure, lang) ?? failure.message;
  if (lang === 'zh') return worded.zh ? worded.zh(failure.fields) : failure.message;
  return worded[lang === 'en' ? 'en' : 'ja'](failure.fields);
}

/** An update event's failure (its text, kind and fields) as a failure of the core. */
export function eventFailure(text: string, kind: string | null | undefined, fields: Record<string, string> | null | undefined): CoreFailure {
  return kind ? new CoreError(text, kind, fields ?? {}) : text;
}

// The update's fixed progress lines by stage, in English and Japanese.
const STAGES: Record<string, readonly [string, string]> = {
  verifying: ['Downloaded; verifying the SHA-256 digest…', 'ダウンロード完了。SHA-256 ダイジェストを検証しています…'],
  mounting: ['Unpacking the update and checking the application…', 'アップデートを展開し、アプリケーションを確認しています…'],
  unpacking: ['Unpacking the update and checking the application…', 'アップデートを展開し、アプリケーションを確認しています…'],
  installing: ['Application checked; installing the new version and restarting…', 'アプリケーションを確認しました。新しいバージョンをインストールして再起動します…'],
  cancelled: ['The update download was cancelled', 'アップデートのダウンロードを取り消しました'],
};

function megabytes(bytes: number): string {
  return (bytes / 1048576).toFixed(1);
}

/**
 * The update's progress line: in Chinese as the core wrote it; in English and Japanese the
 * lines are worded from the event's stage, counts and mirror (and this interface's product name);
 * a line of a stage this interface does not know, or its own first line, is shown as it came.
 */
export function progressText(
  progress: { stage?: string | null; message?: string | null; downloaded_bytes?: number | null; total_bytes?: number | null; mirror?: number | null },
  lang: Lang,
  productName: string,
): string {
  const message = progress.message ?? '';
  if (lang === 'zh') return message;
  const done = progress.downloaded_bytes ?? 0;
  const total = progress.total_bytes ?? 0;
  if (progress.stage === 'downloading' && done > 0) {
    const amount = total > 0 ? `${megabytes(done)} MB / ${megabytes(total)} MB` : `${megabytes(done)} MB`;
    return lang === 'en' ? `Downloading the update (${amount})…` : `アップデートをダウンロード中 (${amount})…`;
  }
  const mirror = progress.mirror ?? 0;
  if (progress.stage === 'downloading' && mirror > 0) {
    if (mirror === 1) return lang === 'en' ? 'Connecting to the download mirror…' : 'ダウンロードミラーに接続しています…';
    return lang === 'en' ? 'Switching to a backup mirror…' : '予備のミラーに切り替えています…';
  }
  if (progress.stage === 'restarting') {
    return lang === 'en' ? `Update verified; restarting ${productName}…` : `アップデートを検証しました。${productName} を再起動しています…`;
  }
  const fixed = progress.stage ? STAGES[progress.stage] : undefined;
  return fixed ? fixed[lang === 'en' ? 0 : 1] : message;
}

type Region = { en: (country: string) => string; ja: (country: string) => string };

// The account status's gateway regions (its "gateway_region"), worded from the region and country.
const REGIONS: Record<string, Region> = {
  env_pinned: { en: () => 'Gateway set by environment variable', ja: () => '環境変数で指定したゲートウェイ' },
  manual: { en: () => 'Gateway set manually', ja: () => '手動で指定したゲートウェイ' },
  default: { en: () => 'Default gateway', ja: () => '既定のゲートウェイ' },
  cn_backup: {
    en: () => 'Mainland China IP (CN) → Aliyun under maintenance, Cloudflare as backup',
    ja: () => '中国本土の IP (CN) → Aliyun がメンテナンス中のため、予備の Cloudflare を使用',
  },
  cn: { en: () => 'Mainland China IP (CN) → Aliyun node', ja: () => '中国本土の IP (CN) → Aliyun ノード' },
  overseas: { en: (c) => `IP outside the mainland (${c}) → Cloudflare edge`, ja: (c) => `中国本土以外の IP (${c}) → Cloudflare エッジ` },
  global: { en: () => 'Global edge (Cloudflare)', ja: () => 'グローバルエッジ (Cloudflare)' },
  auto: { en: () => 'Auto by IP (mainland: Aliyun · elsewhere: Cloudflare)', ja: () => 'IP で自動割り当て（中国本土: Aliyun · その他: Cloudflare）' },
  auto_cn: { en: () => 'Auto by IP (mainland China → Aliyun)', ja: () => 'IP で自動割り当て（中国本土 → Aliyun）' },
  auto_country: { en: (c) => `Auto by IP (${c} → Cloudflare)`, ja: (c) => `IP で自動割り当て（${c} → Cloudflare）` },
};

/** The account status's gateway label in the interface's language: by its region, in Chinese as the core wrote it. */
export function gatewayRegionText(
  status: { gateway_region?: unknown; gateway_region_label?: unknown; detected_country?: unknown } | null | undefined,
  lang: Lang,
): string {
  const label = typeof status?.gateway_region_label === 'string' ? status.gateway_region_label : '';
  const region = typeof status?.gateway_region === 'string' ? REGIONS[status.gateway_region] : undefined;
  if (lang === 'zh' || !region) return label;
  const country = typeof status?.detected_country === 'string' ? status.detected_country : '';
  return lang === 'en' ? region.en(country) : region.ja(country);
}
