import { useCallback, useEffect, useRef, useState } from 'react';
import { useRoutedReadiness } from '../../hooks/useRoutedReadiness';
import type { PageDetail, PageTranslationResult } from '../../core/pageTypes';
import { errorString, getPageTranslations, hasCommand, translateDocumentPage } from '../../core/readerCommands';
import { readTransDisplayMode, writeTransDisplayMode, type TransDisplayMode } from '../../core/readerRules';
import type { PublicSettings } from '../../core/settingsTypes';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import type { TargetLang } from './TranslationToolbar';

/** Whether this build can translate a page (else only cached translations are shown). */
export const PAGE_TRANSLATION = hasCommand('translate_document_page');

export interface ReaderTranslation {
  targetLang: TargetLang;
  transMap: Record<string, string>;
  complete: boolean;
  model: string | null;
  translating: boolean;
  error: string | null;
  displayMode: TransDisplayMode;
  selectTarget: (target: TargetLang) => void;
  runTranslation: (target: TargetLang, force: boolean) => void;
  chooseDisplayMode: (mode: TransDisplayMode) => void;
}

function mapOf(result: PageTranslationResult): Record<string, string> {
  const map: Record<string, string> = {};
  for (const item of result.items) map[item.block_id] = item.translated_markdown;
  return map;
}

/** The reader's translation state: cached translations of the shown page, and fresh ones on demand. */
export function useReaderTranslation(caseId: string | null, docId: string | null, page: PageDetail | null, activeCase: CaseSummary | null, settings: PublicSettings | null): ReaderTranslation {
  const { tr, lang } = useLang();
  const [targetLang, setTargetLang] = useState<TargetLang>('orig');
  const [transMap, setTransMap] = useState<Record<string, string>>({});
  const [complete, setComplete] = useState(false);
  const [model, setModel] = useState<string | null>(null);
  const [translating, setTranslating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [displayMode, setDisplayMode] = useState<TransDisplayMode>(readTransDisplayMode);
  const targetRef = useRef(targetLang);
  targetRef.current = targetLang;
  const pageId = page?.page_id ?? null;
  const readiness = useRoutedReadiness(activeCase, settings, 'llm', lang);

  // A new project or document starts from the original text.
  useEffect(() => {
    setTargetLang('orig');
    setTransMap({});
    setComplete(false);
    setError(null);
  }, [caseId, docId]);

  const readCache = useCallback(
    async (target: TargetLang): Promise<boolean> => {
      if (!caseId || !pageId || target === 'orig') return false;
      try {
        const cached = await getPageTranslations(caseId, pageId, target);
        setTransMap(mapOf(cached));
        setComplete(cached.complete);
        setModel(cached.model_used);
        return cached.complete;
      } catch {
        setTransMap({});
        setComplete(false);
        return false;
      }
    },
    [caseId, pageId],
  );

  // Another page: its cache for the chosen language; no translation starts by itself.
  useEffect(() => {
    if (targetRef.current === 'orig') setTransMap({});
    else void readCache(targetRef.current);
  }, [readCache]);

  const runTranslation = useCallback(
    async (target: TargetLang, force: boolean) => {
      if (!PAGE_TRANSLATION || !caseId || !docId || !page || target === 'orig') return;
      if (force) {
        if (!readiness.ready) {
          setError(readiness.reason ?? tr('尚未配置可用对话/翻译模型', 'No chat or translation model is set up yet', '利用できる対話・翻訳モデルが未設定です'));
          return;
        }
      }
      setTranslating(true);
      setError(null);
      try {
        const result = await translateDocumentPage({ case_id: caseId, doc_id: docId, page_no: page.seq_page_num, target_lang: target, force });
        setTransMap(mapOf(result));
        setComplete(result.complete);
        setModel(result.model_used);
      } catch (reason) {
        setError(errorString(reason));
      } finally {
        setTranslating(false);
      }
    },
    [caseId, docId, page, readiness, tr],
  );

  const selectTarget = useCallback(
    (target: TargetLang) => {
      setTargetLang(target);
      targetRef.current = target;
      setError(null);
      if (target === 'orig') {
        setTransMap({});
        setComplete(false);
        return;
      }
      void readCache(target).then((done) => {
        if (!done) void runTranslation(target, false);
      });
    },
    [readCache, runTranslation],
  );

  const chooseDisplayMode = useCallback((mode: TransDisplayMode) => {
    setDisplayMode(mode);
    writeTransDisplayMode(mode);
  }, []);

  return {
    targetLang,
    transMap,
    complete,
    model,
    translating,
    error,
    displayMode,
    selectTarget,
    runTranslation: (target, force) => void runTranslation(target, force),
    chooseDisplayMode,
  };
}
