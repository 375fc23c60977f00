// The floating window that shows the page behind a citation: a scan (or the native viewer for an
// electronic original) with page turning, zoom, rotation and a strip for comparing cited pages.
import { ChevronLeft, ChevronRight, GripHorizontal, LoaderCircle, Maximize2, Minimize2, Minus, Plus, RotateCw, X } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Dialog } from '../../components/Dialog';
import { OverscrollIndicator } from '../../components/OverscrollIndicator';
import type { EvidenceRef } from '../../core/eventBus';
import { isTypingTarget, modalLayerOpen, releaseFocus } from '../../core/focusGuards';
import type { PageDetail } from '../../core/pageTypes';
import { initialPreviewRect, maximisedPreviewRect, movedPreviewRect, resizedPreviewRect, shortTitle, stepPreviewZoom, type Rect } from '../../core/previewGeometry';
import { errorString, getDocumentPage, readPageImageDataUrl } from '../../core/readerCommands';
import { isNativeViewableExt, turnTargets } from '../../core/readerRules';
import { useAnchoredZoom } from '../../hooks/useAnchoredZoom';
import { useLang } from '../../hooks/useLang';
import { useOverscrollFlip } from '../../hooks/useOverscrollFlip';
import { useScanPan } from '../../hooks/useScanPan';

const NativeOriginalViewer = lazy(() => import('../original/NativeOriginalViewer').then((m) => ({ default: m.NativeOriginalViewer })));

export interface EvidencePreviewProps {
  caseId: string;
  refs: EvidenceRef[];
  initialIndex: number;
  onClose: () => void;
}

function windowSize(): { w: number; h: number } {
  return { w: window.innerWidth, h: window.innerHeight };
}

export default function EvidencePreview({ caseId, refs, initialIndex, onClose }: EvidencePreviewProps) {
  const { tr } = useLang();
  const clampIndex = (i: number) => Math.min(Math.max(0, i), Math.max(0, refs.length - 1));
  const [active, setActive] = useState(() => clampIndex(initialIndex));
  const [docId, setDocId] = useState(refs[clampIndex(initialIndex)]?.doc_id ?? '');
  const [pageNo, setPageNo] = useState(refs[clampIndex(initialIndex)]?.page_no ?? 1);
  const [page, setPage] = useState<PageDetail | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [rotation, setRotation] = useState(0);
  const [rect, setRect] = useState<Rect>(() => initialPreviewRect(windowSize().w, windowSize().h));
  const [maximised, setMaximised] = useState(false);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [wide, setWide] = useState(() => windowSize().w >= 900);
  const panelRef = useRef<HTMLDivElement>(null);
  const { zoom, setZoom, reset: resetZoom, applyZoomAt } = useAnchoredZoom(scroller);

  const choose = useCallback(
    (index: number) => {
      const ref = refs[index];
      if (!ref) return;
      setActive(index);
      setDocId(ref.doc_id);
      setPageNo(ref.page_no);
      resetZoom();
      setRotation(0);
    },
    [refs, resetZoom],
  );

  useEffect(() => {
    choose(clampIndex(initialIndex));
    // A new request (new references or index) starts from its chosen reference.
  }, [refs, initialIndex]);

  // ---- loading ----

  useEffect(() => {
    let current = true;
    scroller?.scrollTo?.({ left: 0, top: 0 });
    setLoading(true);
    setError(null);
    getDocumentPage(caseId, docId, pageNo)
      .then(async (detail) => {
        if (!current) return;
        setPage(detail);
        if (isNativeViewableExt(detail.source_ext) || !detail.image_rel_path) {
          setImage(null);
          return;
        }
        const url = await readPageImageDataUrl(detail.image_rel_path);
        if (current) setImage(url);
      })
      .catch((reason: unknown) => {
        if (!current) return;
        setError(errorString(reason));
        setImage(null);
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
    // The scroller only scrolls back; it does not start a load.
  }, [caseId, docId, pageNo]);

  const native = page ? isNativeViewableExt(page.source_ext) : false;
  const numbers = page?.page_numbers_in_doc ?? [];
  const targets = turnTargets(numbers, page?.seq_page_num ?? pageNo, false);
  const goTo = useCallback((n: number) => setPageNo(n), []);
  const flip = useOverscrollFlip(scroller, targets.prev, targets.next, goTo, !native && !loading, `${docId}:${pageNo}`);
  const pan = useScanPan(scroller, flip, (x, y) => applyZoomAt(zoom < 1.8 ? 2.2 : 1, x, y));

  // ---- keys ----

  const keyState = useRef({ targets, setZoom, resetZoom, onClose });
  keyState.current = { targets, setZoom, resetZoom, onClose };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      if (modalLayerOpen(panelRef.current) || isTypingTarget(event.target instanceof Element ? event.target : null)) return;
      const state = keyState.current;
      let handled = true;
      if (event.key === 'Escape') state.onClose();
      else if (event.key === '+' || event.key === '=') state.setZoom((z) => stepPreviewZoom(z, 0.35));
      else if (event.key === '-') state.setZoom((z) => stepPreviewZoom(z, -0.35));
      else if (event.key === '0') state.resetZoom();
      else if (event.key === 'ArrowLeft' && state.targets.prev !== null) setPageNo(state.targets.prev);
      else if (event.key === 'ArrowRight' && state.targets.next !== null) setPageNo(state.targets.next);
      else handled = false;
      if (handled) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= 900);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // ---- moving and resizing ----

  const startMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (maximised || event.button !== 0 || (event.target as HTMLElement).closest('button')) return;
    event.preventDefault();
    const x0 = event.clientX - rect.left;
    const y0 = event.clientY - rect.top;
    const move = (e: PointerEvent) => setRect((r) => movedPreviewRect(r, e.clientX - x0, e.clientY - y0, window.innerWidth, window.innerHeight));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const startResize = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.stopPropagation();
    const x0 = event.clientX;
    const y0 = event.clientY;
    const start = rect;
    const move = (e: PointerEvent) => setRect((r) => resizedPreviewRect(r, start.width + e.clientX - x0, start.height + e.clientY - y0, window.innerWidth, window.innerHeight));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // ---- drawing ----

  const box = maximised ? maximisedPreviewRect(window.innerWidth, window.innerHeight) : rect;
  const ref = refs[active];
  const title = page?.doc_title || ref?.doc_title || docId;
  const counter = numbers.length > 0 && page ? `${numbers.indexOf(page.seq_page_num) + 1}/${numbers.length}` : `P${pageNo}`;
  const tool = 'rounded p-1 text-slate-600 hover:bg-slate-100 hover:text-slate-900 disabled:opacity-40';
  const offsetY = flip.indicator?.offsetY ?? 0;

  let content;
  if (page && native) {
    content = (
      <div ref={setScroller} className="h-full overflow-auto bg-white">
        <Suspense fallback={<LoaderCircle className="m-6 h-4 w-4 animate-spin text-slate-500" aria-hidden />}>
          <NativeOriginalViewer caseId={caseId} docId={docId} pageNo={page.seq_page_num} totalPages={page.total_doc_pages} printedPageLabel={page.printed_page_label} zoom={zoom} />
        </Suspense>
      </div>
    );
  } else {
    content = (
      <div className="relative h-full">
        <div
          ref={setScroller}
          className={`pm-scan-viewer h-full overflow-auto select-none ${pan.panning ? 'cursor-grabbing' : 'cursor-grab'}`}
          onPointerDown={pan.onPointerDown}
          onPointerMove={pan.onPointerMove}
          onPointerUp={pan.onPointerUp}
          onPointerLeave={pan.onPointerLeave}
          onDoubleClick={pan.onDoubleClick}
          data-testid="preview-scroller"
        >
          {loading ? (
            <p className="flex h-full items-center justify-center gap-2 text-xs text-slate-600">
              <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
              {tr('加载原件高清扫描图…', 'Loading high-res scan…', '高解像度スキャンを読み込み中…')}
            </p>
          ) : error ? (
            <p className="flex h-full items-center justify-center p-6 text-center text-xs text-rose-700" role="alert">
              {tr(`加载原件失败：${error}`, `Failed to load scan: ${error}`, `原本の読み込みに失敗：${error}`)}
            </p>
          ) : image ? (
            <div className="p-3">
              <img
                src={image}
                alt={`${title} P${page?.seq_page_num ?? pageNo}`}
                draggable={false}
                className={`pm-scan-sheet block h-auto ${zoom <= 1 ? 'mx-auto' : ''}`}
                style={{ width: `${(zoom * 100).toFixed(2)}%`, transform: `translateY(${offsetY}px) rotate(${rotation}deg)` }}
                data-testid="preview-image"
              />
            </div>
          ) : (
            <p className="flex h-full items-center justify-center text-xs text-slate-600">{tr('未找到该页扫描原图', 'Scan image not found for this page', 'このページのスキャン原本が見つかりません')}</p>
          )}
        </div>
        <OverscrollIndicator indicator={flip.indicator} />
      </div>
    );
  }

  return (
    <Dialog open onClose={onClose} label={tr(`原件预览：${title}`, `Original preview: ${title}`, `原本プレビュー：${title}`)} overlayClassName="fixed inset-0 z-[260] bg-slate-900/10" className="outline-none">
      <div
        ref={panelRef}
        tabIndex={-1}
        data-autofocus
        className="fixed flex flex-col overflow-hidden rounded-xl border shadow-2xl outline-none"
        style={{ left: box.left, top: box.top, width: box.width, height: box.height, background: 'var(--pm-surface)', borderColor: 'var(--pm-border-strong)' }}
        data-pm-preview-open="true"
        data-testid="evidence-preview"
        onWheel={() => releaseFocus(panelRef.current)}
        onMouseDown={() => releaseFocus(panelRef.current)}
      >
        <div className={`flex shrink-0 items-center gap-1.5 border-b border-slate-200 px-2 py-1.5 ${maximised ? '' : 'cursor-move'}`} onPointerDown={startMove}>
          {!maximised && <GripHorizontal className="h-3.5 w-3.5 shrink-0 text-slate-500" aria-hidden />}
          <h2 className="min-w-0 truncate text-[12.5px] font-semibold text-[var(--pm-text)]" data-testid="preview-title">
            《{title}》
          </h2>
          <span className="shrink-0 rounded bg-slate-100 px-1 text-[10.5px] text-slate-700">
            {tr('物理', 'Seq', '通し')} P{page?.seq_page_num ?? pageNo}
          </span>
          <span className="ml-auto flex shrink-0 items-center gap-0.5">
            <button type="button" className={tool} disabled={targets.prev === null} onClick={() => targets.prev !== null && setPageNo(targets.prev)} title={tr('上一页 (←)', 'Previous page (←)', '前のページ (←)')} aria-label={tr('上一页 (←)', 'Previous page (←)', '前のページ (←)')}>
              <ChevronLeft className="h-3.5 w-3.5" aria-hidden />
            </button>
            <span className="px-1 text-[11px] text-slate-700 tabular-nums" data-testid="preview-counter">
              {counter}
            </span>
            <button type="button" className={tool} disabled={targets.next === null} onClick={() => targets.next !== null && setPageNo(targets.next)} title={tr('下一页 (→)', 'Next page (→)', '次のページ (→)')} aria-label={tr('下一页 (→)', 'Next page (→)', '次のページ (→)')}>
              <ChevronRight className="h-3.5 w-3.5" aria-hidden />
            </button>
            <button type="button" className={tool} onClick={() => setZoom((z) => stepPreviewZoom(z, -0.35))} title={tr('缩小 (-)', 'Zoom out (-)', '縮小 (-)')} aria-label={tr('缩小 (-)', 'Zoom out (-)', '縮小 (-)')}>
              <Minus className="h-3.5 w-3.5" aria-hidden />
            </button>
            <button type="button" className={`${tool} w-11 text-[11px] tabular-nums`} onClick={resetZoom} title={tr('恢复 100% (0)', 'Back to 100% (0)', '100% に戻す (0)')} data-testid="preview-zoom">
              {Math.round(zoom * 100)}%
            </button>
            <button type="button" className={tool} onClick={() => setZoom((z) => stepPreviewZoom(z, 0.35))} title={tr('放大 (+)', 'Zoom in (+)', '拡大 (+)')} aria-label={tr('放大 (+)', 'Zoom in (+)', '拡大 (+)')}>
              <Plus className="h-3.5 w-3.5" aria-hidden />
            </button>
            {!native && (
              <button type="button" className={tool} onClick={() => setRotation((r) => (r + 90) % 360)} title={tr('顺时针旋转 90°', 'Rotate 90° clockwise', '時計回りに 90° 回転')} aria-label={tr('顺时针旋转 90°', 'Rotate 90° clockwise', '時計回りに 90° 回転')}>
                <RotateCw className="h-3.5 w-3.5" aria-hidden />
              </button>
            )}
            <button
              type="button"
              className={tool}
              onClick={() => setMaximised((v) => !v)}
              title={maximised ? tr('还原浮动小窗', 'Restore the floating window', 'フローティング表示に戻す') : tr('全屏放大窗口', 'Maximise the window', 'ウィンドウを最大化')}
              aria-label={maximised ? tr('还原浮动小窗', 'Restore the floating window', 'フローティング表示に戻す') : tr('全屏放大窗口', 'Maximise the window', 'ウィンドウを最大化')}
            >
              {maximised ? <Minimize2 className="h-3.5 w-3.5" aria-hidden /> : <Maximize2 className="h-3.5 w-3.5" aria-hidden />}
            </button>
            <button type="button" className={tool} onClick={onClose} title={tr('关闭浮动原件窗 (Esc)', 'Close the preview (Esc)', 'プレビューを閉じる (Esc)')} aria-label={tr('关闭浮动原件窗 (Esc)', 'Close the preview (Esc)', 'プレビューを閉じる (Esc)')} data-testid="preview-close">
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          </span>
        </div>

        {refs.length > 1 && (
          <div className="flex shrink-0 items-center gap-1 overflow-x-auto border-b border-slate-200 px-2 py-1 text-[11px]" data-testid="preview-compare">
            <span className="shrink-0 text-slate-600">{tr('对比文献：', 'Compare:', '比較：')}</span>
            {refs.map((r, i) => (
              <button key={`${r.doc_id}:${r.page_no}:${i}`} type="button" onClick={() => choose(i)} aria-pressed={i === active} className={`shrink-0 rounded-full border px-2 py-0.5 ${i === active ? 'border-indigo-600 bg-indigo-600 text-white' : 'border-slate-200 text-slate-700 hover:bg-slate-50'}`}>
                {i + 1}. {shortTitle(r.doc_title || r.doc_id)} P{r.page_no}
              </button>
            ))}
          </div>
        )}

        <div className="min-h-0 flex-1">{content}</div>

        <div className="flex shrink-0 items-center gap-2 border-t border-slate-200 px-3 py-1 text-[11px] text-slate-600">
          <span className="min-w-0 flex-1 truncate">
            {ref?.quote ? `${tr('定位摘录：', 'Quoted: ', '引用箇所：')}${ref.quote}` : tr('双击原图快速缩放 · 放大后拖拽平移 · Ctrl+滚轮无级缩放', 'Double-click to zoom · drag to pan when zoomed · Ctrl+wheel to zoom smoothly', 'ダブルクリックで拡大 · 拡大中はドラッグで移動 · Ctrl+ホイールで無段階ズーム')}
          </span>
          {wide && <span className="shrink-0">{tr('双击缩放 / 拖拽平移', 'Double-click zoom / drag pan', 'ダブルクリック拡大 / ドラッグ移動')}</span>}
        </div>
        {!maximised && (
          <div className="absolute right-0 bottom-0 h-3.5 w-3.5 cursor-nwse-resize" onPointerDown={startResize} title={tr('拖拽调整浮动窗口大小', 'Drag to resize the window', 'ドラッグでウィンドウサイズを調整')} />
        )}
      </div>
    </Dialog>
  );
}
