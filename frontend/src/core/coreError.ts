// A failure of the core that has a kind: the core's text (what older readers show) with the stable
// name of its kind and the variable parts the text was made from. The interface decides and words
// by the kind; a failure without one still arrives as the core's bare text.

import { DETAILS } from './detailLine';
import { currentLang, type Lang } from './lang';
import type { ErrorFields } from './kindWords';
import { SHARED_KINDS } from './sharedKinds';

export type { ErrorFields, KindWords, Words } from './kindWords';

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

// The words of each shared kind live in sharedKinds.ts.
export { SHARED_KIND_NAMES, UNDECODABLE_WORDS_EN, UNDECODABLE_WORDS_JA } from './sharedKinds';

// The fields in which a failure carries the system's, a library's or a parser's own words.
const RAW_CAUSES = ['detail', 'error', 'parser'];

/** A core's Chinese text that ends in such words after a colon ("无法创建目标文件夹 /x: Permission
 *  denied"): its own words, then those words on the detail line; null for any other text. */
function causeApart(reason: CoreError): string | null {
  const text = reason.message.trim();
  if (text.includes('\n')) return null;
  for (const key of RAW_CAUSES) {
    const cause = (reason.fields[key] ?? '').trim();
    if (!cause || cause.includes('\n')) continue;
    for (const colon of [': ', '：', ':']) {
      if (!text.endsWith(`${colon}${cause}`)) continue;
      const head = text.slice(0, text.length - colon.length - cause.length).trim();
      return head ? `${head}\n${DETAILS.zh}${cause}` : null;
    }
  }
  return null;
}

/** The words of a failure of a shared kind in `lang`, the underlying text on a detail line; null
 *  for any other failure, and in Chinese for a kind whose Chinese the core's text already is
 *  (unless it ends in the system's words, which then go on the detail line). */
export function sharedKindText(reason: unknown, lang: Lang = currentLang()): string | null {
  if (!(reason instanceof CoreError)) return null;
  const entry = SHARED_KINDS[reason.kind];
  if (!entry) return null;
  const chosen = entry[lang];
  if (chosen === undefined || (lang === 'zh' && entry.zhAsCore?.(reason.fields))) return lang === 'zh' ? causeApart(reason) : null;
  const words = typeof chosen === 'string' ? chosen : chosen(reason.fields);
  if (entry.plain) return words;
  if (entry.detail) {
    const line = entry.detail(reason.fields, lang, reason.message);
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
