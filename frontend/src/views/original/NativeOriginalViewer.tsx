// An electronic original as its own application would show it: a Word file page by page, a
// workbook as a grid, a text file as Markdown or numbered lines. Payloads of the last eight
// documents stay in memory, so turning pages does not read the file again.
import { LoaderCircle } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ErrorText } from '../../components/ErrorText';
import { Markdown } from '../../components/Markdown';
import { clamp, nativePayloadCache, payloadKey } from '../../core/nativeOriginal';
import type { NativeOriginalPayload, PageBlock } from '../../core/pageTypes';
import { storedLabelWords } from '../../core/storedLabels';
import { errorString, openDocInSystemApp, readDocNativeOriginal } from '../../core/readerCommands';
import { useLang } from '../../hooks/useLang';
import { SheetGridView } from './SheetGridView';
import { TextOriginalView } from './TextOriginalView';
import { WordOriginalView } from './WordOriginalView';
import './original.css';

export interface NativeOriginalViewerProps {
  caseId: string;
  docId: string;
  pageNo: number;
  totalPages?: number;
  printedPageLabel?: string | null;
  zoom?: number;
  /** The stored texts a search matched on the shown page. */
  markTexts?: readonly string[];
  fallbackMarkdownBlocks?: readonly PageBlock[];
}

const NO_MARKS: readonly string[] = [];

export function NativeOriginalViewer({ caseId, docId, pageNo, totalPages = 1, printedPageLabel = null, zoom = 1, markTexts = NO_MARKS, fallbackMarkdownBlocks = [] }: NativeOriginalViewerProps) {
  const { tr } = useLang();
  const [payload, setPayload] = useState<NativeOriginalPayload | null>(() => nativePayloadCache.get(payloadKey(caseId, docId)) ?? null);
  // Loading from the first paint: before the read starts there is neither a payload nor a failure.
  const [loading, setLoading] = useState(() => !nativePayloadCache.get(payloadKey(caseId, docId)));
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const key = payloadKey(caseId, docId);
    const cached = nativePayloadCache.get(key);
    if (cached) {
      setPayload(cached);
      setError(null);
      setLoading(false);
      return;
    }
    let current = true;
    // Another document's original is not shown while this one's is read.
    setPayload(null);
    setError(null);
    setLoading(true);
    readDocNativeOriginal(caseId, docId)
      .then((answer) => {
        if (!current) return;
        nativePayloadCache.set(key, answer);
        setPayload(answer);
      })
      .catch((reason: unknown) => {
        if (current) setError(errorString(reason));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [caseId, docId]);

  const openExternally = () => {
    openDocInSystemApp(caseId, docId).catch(() => {});
  };

  if (loading && !payload) {
    return (
      <div className="flex h-full items-center justify-center gap-2 text-xs text-slate-600" data-testid="native-loading">
        <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
        {tr('正在加载原生电子原件…', 'Loading native original…', 'ネイティブ原本を読み込み中…')}
      </div>
    );
  }

  if (!payload || error) {
    // The failure stays on screen, above the stored text shown in the original's place.
    const failure = (
      <div role="alert" className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-left text-xs text-rose-800" data-testid="native-error">
        <ErrorText text={error ?? tr('无法读取电子原件', 'Unable to read native file', '電子原本を読み込めません')} />
      </div>
    );
    if (fallbackMarkdownBlocks.length > 0) {
      const fontSize = Math.round(13.5 * clamp(zoom, 0.75, 1.8));
      return (
        <div className="h-full overflow-auto bg-slate-50 p-4" data-testid="native-fallback">
          {error && <div className="mx-auto mb-3 max-w-[820px]">{failure}</div>}
          <div className="mx-auto max-w-[820px] space-y-3 rounded-lg border border-slate-200 bg-white px-6 py-5 shadow-sm" style={{ fontSize }}>
            {fallbackMarkdownBlocks.map((block) => (
              <Markdown key={block.block_id} text={storedLabelWords(block.content_markdown || block.content_text, tr)} className="pm-prose pm-markdown" />
            ))}
          </div>
        </div>
      );
    }
    return <div className="flex h-full items-center justify-center p-6">{failure}</div>;
  }

  if (payload.kind === 'docx' && payload.docx_base64) {
    return <WordOriginalView payload={payload} pageNo={pageNo} totalPages={totalPages} zoom={zoom} markTexts={markTexts} onOpen={openExternally} />;
  }
  if (payload.kind === 'spreadsheet' && payload.sheets) {
    return <SheetGridView payload={payload} pageNo={pageNo} printedPageLabel={printedPageLabel} zoom={zoom} markTexts={markTexts} onOpen={openExternally} />;
  }
  return <TextOriginalView payload={payload} pageNo={pageNo} totalPages={totalPages} zoom={zoom} markTexts={markTexts} onOpen={openExternally} />;
}
