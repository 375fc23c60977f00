import { afterEach, describe, expect, it, vi } from 'vitest';
import { brandTitle } from './edition';
import { countEn, normalizeLang, readStoredLang, textScript, toLang } from './lang';

function stubStorage(values: Record<string, string>, throws = false) {
  vi.stubGlobal('localStorage', {
    getItem: (key: string) => {
      if (throws) throw new Error('denied');
      return Object.hasOwn(values, key) ? values[key] : null;
    },
    setItem: () => {},
  });
}

afterEach(() => vi.unstubAllGlobals());

describe('normalizing a language', () => {
  const cases: [unknown, string][] = [
    ['en', 'en'],
    ['EN', 'en'],
    [' en-US ', 'en'],
    ['ja', 'ja'],
    ['jp', 'ja'],
    ['ja-JP', 'ja'],
    ['JA', 'ja'],
    ['zh', 'zh'],
    ['zh-CN', 'zh'],
    ['fr', 'zh'],
    ['', 'zh'],
    ['english', 'zh'],
    [null, 'zh'],
    [undefined, 'zh'],
    [3, 'zh'],
  ];
  it.each(cases)('%j gives %s', (input, want) => {
    expect(normalizeLang(input)).toBe(want);
  });

  it('takes stored values only when exactly an id', () => {
    expect(toLang('en')).toBe('en');
    expect(toLang('EN')).toBe('zh');
    expect(toLang('ja-JP')).toBe('zh');
  });
});

describe('reading the stored language', () => {
  const cases: [Record<string, string>, string][] = [
    [{ pm_ui_lang_v1: 'en' }, 'en'],
    [{ pm_ui_lang_v1: 'ja' }, 'ja'],
    [{ pm_ui_lang_v1: 'EN' }, 'zh'],
    [{ pm_ui_lang_v1: 'fr' }, 'zh'],
    [{}, 'zh'],
  ];
  it.each(cases)('%j reads as %s', (stored, want) => {
    stubStorage(stored);
    expect(readStoredLang()).toBe(want);
  });

  it('falls back to zh when storage cannot be read', () => {
    stubStorage({ pm_ui_lang_v1: 'en' }, true);
    expect(readStoredLang()).toBe('zh');
  });
});

describe('brand title', () => {
  it('is the English name in English and the bilingual one otherwise', () => {
    expect(brandTitle('vantrel', 'en')).toBe('vANTREL');
    expect(brandTitle('vantrel', 'zh')).toBe('vANTREL / Tamsard');
    expect(brandTitle('vantrel', 'ja')).toBe('vANTREL / Tamsard');
  });
});

describe('countEn', () => {
  it.each([
    [0, 'rule', undefined, '0 rules'],
    [1, 'rule', undefined, '1 rule'],
    [2, 'read-only tool call', undefined, '2 read-only tool calls'],
    [1, 'entry', 'entries', '1 entry'],
    [3, 'entry', 'entries', '3 entries'],
  ])('%i %s', (n, one, many, want) => {
    expect(countEn(n, one, many)).toBe(want);
  });
});

describe('textScript', () => {
  it.each([
    ['He said “quantum” — twice.', 'latin'],
    ['Über “Ströme”', 'latin'],
    ['量子比特在“横向场”中翻转', 'cjk'],
    ['縦書きの本文', 'cjk'],
    ['A mix: 横向场', 'cjk'],
    ['1234 — 56', null],
    ['', null],
    [null, null],
  ])('%j → %s', (text, want) => {
    expect(textScript(text)).toBe(want);
  });
});
