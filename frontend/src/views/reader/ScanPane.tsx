// The scan of a page: a sheet as wide as the zoom asks, panned by dragging, turned by pulling past
// its ends, with the focus box of a search hit and the crop selection for region OCR.
import { ChevronLeft, ChevronRight, LoaderCircle } from 'lucide-react';
import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { OverscrollIndicator } from '../../components/OverscrollIndicator';
import { TurnedPage } from '../../components/TurnedPage';
import type { BBox, PageDetail } from '../../core/pageTypes';
import { boxPercent } from '../../core/readerRules';
import { useLang } from '../../hooks/useLang';
import { useOverscrollFlip } from '../../hooks/useOverscrollFlip';
import { useScanPan } from '../../hooks/useScanPan';

export interface CropRect {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

interface ScanPaneProps {
  page: PageDetail;
  image: string | null;
  imageLoading: boolean;
  zoom: number;
  rotation: number;
  vertical: boolean;
  focusBbox: BBox | null;
  prevPage: number | null;
  nextPage: number | null;
  leftTarget: number | null;
  rightTarget: number | null;
  leftTitle: string;
  rightTitle: string;
  flipEnabled: boolean;
  flipKey: string;
  cropMode: boolean;
  selection: CropRect | null;
  onScroller: (el: HTMLDivElement | null) => void;
  onGoToPage: (page: number) => void;
  onToggleZoom: (clientX: number, clientY: number) => void;
  onSelection: (rect: CropRect | null) => void;
  onSelectionEnd: (rect: CropRect) => void;
}

function clamp01(v: number): number {
  return Math.min(1, Math.max(0, v));
}

export function ScanPane(props: ScanPaneProps) {
  const { tr } = useLang();
  const { page, image, imageLoading, zoom, rotation, cropMode, selection } = props;
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const sheetRef = useRef<HTMLDivElement>(null);
  const cropStartRef = useRef<{ x: number; y: number } | null>(null);

  const flip = useOverscrollFlip(scroller, props.prevPage, props.nextPage, props.onGoToPage, props.flipEnabled, props.flipKey);

  const onScrollerRef = useRef(props.onScroller);
  onScrollerRef.current = props.onScroller;
  const attach = useCallback((el: HTMLDivElement | null) => {
    setScroller(el);
    onScrollerRef.current(el);
  }, []);

  const pan = useScanPan(scroller, flip, props.onToggleZoom, !cropMode);

  const sheetPoint = (event: { clientX: number; clientY: number }) => {
    const box = sheetRef.current?.getBoundingClientRect();
    if (!box || box.width === 0 || box.height === 0) return null;
    return { x: clamp01((event.clientX - box.left) / box.width), y: clamp01((event.clientY - box.top) / box.height) };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!cropMode) {
      pan.onPointerDown(event);
      return;
    }
    if (event.button !== 0) return;
    const point = sheetPoint(event);
    if (!point) return;
    cropStartRef.current = point;
    props.onSelection({ x1: point.x, y1: point.y, x2: point.x, y2: point.y });
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!cropMode) {
      pan.onPointerMove(event);
      return;
    }
    const start = cropStartRef.current;
    const point = start && sheetPoint(event);
    if (start && point) props.onSelection({ x1: Math.min(start.x, point.x), y1: Math.min(start.y, point.y), x2: Math.max(start.x, point.x), y2: Math.max(start.y, point.y) });
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!cropMode) {
      pan.onPointerUp(event);
      return;
    }
    const start = cropStartRef.current;
    cropStartRef.current = null;
    if (start && selection && selection.x2 - selection.x1 >= 0.012 && selection.y2 - selection.y1 >= 0.012) props.onSelectionEnd(selection);
  };

  const box = props.focusBbox ? boxPercent(props.focusBbox, page.width, page.height) : null;
  const offsetY = flip.indicator?.offsetY ?? 0;
  const cursor = cropMode ? 'cursor-crosshair' : pan.panning ? 'cursor-grabbing' : 'cursor-grab';
  const multiPage = page.page_numbers_in_doc.length > 1;
  const edge = 'absolute top-1/2 z-10 -translate-y-1/2 rounded-full border border-slate-200 bg-white/90 p-1.5 text-slate-700 shadow hover:bg-white disabled:opacity-40';

  return (
    <div className="relative h-full min-h-0">
      <div
        ref={attach}
        className={`pm-scan-viewer h-full overflow-auto select-none ${cursor}`}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerLeave={pan.onPointerLeave}
        onDoubleClick={pan.onDoubleClick}
        data-testid="scan-scroller"
      >
        {imageLoading ? (
          <p className="flex h-full items-center justify-center gap-2 text-xs text-slate-600">
            <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
            {tr('渲染高清扫描原图…', 'Rendering high-res scan…', '高解像度スキャンを描画中…')}
          </p>
        ) : !image ? (
          <div className="flex h-full flex-col items-center justify-center gap-1 text-xs text-slate-600" data-testid="no-scan">
            <p>{tr('未找到本页原始扫描图', 'No scan image found for this page', 'このページの原本スキャンが見つかりません')}</p>
            <p className="font-mono text-[10.5px] text-slate-500">{page.image_rel_path || tr('（本页没有记录图像路径）', '(no image path is recorded for this page)', '（このページには画像パスが記録されていません）')}</p>
          </div>
        ) : (
          <div className="p-4">
            {/* The box is the turned page, so the scroll area reaches each of its edges. */}
            <TurnedPage
              src={image}
              alt={`${page.doc_title} P${page.seq_page_num}`}
              rotation={rotation}
              width={`${(zoom * 100).toFixed(2)}%`}
              pageWidth={page.width}
              pageHeight={page.height}
              className={`pm-scan-sheet bg-white ${zoom <= 1 ? 'mx-auto' : ''}`}
              style={{ transform: `translateY(${offsetY}px)` }}
              boxRef={sheetRef}
              testId="scan-sheet"
            >
              {box && (
                <div
                  className="pointer-events-none absolute rounded-sm border-2 border-rose-500 bg-rose-500/10"
                  style={{ left: `${box.left}%`, top: `${box.top}%`, width: `${box.width}%`, height: `${box.height}%` }}
                  title={tr('命中原文坐标区域', 'Where the hit sits on the page', 'ヒット箇所の位置')}
                  data-testid="focus-box"
                />
              )}
              {cropMode && selection && rotation === 0 && (
                <div
                  className="pointer-events-none absolute border-2 border-indigo-500 bg-indigo-500/10"
                  style={{ left: `${selection.x1 * 100}%`, top: `${selection.y1 * 100}%`, width: `${(selection.x2 - selection.x1) * 100}%`, height: `${(selection.y2 - selection.y1) * 100}%` }}
                />
              )}
            </TurnedPage>
          </div>
        )}
      </div>
      <OverscrollIndicator indicator={flip.indicator} />
      {multiPage && (
        <>
          <button type="button" className={`${edge} left-2`} disabled={props.leftTarget === null} title={props.leftTitle} aria-label={props.leftTitle} onClick={() => props.leftTarget !== null && props.onGoToPage(props.leftTarget)} data-testid="edge-left">
            <ChevronLeft className="h-4 w-4" aria-hidden />
          </button>
          <button type="button" className={`${edge} right-2`} disabled={props.rightTarget === null} title={props.rightTitle} aria-label={props.rightTitle} onClick={() => props.rightTarget !== null && props.onGoToPage(props.rightTarget)} data-testid="edge-right">
            <ChevronRight className="h-4 w-4" aria-hidden />
          </button>
        </>
      )}
      {page.width > 0 && (
        <span className="absolute bottom-2 left-2 rounded bg-white/90 px-1.5 py-0.5 font-mono text-[10px] text-slate-700 shadow-sm" data-testid="size-badge">
          {page.width} × {page.height}px
          {props.vertical ? ` · ${tr('竖排右翻', 'vertical, right-to-left', '縦書き右開き')}` : ''}
        </span>
      )}
    </div>
  );
}
