import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { applyLang } from '../core/applyLang';
import { client } from '../core/client';
import { setEdition } from '../core/edition';
import { normalizeLang, readStoredLang, type Lang } from '../core/lang';
import { hasStored, writeStored } from '../core/storage';
import { UI_LANG_KEY } from '../core/storageKeys';
import { LangContext, langContextValue } from '../hooks/useLang';

const NEXT: Record<Lang, Lang> = { zh: 'en', en: 'ja', ja: 'zh' };

function mirrorToSettings(lang: Lang): void {
  client.updateSettings({ payload: { ui_lang: lang } }).catch(() => {
    // The local choice stands; the core learns it on the next change.
  });
}

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [lang, setCurrent] = useState<Lang>(readStoredLang);
  const langRef = useRef(lang);
  langRef.current = lang;

  useEffect(() => {
    applyLang(lang);
  }, [lang]);

  const setLang = useCallback((value: string) => {
    const next = normalizeLang(value);
    applyLang(next);
    langRef.current = next;
    setCurrent(next);
    writeStored(UI_LANG_KEY, next);
    mirrorToSettings(next);
  }, []);

  const cycleLang = useCallback(() => setLang(NEXT[langRef.current]), [setLang]);

  // Agree with the core's setting once: a stored local choice wins, otherwise the setting seeds it.
  useEffect(() => {
    let shown = true;
    const stored = hasStored(UI_LANG_KEY);
    client
      .getSettings()
      .then((settings) => {
        if (!shown) return;
        if (settings.edition) setEdition(settings.edition);
        const wanted = normalizeLang(settings.ui_lang);
        if (!stored) {
          if (wanted !== langRef.current) {
            applyLang(wanted);
            langRef.current = wanted;
            setCurrent(wanted);
            writeStored(UI_LANG_KEY, wanted);
          }
        } else if (settings.ui_lang !== langRef.current) {
          mirrorToSettings(langRef.current);
        }
      })
      .catch(() => {
        // Without the settings the stored language stays in force.
      });
    return () => {
      shown = false;
    };
  }, []);

  const value = useMemo(() => langContextValue(lang, setLang, cycleLang), [lang, setLang, cycleLang]);
  return <LangContext.Provider value={value}>{children}</LangContext.Provider>;
}
