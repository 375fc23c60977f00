import { LoaderCircle, RotateCcw } from 'lucide-react';
import type { TransDisplayMode } from '../../core/readerRules';
import { useLang } from '../../hooks/useLang';

export type TargetLang = 'orig' | 'zh' | 'ja' | 'en';

interface TranslationToolbarProps {
  targetLang: TargetLang;
  translating: boolean;
  complete: boolean;
  displayMode: TransDisplayMode;
  model: string | null;
  advancedMode: boolean;
  /** Whether this build can translate a page (else only cached translations are shown). */
  canTranslate: boolean;
  onSelectTarget: (target: TargetLang) => void;
  onRun: (force: boolean) => void;
  onDisplayMode: (mode: TransDisplayMode) => void;
}

const TARGETS: { id: TargetLang; label: [string, string, string] }[] = [
  { id: 'orig', label: ['原文', 'Original', '原文'] },
  { id: 'zh', label: ['中文', '中文', '中文'] },
  { id: 'ja', label: ['日本語', '日本語', '日本語'] },
  { id: 'en', label: ['English', 'English', 'English'] },
];

/** The translation target switch of the transcript, with display mode and (re)translate. */
export function TranslationToolbar(props: TranslationToolbarProps) {
  const { tr } = useLang();
  const { targetLang, translating, complete, displayMode, model, advancedMode, canTranslate } = props;
  const chip = (on: boolean) => `rounded px-1.5 py-0.5 text-[11px] ${on ? 'bg-[var(--pm-accent)] font-medium text-[var(--pm-accent-fg)]' : 'text-slate-700 hover:bg-slate-100'}`;
  const retitle = advancedMode && model ? `${tr('重新翻译', 'Translate again', '再翻訳')} (${model})` : tr('重新翻译本页', 'Translate this page again', 'このページを再翻訳');
  return (
    <div className="flex flex-wrap items-center gap-1.5 rounded-lg border border-slate-200 bg-white px-2 py-1.5" data-testid="translation-toolbar">
      <span className="text-[11px] font-semibold text-slate-600">{tr('译文', 'Translation', '訳文')}</span>
      <div className="flex items-center gap-0.5" role="group" aria-label={tr('译文', 'Translation', '訳文')}>
        {TARGETS.map((t) => (
          <button key={t.id} type="button" aria-pressed={targetLang === t.id} disabled={translating && targetLang === t.id} onClick={() => props.onSelectTarget(t.id)} className={chip(targetLang === t.id)} data-testid={`target-${t.id}`}>
            {tr(...t.label)}
          </button>
        ))}
      </div>
      {targetLang !== 'orig' && (
        <div className="ml-auto flex items-center gap-1">
          {translating ? (
            <span className="flex items-center gap-1 text-[11px] text-slate-600">
              <LoaderCircle className="h-3 w-3 animate-spin" aria-hidden />
              {tr('正在翻译本页…', 'Translating this page…', 'このページを翻訳中…')}
            </span>
          ) : complete ? (
            <>
              <button type="button" aria-pressed={displayMode === 'translated'} className={chip(displayMode === 'translated')} onClick={() => props.onDisplayMode('translated')} data-testid="display-translated">
                {tr('仅译文', 'Translation only', '訳文のみ')}
              </button>
              <button type="button" aria-pressed={displayMode === 'bilingual'} className={chip(displayMode === 'bilingual')} onClick={() => props.onDisplayMode('bilingual')} data-testid="display-bilingual">
                {tr('双语对照', 'Bilingual', '対訳')}
              </button>
              {canTranslate && (
                <button type="button" title={retitle} aria-label={retitle} onClick={() => props.onRun(true)} className="rounded p-1 text-slate-600 hover:bg-slate-100">
                  <RotateCcw className="h-3 w-3" aria-hidden />
                </button>
              )}
            </>
          ) : canTranslate ? (
            <button type="button" onClick={() => props.onRun(false)} className="rounded-md bg-indigo-600 px-2 py-0.5 text-[11px] font-medium">
              {tr('翻译本页', 'Translate this page', 'このページを翻訳')}
            </button>
          ) : null}
        </div>
      )}
    </div>
  );
}
