// The dual-pane reader: one page of one source, its scan (or its electronic original) beside its
// transcript, with page turning, zoom, pan, rotation, crop OCR written into the transcript, and
// cached or fresh translations of the page's blocks.
import { BookOpen, LoaderCircle, X } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type WheelEvent as ReactWheelEvent } from 'react';
import { emit, EVENT_DATA_MUTATED } from '../../core/eventBus';
import { isTypingTarget, overlayOpen, releaseFocus } from '../../core/focusGuards';
import { copyText } from '../../core/markdown';
import type { BBox, PendingItem } from '../../core/pageTypes';
import {
  errorString,
  getDocAcademicCitation,
  hasCommand,
  ocrCroppedPageRegion,
  openDocInSystemApp,
  resolveSourceFilePath,
  revealInFileManager,
  updatePageVerbatimBlock,
  updatePendingVerification,
  type CitationRecord,
} from '../../core/readerCommands';
import {
  clampSplit,
  fallbackBlocks,
  isNativePage,
  mediaPageKind,
  isVerticalPage,
  keyTurnFrom,
  readPaneMode,
  readSplitPct,
  stepZoom,
  turnTargets,
  verbatimText,
  writePaneMode,
  writeSplitPct,
  type PaneMode,
} from '../../core/readerRules';
import type { PublicSettings } from '../../core/settingsTypes';
import type { CaseSummary } from '../../frame/types';
import { useAnchoredZoom } from '../../hooks/useAnchoredZoom';
import { useLang } from '../../hooks/useLang';
import { CropOcrCard, type CropOcrState } from './CropOcrCard';
import { ReaderHeader } from './ReaderHeader';
import { ReaderToolbar } from './ReaderToolbar';
import { ScanPane, type CropRect } from './ScanPane';
import { TranscriptPanel } from './TranscriptPanel';
import { ErrorText } from '../../components/ErrorText';
import { usePageMarks } from './usePageMarks';
import type { EvidenceMarks } from '../../core/eventBus';
import { useReaderPage } from './useReaderPage';
import { PAGE_TRANSLATION, useReaderTranslation } from './useReaderTranslation';
import { QuoteCitePane } from './QuoteCiteToolbar';

const NativeOriginalViewer = lazy(() => import('../original/NativeOriginalViewer').then((m) => ({ default: m.NativeOriginalViewer })));
const MediaOriginalView = lazy(() => import('../original/MediaOriginalView').then((m) => ({ default: m.MediaOriginalView })));

export interface ReaderViewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  settings: PublicSettings | null;
  docId: string | null;
  pageNo: number;
  highlightTerm: string | null;
  /** What the search hit that opened the page matched in its block. */
  highlightMarks?: EvidenceMarks | null;
  focusBbox: BBox | null;
  onChangePage: (page: number) => void;
  onClearHighlight: () => void;
  onOpenComputeSettings: () => void;
  /** Whether a chat drawer exists to explain formulas. */
  chatAvailable?: boolean;
}

const NO_OCR: CropOcrState = { running: false, text: '', engine: null, confidence: 0, error: null };
const REGION_OCR = hasCommand('ocr_cropped_page_region');

export default function ReaderView(props: ReaderViewProps) {
  const { caseId, docId, pageNo, settings } = props;
  const { tr } = useLang();
  const { page, loading, error, image, imageLoading, replacePage } = useReaderPage(caseId, docId, pageNo);
  const pageMarks = usePageMarks(caseId, docId, page?.seq_page_num ?? null, props.highlightTerm, props.highlightMarks ?? null);
  // The native viewer shows the original, not the blocks: it marks every stored text matched on the page.
  const pageMarkTexts = useMemo(() => [...new Set([...pageMarks.values()].flat())], [pageMarks]);
  const rootRef = useRef<HTMLDivElement>(null);
  const panesRef = useRef<HTMLDivElement>(null);

  const [paneMode, setPaneModeState] = useState<PaneMode>(readPaneMode);
  const [split, setSplit] = useState(readSplitPct);
  const [dragging, setDragging] = useState(false);
  const [rotation, setRotation] = useState(0);
  const [paneEl, setPaneEl] = useState<HTMLElement | null>(null);
  const [cropMode, setCropMode] = useState(false);
  const [selection, setSelection] = useState<CropRect | null>(null);
  const [ocr, setOcr] = useState<CropOcrState>(NO_OCR);
  const [copied, setCopied] = useState(false);
  const [writing, setWriting] = useState(false);
  const [rightToLeft, setRightToLeft] = useState(false);
  const [verticalSeen, setVerticalSeen] = useState(false);
  const [citation, setCitation] = useState<CitationRecord | null>(null);
  const [outlineOpen, setOutlineOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [mutatingId, setMutatingId] = useState<string | null>(null);
  const [pendingError, setPendingError] = useState<string | null>(null);

  const translation = useReaderTranslation(caseId, docId, page, props.activeCase, settings);
  const native = page ? isNativePage(page) : false;
  const zoomKey = `${native ? 'native' : 'scan'}:${paneMode}`;
  const { zoom, setZoom, reset: resetZoom, applyZoomAt } = useAnchoredZoom(paneEl, 0.5, 5, zoomKey);

  // ---- resets ----

  const clearCrop = useCallback(() => {
    setCropMode(false);
    setSelection(null);
    setOcr(NO_OCR);
  }, []);

  const resetView = useCallback(() => {
    resetZoom();
    setRotation(0);
    paneEl?.scrollTo?.({ left: 0, top: 0 });
  }, [resetZoom, paneEl]);

  const resetViewRef = useRef(resetView);
  resetViewRef.current = resetView;
  useEffect(() => {
    clearCrop();
    setNotice(null);
    setPendingError(null);
    resetViewRef.current();
  }, [caseId, docId, pageNo, clearCrop]);

  useEffect(() => {
    setRightToLeft(false);
    setVerticalSeen(false);
  }, [caseId, docId]);

  useEffect(() => {
    setOutlineOpen(false);
    setCitation(null);
    if (!docId) return;
    let current = true;
    void getDocAcademicCitation(docId).then((record) => {
      if (current) setCitation(record);
    });
    return () => {
      current = false;
    };
  }, [docId]);

  const vertical = page ? isVerticalPage(page) : false;
  useEffect(() => {
    if (vertical) setVerticalSeen(true);
  }, [vertical, page?.page_id]);

  // ---- navigation ----

  const numbers = useMemo(() => page?.page_numbers_in_doc ?? [], [page]);
  const shown = page?.seq_page_num ?? pageNo;
  const targets = turnTargets(numbers, shown, rightToLeft);
  const leftTitle = rightToLeft ? tr('下一页（右翻 ←）', 'Next page (right-to-left ←)', '次のページ（右開き ←）') : tr('上一页 (←)', 'Previous page (←)', '前のページ (←)');
  const rightTitle = rightToLeft ? tr('上一页（右翻 →）', 'Previous page (right-to-left →)', '前のページ（右開き →）') : tr('下一页 (→)', 'Next page (→)', '次のページ (→)');
  const goTo = props.onChangePage;

  // Key presses queue: each turns on from the page the previous press asked for, even while
  // that page is still loading.
  const keyState = useRef({ numbers, shown, rightToLeft });
  keyState.current = { numbers, shown, rightToLeft };
  const requestedRef = useRef<number | null>(pageNo);
  useEffect(() => {
    requestedRef.current = pageNo;
  }, [pageNo, docId]);
  useEffect(() => {
    if (!caseId || !docId) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      if (overlayOpen() || isTypingTarget(event.target instanceof Element ? event.target : null)) return;
      const focused = document.activeElement as HTMLElement | null;
      if (focused?.tagName === 'SELECT') focused.blur();
      event.stopPropagation();
      event.preventDefault();
      const { numbers: list, shown: onScreen, rightToLeft: rtl } = keyState.current;
      const from = turnTargets(list, keyTurnFrom(list, requestedRef.current, onScreen), rtl);
      const target = event.key === 'ArrowLeft' ? from.left : from.right;
      if (target === null) return;
      requestedRef.current = target;
      goTo(target);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [caseId, docId, goTo]);

  // ---- panes ----

  const setPaneMode = (mode: PaneMode) => {
    setPaneModeState(mode);
    writePaneMode(mode);
  };

  useEffect(() => {
    writeSplitPct(split);
  }, [split]);

  const onDividerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragging(true);
    const move = (e: PointerEvent) => {
      const box = panesRef.current?.getBoundingClientRect();
      if (box && box.width > 0) setSplit(clampSplit(((e.clientX - box.left) / box.width) * 100));
    };
    const up = () => {
      setDragging(false);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const onFocusRelease = (event: ReactMouseEvent | ReactWheelEvent) => {
    const target = event.target as HTMLElement;
    if (event.type === 'mousedown' && (target.closest('input, textarea, select') || target.isContentEditable)) return;
    releaseFocus(rootRef.current);
  };

  // ---- crop OCR and writing into the transcript ----

  const onSelectionEnd = async (rect: CropRect) => {
    if (!caseId || !page) return;
    setOcr({ ...NO_OCR, running: true });
    try {
      const result = await ocrCroppedPageRegion({ case_id: caseId, page_id: page.page_id, norm_rect: [rect.x1, rect.y1, rect.x2, rect.y2], rotation_deg: rotation });
      const text = result.text ?? '';
      setOcr({
        running: false,
        text,
        engine: result.engine || null,
        confidence: result.mean_confidence || 0,
        error: result.error || (text.trim() === '' ? tr('所框选区域内未检出可识别文字，请尝试重新框选包含清晰笔画的区域', 'No text was recognised in the selection; try a box around clear strokes', '選択範囲に文字が見つかりません。はっきりした文字を囲み直してください') : null),
      });
    } catch (reason) {
      setOcr({ ...NO_OCR, error: errorString(reason) });
    }
  };

  const writeVerbatim = async (mode: 'append' | 'replace') => {
    const text = ocr.text.trim();
    if (!caseId || !page || !text || writing) return;
    setWriting(true);
    try {
      // A replacement is made over the text this tab shows; an append loses nothing.
      const updated = await updatePageVerbatimBlock(caseId, page.page_id, mode, text, mode === 'replace' ? verbatimText(page) : null);
      replacePage(updated);
      clearCrop();
      emit(EVENT_DATA_MUTATED, { caseId });
    } catch (reason) {
      setOcr((prev) => ({ ...prev, error: errorString(reason) }));
    } finally {
      setWriting(false);
    }
  };

  // ---- verification items of the page ----

  const updatePending = async (item: PendingItem, status: 'confirmed' | 'ignored') => {
    if (!caseId || !page || mutatingId) return;
    setMutatingId(item.id);
    setPendingError(null);
    try {
      const updated = await updatePendingVerification(item.id, status, item.lawyer_note ?? null);
      replacePage({ ...page, pending_verifications: page.pending_verifications.map((p) => (p.id === updated.id ? updated : p)) });
      emit(EVENT_DATA_MUTATED, { caseId });
    } catch (reason) {
      setPendingError(errorString(reason));
    } finally {
      setMutatingId(null);
    }
  };

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1800);
    return () => clearTimeout(timer);
  }, [copied]);

  // ---- the original on disk ----

  const openOriginal = () => {
    if (!caseId || !docId) return;
    setNotice(null);
    openDocInSystemApp(caseId, docId).catch((reason: unknown) => setNotice(errorString(reason)));
  };

  const revealOriginal = async () => {
    setNotice(null);
    const stored = (page?.source_file_rel_path ?? '').trim();
    try {
      // A file imported in place is recorded by its absolute path; the core checks it exists.
      const path = stored.startsWith('/') ? stored : await resolveSourceFilePath(stored);
      await revealInFileManager(path);
    } catch (reason) {
      setNotice(errorString(reason));
    }
  };

  // ---- drawing ----

  if (!caseId || !docId) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center" data-testid="reader-empty">
        <BookOpen className="h-8 w-8 text-slate-400" aria-hidden />
        <p className="text-sm font-medium text-slate-700">{tr('请在左侧文献树选择一篇论文、专著或课程讲义', 'Select a paper, monograph, or lecture note from the library tree', '左の文献ツリーから論文・専門書・講義ノートを選んでください')}</p>
        <p className="max-w-md text-xs text-slate-600">
          {tr(
            '支持双栏论文左图右文对照、纯离线 KaTeX 公式渲染与一键复制 LaTeX、原书印制页码锚定及章节树速跳',
            'Scan and transcript side by side, offline KaTeX formulas with one-click LaTeX copy, printed page anchors and a chapter tree',
            '原本と本文の二画面対照、オフライン KaTeX 数式表示と LaTeX コピー、原本の印刷頁番号と章立てジャンプ',
          )}
        </p>
      </div>
    );
  }

  const media = page ? mediaPageKind(page) : null;
  const imagePane = media && page && caseId && docId ? (
    <Suspense fallback={<LoaderCircle className="m-6 h-4 w-4 animate-spin text-slate-500" aria-hidden />}>
      <MediaOriginalView caseId={caseId} docId={docId} fileName={page.source_file_name} video={media === 'video'} />
    </Suspense>
  ) : native ? (
    <div
      ref={setPaneEl}
      className="h-full overflow-auto bg-white"
      onDoubleClick={(event) => {
        if ((event.target as HTMLElement).closest('button, input')) return;
        applyZoomAt(zoom > 1.15 ? 1 : 1.45, event.clientX, event.clientY);
      }}
      data-testid="native-pane"
    >
      {page && (
        <Suspense fallback={<LoaderCircle className="m-6 h-4 w-4 animate-spin text-slate-500" aria-hidden />}>
          <NativeOriginalViewer
            caseId={caseId}
            docId={docId}
            pageNo={page.seq_page_num}
            totalPages={page.total_doc_pages}
            printedPageLabel={page.printed_page_label}
            zoom={zoom}
            markTexts={pageMarkTexts}
            fallbackMarkdownBlocks={fallbackBlocks(page.blocks)}
          />
        </Suspense>
      )}
    </div>
  ) : page ? (
    <div className="relative h-full">
      {cropMode && (
        <div className="absolute top-2 right-2 left-2 z-30 flex items-center gap-2 rounded-lg border border-indigo-200 bg-indigo-50 px-3 py-1.5 text-[11.5px] text-indigo-900 shadow">
          <span className="min-w-0 flex-1">{tr('请在原图上按住鼠标左键拖拽框选需要识别的区域（松手即调用本机离线 OCR）', 'Drag a box on the scan around the text to recognise (releasing runs local offline OCR)', '原本上でドラッグして認識する範囲を囲んでください（離すとローカル OCR を実行）')}</span>
          <button type="button" onClick={clearCrop} aria-label={tr('退出框选', 'Leave crop mode', '範囲選択を終了')} className="rounded p-0.5 hover:bg-indigo-100">
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        </div>
      )}
      <ScanPane
        page={page}
        image={image}
        imageLoading={imageLoading}
        zoom={zoom}
        rotation={rotation}
        vertical={vertical}
        focusBbox={props.focusBbox}
        prevPage={targets.prev}
        nextPage={targets.next}
        leftTarget={targets.left}
        rightTarget={targets.right}
        leftTitle={leftTitle}
        rightTitle={rightTitle}
        flipEnabled={!native && !cropMode && !imageLoading}
        flipKey={`${caseId}:${docId}:${page.seq_page_num}:${paneMode}:${native}`}
        cropMode={cropMode}
        selection={selection}
        onScroller={setPaneEl}
        onGoToPage={goTo}
        onToggleZoom={(x, y) => applyZoomAt(zoom > 1.2 ? 1 : 2, x, y)}
        onSelection={(rect) => {
          setSelection(rect);
          setOcr(NO_OCR);
        }}
        onSelectionEnd={(rect) => void onSelectionEnd(rect)}
      />
      {(ocr.running || ocr.text !== '' || ocr.error) && (
        <CropOcrCard
          ocr={ocr}
          advancedMode={Boolean(settings?.advanced_mode)}
          copied={copied}
          writing={writing}
          onText={(text) => setOcr((prev) => ({ ...prev, text }))}
          onClose={() => {
            setSelection(null);
            setOcr(NO_OCR);
          }}
          onCopy={() => void copyText(ocr.text).then(setCopied)}
          onWrite={(mode) => void writeVerbatim(mode)}
        />
      )}
    </div>
  ) : null;

  const transcript = (
    <QuoteCitePane caseId={caseId} docId={docId} pageNo={pageNo} projectStyle={props.activeCase?.citation_style}>
      <TranscriptPanel
        detail={page}
        targetLang={translation.targetLang}
        translating={translation.translating}
        transComplete={translation.complete}
        transDisplayMode={translation.displayMode}
        transModel={translation.model}
        advancedMode={Boolean(settings?.advanced_mode)}
        transError={translation.error}
        transMap={translation.transMap}
        highlightTerm={props.highlightTerm}
        marks={pageMarks}
        canTranslate={PAGE_TRANSLATION}
        showFormulaExplain={Boolean(props.chatAvailable)}
        onSelectTargetLang={translation.selectTarget}
        onRunTranslation={translation.runTranslation}
        onChangeTransDisplayMode={translation.chooseDisplayMode}
        onOpenComputeSettings={props.onOpenComputeSettings}
        onClearHighlight={props.onClearHighlight}
        mutatingId={mutatingId}
        pendingError={pendingError}
        onQuickPendingUpdate={(item, status) => void updatePending(item, status)}
      />
    </QuoteCitePane>
  );

  let panes;
  if (error) {
    panes = (
      <div className="flex h-full items-center justify-center p-6 text-sm text-rose-700" role="alert" data-testid="reader-error">
        <ErrorText text={`${tr('加载页面失败：', 'Failed to load page: ', 'ページの読み込みに失敗：')}${error}`} className="max-w-[560px]" />
      </div>
    );
  } else if (loading && !page) {
    panes = (
      <div className="flex h-full items-center justify-center gap-2 text-xs text-slate-600" data-testid="reader-loading">
        <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
        {tr('读取原件与结构化切片…', 'Reading the original and its text blocks…', '原本と構造化テキストを読み込み中…')}
      </div>
    );
  } else if (paneMode === 'image') {
    panes = imagePane;
  } else if (paneMode === 'text') {
    panes = transcript;
  } else {
    panes = (
      <div ref={panesRef} className={`flex h-full min-h-0 ${dragging ? 'cursor-col-resize select-none' : ''}`}>
        <div className="h-full min-w-0" style={{ width: `${split}%` }}>
          {imagePane}
        </div>
        <div
          role="separator"
          aria-orientation="vertical"
          aria-valuenow={Math.round(split)}
          title={tr('拖拽调整原图与转录窗口宽度比例（双击恢复 50/50）', 'Drag to resize scan and transcript (double-click for 50/50)', 'ドラッグで原本と本文の幅を調整（ダブルクリックで 50/50）')}
          onPointerDown={onDividerDown}
          onDoubleClick={() => setSplit(50)}
          className="w-1.5 shrink-0 cursor-col-resize bg-slate-100 hover:bg-slate-200"
          data-testid="pane-divider"
        />
        <div className="h-full min-w-0 flex-1">{transcript}</div>
      </div>
    );
  }

  return (
    <div ref={rootRef} className="flex h-full min-h-0 flex-col" onMouseDown={onFocusRelease} onWheel={onFocusRelease} data-testid="reader" data-native={native || undefined}>
      <ReaderHeader
        page={page}
        requestedPage={pageNo}
        leftTarget={targets.left}
        rightTarget={targets.right}
        leftTitle={leftTitle}
        rightTitle={rightTitle}
        rightToLeft={rightToLeft}
        showDirectionSwitch={verticalSeen || rightToLeft}
        citation={citation}
        outlineOpen={outlineOpen}
        onOutlineOpen={setOutlineOpen}
        onGoToPage={goTo}
        onToggleDirection={() => setRightToLeft((v) => !v)}
      />
      <ReaderToolbar
        paneMode={paneMode}
        native={native}
        zoom={zoom}
        hasImage={Boolean(image)}
        cropAvailable={REGION_OCR}
        cropMode={cropMode}
        canOpenOriginal={Boolean(page)}
        onPaneMode={setPaneMode}
        onZoomOut={() => setZoom((z) => stepZoom(z, -0.25))}
        onZoomIn={() => setZoom((z) => stepZoom(z, 0.25))}
        onResetView={resetView}
        onRotate={() => setRotation((r) => (r + 90) % 360)}
        onToggleCrop={() => (cropMode ? clearCrop() : setCropMode(true))}
        onOpenOriginal={openOriginal}
        onRevealOriginal={() => void revealOriginal()}
      />
      {notice && (
        <div className="flex items-start gap-2 border-b border-amber-200 bg-amber-50 px-3 py-1.5 text-xs text-amber-900" role="alert" data-testid="reader-notice">
          <span className="min-w-0 flex-1 break-words">{notice}</span>
          <button type="button" onClick={() => setNotice(null)} aria-label={tr('关闭', 'Close', '閉じる')} className="rounded p-0.5 hover:bg-amber-100">
            <X className="h-3 w-3" aria-hidden />
          </button>
        </div>
      )}
      <div className="min-h-0 flex-1">{panes}</div>
    </div>
  );
}
