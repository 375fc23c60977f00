// The line under a failure's words that carries the underlying text (an engine's or the system's
// words, a path, a code), labelled in the interface's language.
import type { Lang } from './lang';

/** The label of a detail line. */
export const DETAILS: Readonly<Record<Lang, string>> = { zh: '详情：', en: 'Details: ', ja: '詳細：' };

/** The detail line of a failure's field `key`, or '' when the field is empty. */
export function fieldDetail(key: string): (f: Readonly<Record<string, string>>, lang: Lang) => string {
  return (f, lang) => (f[key] ? `${DETAILS[lang]}${f[key]}` : '');
}
