// The right pane of the reader: the page's transcript blocks as cards, the translation toolbar,
// the search term banner. It owns no data; the reader keeps everything that outlives a page.
import { Settings2, X } from 'lucide-react';
import { ErrorText } from '../../components/ErrorText';
import { useMemo } from 'react';
import type { PageDetail, PendingItem } from '../../core/pageTypes';
import type { TransDisplayMode } from '../../core/readerRules';
import { useLang } from '../../hooks/useLang';
import { BlockCard } from './BlockCard';
import { readerMarkdownComponents } from './readerMarkdown';
import { TranslationToolbar, type TargetLang } from './TranslationToolbar';
import { VerificationPanel } from './VerificationPanel';

export interface TranscriptPanelProps {
  detail: PageDetail | null;
  targetLang: TargetLang;
  translating: boolean;
  transComplete: boolean;
  transDisplayMode: TransDisplayMode;
  transModel: string | null;
  advancedMode: boolean;
  transError: string | null;
  transMap: Readonly<Record<string, string>>;
  highlightTerm: string | null;
  /** The stored texts the search matched on this page, by block. */
  marks: ReadonlyMap<string, readonly string[]>;
  canTranslate: boolean;
  showFormulaExplain: boolean;
  onSelectTargetLang: (target: TargetLang) => void;
  onRunTranslation: (target: TargetLang, force: boolean) => void;
  onChangeTransDisplayMode: (mode: TransDisplayMode) => void;
  onOpenComputeSettings?: () => void;
  onClearHighlight: () => void;
  mutatingId: string | null;
  pendingError: string | null;
  onQuickPendingUpdate: (item: PendingItem, status: 'confirmed' | 'ignored') => void;
}

export function TranscriptPanel(props: TranscriptPanelProps) {
  const { tr } = useLang();
  const { detail, targetLang, highlightTerm } = props;
  const markerTitle = tr('VLM 标记为无法辨认或存疑，请结合左侧原件扫描图人工复核', 'Marked illegible or doubtful by the transcriber; check it against the scan on the left', 'VLM が判読不能・要確認と判定しました。左の原本画像と照合してください');
  const { marks } = props;
  const components = useMemo(() => readerMarkdownComponents(detail, null, markerTitle, props.showFormulaExplain), [detail, markerTitle, props.showFormulaExplain]);
  // A block the search matched gets its own mapping, which marks its stored texts.
  const markedComponents = useMemo(() => {
    const out = new Map<string, ReturnType<typeof readerMarkdownComponents>>();
    for (const [blockId, texts] of marks) if (texts.length > 0) out.set(blockId, readerMarkdownComponents(detail, texts, markerTitle, props.showFormulaExplain));
    return out;
  }, [detail, marks, markerTitle, props.showFormulaExplain]);
  const blocks = detail?.blocks ?? [];

  return (
    <div className="h-full space-y-2.5 overflow-y-auto px-4 py-3" data-testid="transcript-panel">
      {blocks.length > 0 && (
        <TranslationToolbar
          targetLang={targetLang}
          translating={props.translating}
          complete={props.transComplete}
          displayMode={props.transDisplayMode}
          model={props.transModel}
          advancedMode={props.advancedMode}
          canTranslate={props.canTranslate}
          onSelectTarget={props.onSelectTargetLang}
          onRun={(force) => props.onRunTranslation(targetLang, force)}
          onDisplayMode={props.onChangeTransDisplayMode}
        />
      )}
      {props.transError && targetLang !== 'orig' && (
        <div className="flex flex-wrap items-start gap-2 rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-800" role="alert" data-testid="translation-error">
          {/* In a narrow pane the button goes under the words rather than squeezing them. */}
          <ErrorText text={props.transError} className="flex-1 basis-48" />
          {props.onOpenComputeSettings && (
            <button type="button" onClick={props.onOpenComputeSettings} className="flex shrink-0 items-center gap-1 rounded border border-rose-200 bg-white px-1.5 py-0.5 text-rose-800 hover:bg-rose-100">
              <Settings2 className="h-3 w-3" aria-hidden />
              {tr('算力设置', 'Compute settings', '計算設定')}
            </button>
          )}
        </div>
      )}
      {highlightTerm && (
        <div className="flex items-center gap-1.5 rounded-lg border border-amber-200 bg-amber-50 px-3 py-1.5 text-xs text-amber-900" data-testid="highlight-banner">
          <span className="min-w-0 flex-1 truncate">
            {tr('已高亮检索词：', 'Highlighted search term: ', 'ハイライト中の検索語：')}
            <strong>{highlightTerm}</strong>
          </span>
          <button type="button" onClick={props.onClearHighlight} title={tr('清除高亮', 'Clear highlight', 'ハイライトを解除')} aria-label={tr('清除高亮', 'Clear highlight', 'ハイライトを解除')} className="rounded p-0.5 hover:bg-amber-100">
            <X className="h-3 w-3" aria-hidden />
          </button>
        </div>
      )}
      {detail && blocks.length === 0 ? (
        <p className="py-6 text-center text-xs text-slate-600" data-testid="no-blocks">
          {tr('本页暂无结构化文本切片。', 'No structured text blocks on this page.', 'このページには構造化テキストがありません。')}
        </p>
      ) : (
        blocks.map((block) => {
          const translated = targetLang !== 'orig' ? props.transMap[block.block_id] : undefined;
          return (
            <BlockCard
              key={block.block_id}
              block={block}
              components={markedComponents.get(block.block_id) ?? components}
              matched={markedComponents.has(block.block_id)}
              translation={translated ?? null}
              bilingual={props.transDisplayMode === 'bilingual'}
              targetLang={targetLang}
            />
          );
        })
      )}
      {detail && detail.pending_verifications.length > 0 && (
        <VerificationPanel items={detail.pending_verifications} mutatingId={props.mutatingId} error={props.pendingError} onUpdate={props.onQuickPendingUpdate} />
      )}
    </div>
  );
}
