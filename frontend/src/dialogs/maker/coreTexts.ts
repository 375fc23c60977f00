// The maker services' failures and records that the core answers in Chinese, in the interface's
// language. A failure is worded by its kind through the one table of kinds every screen shares
// (core/coreError.ts, the account, update and outside-AI kinds in core/makerKinds.ts); a failure
// without a kind (the service's own messages, transport details) is shown as it came.
import { CoreError, failureMessage } from '../../core/coreError';
import type { Lang } from '../../core/lang';
import { MAKER_KIND_NAMES } from '../../core/makerKinds';

/** The kinds of these screens (for the tests that tie them to the core's kinds). */
export const WORDED_KINDS: readonly string[] = MAKER_KIND_NAMES;

/** A failure of the core: its text, or the text with its kind and fields. */
export type CoreFailure = string | CoreError;

/** What a failure is kept as for showing later: a CoreError as it is, anything else as its text. */
export function coreFailure(reason: unknown): CoreFailure {
  if (reason instanceof CoreError || typeof reason === 'string') return reason;
  return reason instanceof Error ? reason.message : String(reason);
}

// What a failure that says nothing (an empty or blank text without a kind) reads as.
const SAYS_NOTHING: Record<Lang, string> = {
  zh: '请求未成功，服务没有说明原因。请稍后再试。',
  en: 'The request did not succeed, and the service gave no reason. Try again later.',
  ja: 'リクエストは成功しませんでした（サービスから理由は示されていません）。しばらくしてから再試行してください。',
};

/** A failure in the interface's language: by its kind as every screen words it, else as the core
 *  wrote it; never an empty text. */
export function coreErrorText(reason: unknown, lang: Lang): string {
  const text = failureMessage(coreFailure(reason), lang);
  return text.trim() === '' ? SAYS_NOTHING[lang] : text;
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
