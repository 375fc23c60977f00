// The language context: the current language, the text picker, the brand title and the label
// functions, for every view. Outside the provider it answers a stand-alone value.
import { createContext, useContext } from 'react';
import { applyLang } from '../core/applyLang';
import { brandTitle, EDITION } from '../core/edition';
import { currentLang, LANGUAGES, makeTr, normalizeLang, type Lang, type LangRecord, type Tr } from '../core/lang';
import {
  clientSideLabel,
  docTypeLabel,
  pendingCategoryLabel,
  redactionCategoryLabel,
  sectionTitle,
  securityLevelLabel,
  timelineEventTypeLabel,
  type SecurityLevelLabel,
} from '../core/vocab';

export interface LangContextValue {
  lang: Lang;
  brandTitle: string;
  languages: readonly LangRecord[];
  setLang: (value: string) => void;
  cycleLang: () => void;
  tr: Tr;
  docTypeLabel: (key: unknown) => string;
  sectionTitle: (key: unknown) => string;
  securityLevelLabel: (key: unknown) => SecurityLevelLabel;
  clientSideLabel: (key: unknown) => string;
  timelineEventTypeLabel: (key: unknown) => string;
  pendingCategoryLabel: (key: unknown) => string;
  redactionCategoryLabel: (key: unknown) => string;
}

export function langContextValue(lang: Lang, setLang: (value: string) => void, cycleLang: () => void): LangContextValue {
  return {
    lang,
    brandTitle: brandTitle(EDITION, lang),
    languages: LANGUAGES,
    setLang,
    cycleLang,
    tr: makeTr(lang),
    docTypeLabel: (key) => docTypeLabel(key, lang),
    sectionTitle: (key) => sectionTitle(key, lang),
    securityLevelLabel: (key) => securityLevelLabel(key, lang),
    clientSideLabel: (key) => clientSideLabel(key, lang),
    timelineEventTypeLabel: (key) => timelineEventTypeLabel(key, lang),
    pendingCategoryLabel: (key) => pendingCategoryLabel(key, lang),
    redactionCategoryLabel: (key) => redactionCategoryLabel(key, lang),
  };
}

export const LangContext = createContext<LangContextValue | null>(null);

export function useLang(): LangContextValue {
  const value = useContext(LangContext);
  if (value) return value;
  // Without a provider: only applies a language; nothing is stored, sent or re-rendered.
  return langContextValue(currentLang(), (next) => applyLang(normalizeLang(next)), () => {});
}
