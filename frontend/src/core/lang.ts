// The three interface languages: their records, normalising, the stored choice, the text triple
// picker and applying a language to the page (root `lang`, document title, window title).
import { readStored } from './storage';
import { UI_LANG_KEY } from './storageKeys';

export type Lang = 'zh' | 'en' | 'ja';

export interface LangRecord {
  id: Lang;
  short: string;
  label: string;
  nativeName: string;
  htmlLang: string;
}

/** In this order wherever the languages are listed. */
export const LANGUAGES: readonly LangRecord[] = [
  { id: 'zh', short: '中', label: '简体中文', nativeName: '简体中文', htmlLang: 'zh-CN' },
  { id: 'en', short: 'EN', label: 'English', nativeName: 'English', htmlLang: 'en' },
  { id: 'ja', short: '日', label: '日本語', nativeName: '日本語', htmlLang: 'ja' },
];

export function langRecord(lang: string): LangRecord {
  return LANGUAGES.find((record) => record.id === lang) ?? LANGUAGES[0];
}

/** Exactly one of the three ids, else `zh` (no normalising). */
export function toLang(value: unknown): Lang {
  return value === 'en' || value === 'ja' || value === 'zh' ? value : 'zh';
}

/** A settings value or a requested language: trimmed and lower-cased, with region forms. */
export function normalizeLang(value: unknown): Lang {
  const text = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (text === 'en' || text.startsWith('en-')) return 'en';
  if (text === 'ja' || text === 'jp' || text.startsWith('ja-')) return 'ja';
  return 'zh';
}

/** The stored choice counts only when it is exactly an id; anything else, or no storage, is `zh`. */
export function readStoredLang(): Lang {
  return toLang(readStored(UI_LANG_KEY));
}

export function pickText(lang: Lang, zh: string, en: string, ja: string): string {
  return lang === 'en' ? en : lang === 'ja' ? ja : zh;
}

export type Tr = (zh: string, en: string, ja: string) => string;

export function makeTr(lang: Lang): Tr {
  return (zh, en, ja) => pickText(lang, zh, en, ja);
}

// ---- the page-wide current language ----

let current: Lang = readStoredLang();

export function currentLang(): Lang {
  return current;
}

/** Free form of the text picker, in the current language. */
export function tr(zh: string, en: string, ja: string): string {
  return pickText(current, zh, en, ja);
}

// The language the page currently shows, read from the root element's `lang` ("zh-CN", "en", "ja").
export function pageLang(): Lang {
  const lang = globalThis.document?.documentElement?.lang ?? '';
  if (lang.startsWith('en')) return 'en';
  if (lang.startsWith('ja')) return 'ja';
  return 'zh';
}

/** Makes the language current and puts it on the page: root `lang` and the document title. */
export function applyLangToPage(lang: Lang, title: string): void {
  current = lang;
  const doc = globalThis.document;
  if (!doc) return;
  doc.documentElement.lang = langRecord(lang).htmlLang;
  doc.title = title;
}

/** A count with its English noun, singular for exactly one: "1 source", "3 sources". */
export function countEn(n: number, one: string, many: string = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

// Han, kana, Hangul, CJK punctuation and full-width forms.
const CJK_TEXT = /[\u3000-\u30ff\u3100-\u312f\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/u;
const LATIN_LETTER = /[A-Za-z\u00c0-\u024f]/u;

/**
 * The script a text is written in, for its font: 'cjk' when it holds any Chinese or Japanese
 * character, 'latin' when it holds Latin letters and none of those, null otherwise. Latin text is
 * drawn with a Latin font first, so its curly quotes keep their narrow Latin forms; CJK text keeps
 * the CJK font and its full-width quotes.
 */
export function textScript(text: string | null | undefined): 'latin' | 'cjk' | null {
  if (!text) return null;
  if (CJK_TEXT.test(text)) return 'cjk';
  return LATIN_LETTER.test(text) ? 'latin' : null;
}
