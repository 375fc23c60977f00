// Rules of the account, onboarding and update dialogs that need no React.
import type { Lang } from '../../core/lang';
import { failureMessage } from '../../core/coreError';

export interface AuthStatusView {
  logged_in?: boolean;
  email?: string | null;
  api_base_url?: string;
  gateway_mode?: string;
  gateway_region?: string;
  gateway_region_label?: string;
  [key: string]: unknown;
}

/** The gateway field as the dialog opens: the manual base, else "auto". */
export function gatewayFieldFrom(status: AuthStatusView | null): string {
  if (status?.gateway_mode === 'manual' && typeof status.api_base_url === 'string' && status.api_base_url !== '') {
    return status.api_base_url;
  }
  return 'auto';
}

/** What the sign-in commands send as `apiBaseUrl`: a manual base, else null. */
export function apiBaseUrlFor(field: string): string | null {
  const t = field.trim();
  return t === '' || t.toLowerCase() === 'auto' ? null : t;
}

export function looksLikeEmail(text: string): boolean {
  const t = text.trim();
  return t !== '' && t.includes('@');
}

export type OnboardingDecision = 'nothing' | 'mark_completed' | 'open';

/** Taken once the settings, the projects and the sign-in status have loaded. */
export function onboardingDecision(completed: boolean, loggedIn: boolean, projectCount: number): OnboardingDecision {
  if (completed) return 'nothing';
  if (loggedIn && projectCount > 0) return 'mark_completed';
  return 'open';
}

/** "10.0 MB", "488 KB", or "" for nothing. */
export function formatPackageSize(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return '';
  const mb = bytes / 1048576;
  if (mb >= 1) return `${mb.toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

const LOCALES: Record<Lang, string> = { zh: 'zh-CN', en: 'en-US', ja: 'ja-JP' };

export function formatReleaseDate(seconds: number | null | undefined, lang: Lang): string {
  if (!seconds || seconds <= 0) return '';
  return new Date(seconds * 1000).toLocaleDateString(LOCALES[lang], { year: 'numeric', month: '2-digit', day: '2-digit' });
}

/** The progress bar's width: the percent kept within [min, 100]. */
export function barWidth(percent: number | null | undefined, min: number): number {
  const p = typeof percent === 'number' && Number.isFinite(percent) ? percent : 0;
  return Math.min(100, Math.max(min, p));
}

export const LAWYER_TITLES = ['学者 / 研究生', '本科生', '教授 / PI'] as const;
export const DEFAULT_LAWYER_TITLE = LAWYER_TITLES[0];

/** A rejected call's text. */
export function errorText(reason: unknown): string {
  return failureMessage(reason);
}
