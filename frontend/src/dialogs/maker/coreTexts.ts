// The maker services' failures and records that the core answers in Chinese, in the interface's
// language. A failure is worded by its kind (from its fields); in Chinese it reads as the core
// wrote it. A failure without a kind (the service's own messages, transport details) is shown as it
// came.
import { CoreError, type ErrorFields } from '../../core/coreError';
import type { Lang } from '../../core/lang';

type Triple = readonly [string, string, string];
type Worded = { en: (f: ErrorFields) => string; ja: (f: ErrorFields) => string };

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
  'updater.busy': { en: () => 'An update is already running, please wait…', ja: () => 'アップデートを実行中です。しばらくお待ちください…' },
  'updater.no_gateway': {
    en: () => 'Cannot reach the update gateway; check the network and try again',
    ja: () => 'アップデートゲートウェイに接続できません。ネットワークを確認して再試行してください',
  },
  'updater.gateway_unreachable': {
    en: (f) => `Cannot reach the update gateway (${f.gateway ?? ''}).\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートゲートウェイに接続できません（${f.gateway ?? ''}）。\n詳細：${f.detail ?? ''}`,
  },
  'updater.gateway_status': {
    en: (f) => `The update gateway (${f.gateway ?? ''}) answered with an error.\nDetails: ${f.detail ?? ''}`,
    ja: (f) => `アップデートゲートウェイ（${f.gateway ?? ''}）がエラーを返しました。\n詳細：${f.detail ?? ''}`,
  },
  'updater.gateway_unreadable': {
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
    en: (f) => `Downloading or verifying the update failed: ${f.detail ?? ''}`,
    ja: (f) => `アップデートのダウンロードまたは検証に失敗しました：${f.detail ?? ''}`,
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

/** A failure in the interface's language: by its kind when worded here, else as the core wrote it. */
export function coreErrorText(reason: unknown, lang: Lang): string {
  const failure = coreFailure(reason);
  if (typeof failure === 'string') return failure;
  const worded = lang === 'zh' ? undefined : KINDS[failure.kind];
  return worded ? worded[lang === 'en' ? 'en' : 'ja'](failure.fields) : failure.message;
}

/** An update event's failure (its text, kind and fields) as a failure of the core. */
export function eventFailure(text: string, kind: string | null | undefined, fields: Record<string, string> | null | undefined): CoreFailure {
  return kind ? new CoreError(text, kind, fields ?? {}) : text;
}

// The update's progress lines, which the core writes in Chinese.
const EXACT: Record<string, Triple> = {
  '正在连接高速镜像下载更新包…': ['正在连接高速镜像下载更新包…', 'Connecting to the download mirror…', 'ダウンロードミラーに接続しています…'],
  '正在自动切换备用镜像下载更新包…': ['正在自动切换备用镜像下载更新包…', 'Switching to a backup mirror…', '予備のミラーに切り替えています…'],
  '下载完成，正在校验 SHA-256 哈希完整性…': ['下载完成，正在校验 SHA-256 哈希完整性…', 'Downloaded; verifying the SHA-256 digest…', 'ダウンロード完了。SHA-256 ダイジェストを検証しています…'],
  '正在解包更新包并校验应用程序包…': ['正在解包更新包并校验应用程序包…', 'Unpacking the update and checking the application…', 'アップデートを展開し、アプリケーションを確認しています…'],
  '应用程序包校验通过，正在写入新版本并重启…': ['应用程序包校验通过，正在写入新版本并重启…', 'Application checked; installing the new version and restarting…', 'アプリケーションを確認しました。新しいバージョンをインストールして再起動します…'],
};

/** A fixed update progress line in the interface's language. */
export function coreText(text: string, lang: Lang): string {
  const exact = EXACT[text];
  return exact ? exact[lang === 'zh' ? 0 : lang === 'en' ? 1 : 2] : text;
}

function megabytes(bytes: number): string {
  return (bytes / 1048576).toFixed(1);
}

/**
 * The update's progress line: in Chinese as the core wrote it; in English and Japanese the
 * download and the restart are worded from the event's stage and counts (and this interface's
 * product name), the fixed lines from the table above.
 */
export function progressText(
  progress: { stage?: string | null; message?: string | null; downloaded_bytes?: number | null; total_bytes?: number | null },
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
  if (progress.stage === 'restarting') {
    return lang === 'en' ? `Update verified; restarting ${productName}…` : `アップデートを検証しました。${productName} を再起動しています…`;
  }
  return coreText(message, lang);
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
