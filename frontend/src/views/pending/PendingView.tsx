import { Check, ExternalLink, EyeOff, Maximize2, RotateCcw, RotateCw, ZoomIn, ZoomOut } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type WheelEvent as ReactWheelEvent } from 'react';
import { TurnedPage, turnedAspect } from '../../components/TurnedPage';
import { client } from '../../core/client';
import { emit, EVENT_DATA_MUTATED, EVENT_PREVIEW_EVIDENCE } from '../../core/eventBus';
import { errorString, readPageImageDataUrl } from '../../core/readerCommands';
import type { CaseSummary } from '../../frame/types';
import { useDragPan } from '../../hooks/useDragPan';
import { useLang } from '../../hooks/useLang';
import { promptWords } from '../../core/contentNotes';
import { afterVerdict, clampZoom, listArgs, selectionAfterLoad, type CategoryFilter, type QueueItem, type StatusFilter } from './pendingLogic';

interface PendingViewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  /** Raised by the frame to bring the low-confidence queue forward. */
  focusCounter: number;
}

function editableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

/** The verification queue: items the analysis left for a human check, with verdicts and notes. */
export default function PendingView({ caseId, activeCase, focusCounter }: PendingViewProps) {
  const { tr, pendingCategoryLabel } = useLang();
  const [status, setStatus] = useState<StatusFilter>('pending');
  const [category, setCategory] = useState<CategoryFilter>('low_confidence');
  const [items, setItems] = useState<QueueItem[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const [image, setImage] = useState<string | null>(null);
  const [imageLoading, setImageLoading] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [rotation, setRotation] = useState(0);
  const [fullscreen, setFullscreen] = useState(false);
  const [fullZoom, setFullZoom] = useState(1.25);
  const [saving, setSaving] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;
  const [imageSize, setImageSize] = useState<{ w: number; h: number } | null>(null);
  const [inlineBox, setInlineBox] = useState<HTMLDivElement | null>(null);
  const [inlineSize, setInlineSize] = useState<{ w: number; h: number }>({ w: 0, h: 0 });
  const inlinePan = useDragPan(zoom > 1);
  const fullPan = useDragPan();

  // The inline scan fits its box at 100 %; zoom and rotation are measured from that fit.
  useEffect(() => {
    if (!inlineBox) return;
    const measure = () => setInlineSize({ w: inlineBox.clientWidth, h: inlineBox.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(inlineBox);
    return () => observer.disconnect();
  }, [inlineBox]);

  useEffect(() => {
    if (focusCounter > 0) {
      setStatus('pending');
      setCategory('low_confidence');
    }
  }, [focusCounter]);

  useEffect(() => {
    if (!caseId) return;
    let live = true;
    client.listPendingVerifications(listArgs(caseId, status, category))
      .then((list) => {
        if (!live) return;
        const rows = Array.isArray(list) ? list : [];
        setItems(rows);
        setLoaded(true);
        setLoadError(null);
        setSelectedId(selectionAfterLoad(rows, selectedRef.current));
      })
      .catch((reason) => {
        // A failed load leaves the previous list.
        if (live) setLoadError(errorString(reason));
      });
    return () => {
      live = false;
    };
  }, [caseId, status, category]);

  const selected = items.find((i) => i.id === selectedId) ?? null;
  const imagePath = selected?.image_rel_path ?? null;

  // Another item: its note, zoom and rotation reset, fullscreen closed, the image read again.
  useEffect(() => {
    setNote(selected?.lawyer_note ?? '');
    setZoom(1);
    setRotation(0);
    setActionError(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId]);

  useEffect(() => {
    setImage(null);
    setImageSize(null);
    if (!imagePath) {
      setImageLoading(false);
      return;
    }
    let live = true;
    setImageLoading(true);
    readPageImageDataUrl(imagePath)
      .then((url) => live && setImage(url))
      .catch(() => live && setImage(null))
      .finally(() => live && setImageLoading(false));
    return () => {
      live = false;
    };
  }, [selectedId, imagePath]);

  const select = useCallback((id: string | null, keepFullscreen = false) => {
    setSelectedId(id);
    if (!keepFullscreen) setFullscreen(false);
  }, []);

  const verdict = async (item: QueueItem, next: 'confirmed' | 'ignored' | 'pending') => {
    if (saving) return;
    setSaving(true);
    setActionError(null);
    try {
      const trimmed = note.trim();
      const updated = await client.updatePendingVerification({ id: item.id, status: next, lawyerNote: trimmed === '' ? null : trimmed });
      const out = afterVerdict(items, status, updated);
      setItems(out.items);
      select(out.selected);
      emit(EVENT_DATA_MUTATED, { caseId: item.case_id });
    } catch (reason) {
      setActionError(errorString(reason));
    } finally {
      setSaving(false);
    }
  };

  // Arrow keys move through the list; in fullscreen, Esc, + / = / - / 0 act on the scan.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || (e.shiftKey && e.key !== "+")) return;
      if (editableTarget(e.target)) return;
      if (!fullscreen && document.querySelector('[role="dialog"]')) return;
      const index = items.findIndex((i) => i.id === selectedId);
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        const to = e.key === 'ArrowLeft' ? index - 1 : index + 1;
        if (index >= 0 && to >= 0 && to < items.length) {
          e.preventDefault();
          select(items[to].id, true);
        }
        return;
      }
      if (!fullscreen) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        setFullscreen(false);
      } else if (e.key === '+' || e.key === '=') setFullZoom((z) => clampZoom(z + 0.35));
      else if (e.key === '-') setFullZoom((z) => clampZoom(z - 0.35));
      else if (e.key === '0') setFullZoom(1);
    };
    globalThis.addEventListener('keydown', onKey, true);
    return () => globalThis.removeEventListener('keydown', onKey, true);
  }, [items, selectedId, fullscreen, select]);

  if (!caseId) {
    return <div className="flex h-full items-center justify-center text-sm text-slate-500">{tr('请先选择研究课题', 'Select a research project first', '研究課題を先に選択してください')}</div>;
  }

  const onInlineWheel = (e: ReactWheelEvent) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    setZoom((z) => clampZoom(z + (e.deltaY < 0 ? 0.2 : -0.2)));
  };
  // At 100 % the turned page fits the box (less its padding) in both directions.
  const aspect = turnedAspect(imageSize?.w ?? 0, imageSize?.h ?? 0, rotation);
  const fitWidth = Math.max(40, Math.min(inlineSize.w - 24, (inlineSize.h - 24) * aspect));
  const inlineWidth = fitWidth * zoom;
  const statusTabs: { id: StatusFilter; label: string }[] = [
    { id: 'pending', label: tr('待核对', 'Pending', '要確認') },
    { id: 'confirmed', label: tr('已确认', 'Confirmed', '確認済み') },
    { id: 'ignored', label: tr('已忽略', 'Ignored', '無視') },
    { id: 'all', label: tr('全部', 'All', 'すべて') },
  ];
  const showCount = status === 'pending' && category === 'low_confidence' && items.length > 0;
  const showDot = !showCount && status === 'pending' && (items.length > 0 || (activeCase?.pending_count ?? 0) > 0);
  const tool = 'rounded-md p-1 text-slate-600 hover:bg-slate-100 disabled:opacity-40';
  const action = 'inline-flex items-center gap-1 rounded-lg border px-2.5 py-1 text-[12px] font-medium disabled:cursor-not-allowed disabled:opacity-50';

  return (
    <div className="flex h-full min-h-0" data-testid="pending-view">
      <section className="flex w-80 shrink-0 flex-col border-r" style={{ borderColor: 'var(--pm-border)' }}>
        <div className="space-y-2 border-b px-3 py-2.5" style={{ borderColor: 'var(--pm-border)' }}>
          <h2 className="text-[13px] font-semibold">{tr('公式/页码待核对清单', 'Formula & Page QC Queue', '数式・頁番号要確認')}</h2>
          <div className="flex gap-0.5" role="tablist">
            {statusTabs.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={status === t.id}
                onClick={() => setStatus(t.id)}
                className={`rounded-md px-2 py-0.5 text-[12px] ${status === t.id ? 'bg-[var(--pm-accent)] font-medium text-[var(--pm-accent-fg)]' : 'text-slate-600 hover:bg-slate-100'}`}
                data-testid={`pending-status-${t.id}`}
              >
                {t.label}
              </button>
            ))}
          </div>
          <div className="flex items-center gap-2">
            <select
              value={category}
              onChange={(e) => setCategory(e.target.value as CategoryFilter)}
              className="rounded-md border border-slate-200 bg-transparent px-1.5 py-0.5 text-[12px]"
              aria-label={tr('风险类型', 'Category', 'リスク種別')}
              data-testid="pending-category"
            >
              <option value="low_confidence">{pendingCategoryLabel('low_confidence')}</option>
              <option value="stamp_overlap">{pendingCategoryLabel('stamp_overlap')}</option>
              <option value="content_unavailable">{pendingCategoryLabel('content_unavailable')}</option>
              <option value="text_layer">{pendingCategoryLabel('text_layer')}</option>
              <option value="page_image">{pendingCategoryLabel('page_image')}</option>
              <option value="encoding">{pendingCategoryLabel('encoding')}</option>
              <option value="unreadable_text">{pendingCategoryLabel('unreadable_text')}</option>
              <option value="transcript">{pendingCategoryLabel('transcript')}</option>
              <option value="left_out">{pendingCategoryLabel('left_out')}</option>
              <option value="all">{tr('全部风险类型', 'All Categories', 'すべてのリスク種別')}</option>
            </select>
            {showCount && <span className="rounded-full bg-amber-100 px-1.5 text-[11px] font-medium text-amber-900" data-testid="pending-count">{items.length}</span>}
            {showDot && <span className="h-2 w-2 rounded-full bg-amber-500" aria-hidden />}
          </div>
          {loadError && (
            <p role="alert" className="rounded border border-rose-200 bg-rose-50 px-2 py-1 text-[11.5px] text-rose-800">
              {loadError}
            </p>
          )}
        </div>
        <ul className="min-h-0 flex-1 overflow-y-auto p-2" data-testid="pending-list">
          {items.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                onClick={() => select(item.id)}
                aria-current={item.id === selectedId || undefined}
                className={`mb-1 w-full rounded-lg border px-2.5 py-1.5 text-left text-[12px] ${item.id === selectedId ? 'border-indigo-300 bg-indigo-50' : 'border-transparent hover:bg-slate-50'}`}
                data-testid="pending-item"
                data-status={item.status}
              >
                <div className="flex items-center gap-1.5 text-[10.5px]">
                  <span className="rounded bg-amber-100 px-1 font-medium text-amber-900">
                    {item.item_category === 'stamp_overlap' ? tr('压字/批注遮挡', 'Annotation / Seal Overlap', '押印・注記の重なり') : tr('低置信', 'Low Conf.', '低信頼')}
                  </span>
                  <span className="text-slate-500">P{item.seq_page_num ?? '?'}</span>
                  <span className="truncate text-slate-600">{item.doc_title ?? tr('未命名文献', 'Untitled Literature', '無題の文献')}</span>
                </div>
                <p className="mt-0.5 line-clamp-2 text-slate-800">{promptWords(item, tr)}</p>
                {item.status === 'confirmed' && <p className="mt-0.5 text-[11px] text-emerald-700">{tr('✓ 已确认无误', '✓ Confirmed', '✓ 確認済み')}</p>}
                {item.status === 'ignored' && <p className="mt-0.5 text-[11px] text-slate-500">{tr('— 已忽略', '— Ignored', '— 無視')}</p>}
              </button>
            </li>
          ))}
          {loaded && items.length === 0 && <li className="px-2 py-6 text-center text-[12px] text-slate-500" data-testid="pending-empty">{tr('当前筛选队列已全部清空', 'Nothing left in this queue', 'このキューは空になりました')}</li>}
        </ul>
      </section>

      {selected ? (
        <section className="flex min-w-0 flex-1 flex-col overflow-y-auto" data-testid="pending-detail">
          <header className="flex flex-wrap items-center gap-2 border-b px-4 py-2" style={{ borderColor: 'var(--pm-border)' }}>
            <h3 className="min-w-0 truncate text-[13px] font-semibold">{selected.doc_title ?? tr('未命名文献', 'Untitled Literature', '無題の文献')}</h3>
            <span className="text-[11.5px] text-slate-500">
              {tr('物理', 'Seq', '通し')} P{selected.seq_page_num ?? '?'}
              {selected.printed_page_label ? ` · ${tr('原页', 'Printed', '原頁')} ${selected.printed_page_label}` : ''}
            </span>
            <span className="flex-1" />
            <button type="button" className={tool} onClick={() => setZoom((z) => clampZoom(z - 0.35))} aria-label={tr('缩小', 'Zoom out', '縮小')}>
              <ZoomOut className="h-3.5 w-3.5" aria-hidden />
            </button>
            <button type="button" className={`${tool} w-12 text-[11px] tabular-nums`} onClick={() => setZoom(1)} title={tr('恢复 100%', 'Back to 100%', '100% に戻す')}>
              {Math.round(zoom * 100)}%
            </button>
            <button type="button" className={tool} onClick={() => setZoom((z) => clampZoom(z + 0.35))} aria-label={tr('放大', 'Zoom in', '拡大')}>
              <ZoomIn className="h-3.5 w-3.5" aria-hidden />
            </button>
            <button type="button" className={tool} onClick={() => setRotation((r) => (r + 90) % 360)} aria-label={tr('顺时针旋转 90°', 'Rotate 90° clockwise', '時計回りに 90° 回転')}>
              <RotateCw className="h-3.5 w-3.5" aria-hidden />
            </button>
            {image && (
              <button type="button" className={`${tool} inline-flex items-center gap-1 text-[11.5px]`} onClick={() => { setFullZoom(Math.max(1.25, zoom)); setFullscreen(true); }}>
                <Maximize2 className="h-3.5 w-3.5" aria-hidden />
                {tr('放大查看', 'Fullscreen', '拡大表示')}
              </button>
            )}
            <button
              type="button"
              className={`${tool} inline-flex items-center gap-1 text-[11.5px]`}
              onClick={() =>
                selected.doc_id &&
                emit(EVENT_PREVIEW_EVIDENCE, { caseId, refs: [{ doc_id: selected.doc_id, doc_title: selected.doc_title ?? '', page_no: selected.seq_page_num ?? 1, quote: promptWords(selected, tr) }] })
              }
              disabled={!selected.doc_id}
              data-testid="pending-popout"
            >
              <ExternalLink className="h-3.5 w-3.5" aria-hidden />
              {tr('浮动窗看原件', 'Pop-out Scan', '原本をポップアウト')}
            </button>
          </header>
          <div
            ref={setInlineBox}
            className={`flex h-[60vh] min-h-64 shrink-0 overflow-auto bg-slate-100 p-3 select-none ${inlinePan.panning ? 'cursor-grabbing' : zoom > 1 ? 'cursor-grab' : ''}`}
            onWheel={onInlineWheel}
            onDoubleClick={() => setZoom((z) => (z < 1.8 ? 2.2 : 1))}
            onPointerDown={inlinePan.onPointerDown}
            onPointerMove={inlinePan.onPointerMove}
            onPointerUp={inlinePan.onPointerUp}
            onClickCapture={inlinePan.onClickCapture}
            data-testid="pending-scroller"
          >
            {imageLoading ? (
              <p className="m-auto text-[12px] text-slate-500">{tr('加载原件高清扫描图…', 'Loading the high-resolution scan…', '高解像度スキャンを読み込み中…')}</p>
            ) : image ? (
              // Auto margins centre the page while it fits and let it scroll from its edges once it does not.
              <TurnedPage
                src={image}
                alt=""
                rotation={rotation}
                width={`${inlineWidth.toFixed(1)}px`}
                pageWidth={imageSize?.w}
                pageHeight={imageSize?.h}
                onSize={(w, h) => setImageSize({ w, h })}
                className="m-auto bg-white shadow-sm"
                testId="pending-image"
              />
            ) : (
              <p className="m-auto text-[12px] text-slate-500" data-testid="pending-no-image">{tr('未找到关联扫描原图', 'No linked scan found', '関連するスキャン原本が見つかりません')}</p>
            )}
          </div>
          <div className="space-y-3 px-4 py-3 text-[12.5px]">
            <div>
              <h4 className="text-[11.5px] font-semibold text-amber-800">{tr('系统提示风险点', 'Flagged risk', 'システム指摘のリスク')}</h4>
              <p className="mt-0.5">{promptWords(selected, tr)}</p>
            </div>
            {selected.block_excerpt && (
              <div>
                <h4 className="text-[11.5px] font-semibold text-slate-600">{tr('关联转录切片摘录', 'Linked transcript excerpt', '関連する書き起こし抜粋')}</h4>
                <p className="mt-0.5 whitespace-pre-wrap text-slate-700">{selected.block_excerpt}</p>
              </div>
            )}
            <label className="block">
              <span className="text-[11.5px] font-semibold text-slate-600">
                {tr('研究者人工复核批注（写入本地数据库，永久留痕）', 'Reviewer note (saved to the local database, kept permanently)', '研究者の確認メモ（ローカルデータベースに永続保存）')}
              </span>
              <textarea value={note} onChange={(e) => setNote(e.target.value)} rows={3} className="mt-1 w-full rounded-lg border border-slate-200 bg-transparent px-2 py-1.5" data-testid="pending-note" />
            </label>
            {selected.verified_at && (
              <p className="text-[11.5px] text-slate-500" data-testid="pending-verified-at">
                {tr('上次核对时间：', 'Last checked: ', '前回確認：')}
                {selected.verified_at}
              </p>
            )}
            {actionError && (
              <p role="alert" className="rounded border border-rose-200 bg-rose-50 px-2 py-1 text-[11.5px] text-rose-800">
                {actionError}
              </p>
            )}
            <div className="flex flex-wrap gap-2">
              <button type="button" disabled={saving} onClick={() => void verdict(selected, 'confirmed')} className={`${action} border-emerald-200 bg-emerald-50 text-emerald-800 hover:bg-emerald-100`} data-testid="pending-confirm">
                <Check className="h-3.5 w-3.5" aria-hidden />
                {tr('确认无误并销号', 'Confirm & Resolve', '確認して解決')}
              </button>
              <button type="button" disabled={saving} onClick={() => void verdict(selected, 'ignored')} className={`${action} border-slate-200 bg-white text-slate-700 hover:bg-slate-50`} data-testid="pending-ignore">
                <EyeOff className="h-3.5 w-3.5" aria-hidden />
                {tr('忽略', 'Ignore', '無視')}
              </button>
              {selected.status !== 'pending' && (
                <button type="button" disabled={saving} onClick={() => void verdict(selected, 'pending')} className={`${action} border-amber-200 bg-amber-50 text-amber-900 hover:bg-amber-100`} data-testid="pending-reopen">
                  <RotateCcw className="h-3.5 w-3.5" aria-hidden />
                  {tr('恢复待核', 'Reopen', '要確認に戻す')}
                </button>
              )}
            </div>
          </div>
        </section>
      ) : (
        <section className="flex flex-1 items-center justify-center text-[12.5px] text-slate-500">
          {loaded && items.length === 0 ? tr('当前筛选队列已全部清空', 'Nothing left in this queue', 'このキューは空になりました') : null}
        </section>
      )}

      {fullscreen && image && (
        <div
          className={`fixed inset-0 z-[320] flex overflow-auto bg-slate-950/85 p-6 select-none ${fullPan.panning ? 'cursor-grabbing' : 'cursor-grab'}`}
          onClick={(e) => e.target === e.currentTarget && setFullscreen(false)}
          onWheel={(e) => setFullZoom((z) => clampZoom(z + (e.deltaY < 0 ? 0.25 : -0.25)))}
          onDoubleClick={() => setFullZoom((z) => (z < 2 ? 2.5 : 1))}
          onPointerDown={fullPan.onPointerDown}
          onPointerMove={fullPan.onPointerMove}
          onPointerUp={fullPan.onPointerUp}
          onClickCapture={fullPan.onClickCapture}
          data-testid="pending-fullscreen"
        >
          <TurnedPage src={image} alt="" rotation={rotation} width={`${fullZoom * 80}vw`} pageWidth={imageSize?.w} pageHeight={imageSize?.h} className="m-auto bg-white" testId="pending-full-image" />
          <div className="fixed top-3 right-3 flex items-center gap-1 rounded-lg bg-white/90 p-1 text-slate-800 shadow">
            <button type="button" className="rounded p-1 hover:bg-slate-100" onClick={() => setFullZoom((z) => clampZoom(z - 0.35))} aria-label={tr('缩小', 'Zoom out', '縮小')}>
              <ZoomOut className="h-4 w-4" aria-hidden />
            </button>
            <span className="w-12 text-center text-[11px] tabular-nums">{Math.round(fullZoom * 100)}%</span>
            <button type="button" className="rounded p-1 hover:bg-slate-100" onClick={() => setFullZoom((z) => clampZoom(z + 0.35))} aria-label={tr('放大', 'Zoom in', '拡大')}>
              <ZoomIn className="h-4 w-4" aria-hidden />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
