// A failure of the core that has a kind: the core's text (what older readers show) with the stable
// name of its kind and the variable parts the text was made from. The interface decides and words
// by the kind; a failure without one still arrives as the core's bare text.

import { currentLang, type Lang } from './lang';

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

// Failures of the core's shared layers that any view may meet, worded by their kind. In Chinese the
// core's own text already reads so (its words, then the engine's text on a detail line).
const SHARED_KINDS: Record<string, { en: string; ja: string }> = {
  'db.busy': {
    en: 'The project library is busy (a background task or another window is writing to it); try again in a few seconds',
    ja: 'プロジェクトのデータベースが使用中です（バックグラウンド処理か別のウィンドウが書き込んでいます）。数秒後にもう一度お試しください',
  },
};

/** The words of a failure of a shared kind in `lang`, the underlying text on a detail line; null
 *  for any other failure, and in Chinese. */
export function sharedKindText(reason: unknown, lang: Lang = currentLang()): string | null {
  if (!(reason instanceof CoreError) || lang === 'zh') return null;
  const words = SHARED_KINDS[reason.kind];
  if (!words) return null;
  const detail = reason.fields.detail ?? '';
  const label = lang === 'en' ? 'Details: ' : '詳細：';
  return detail ? `${words[lang]}\n${label}${detail}` : words[lang];
}
