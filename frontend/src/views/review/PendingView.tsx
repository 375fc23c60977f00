// The verification queue: filters, the list of items and the detail pane with the page scan, the
// note and the verdict buttons; arrow keys step through the list.
import { Maximize2, RotateCw, ZoomIn, ZoomOut } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type WheelEvent as ReactWheelEvent } from 'react';
import { client } from '../../core/client';
import { emit, EVENT_DATA_MUTATED, EVENT_PREVIEW_EVIDENCE } from '../../core/eventBus';
import { isTypingTarget, modalLayerOpen, overlayOpen } from '../../core/focusGuards';
import { callByName, isAbsentCommand } from '../../core/optionalCommands';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { errorText } from '../redaction/redactionLogic';
import { applyStatusChange, clampPendingZoom, pendingQuery, selectionAfterLoad, type PendingItem } from './pendingLogic';

export interface PendingViewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  focusSeq: number;
}

const STEP = 0.35;

export default function PendingView({ caseId, activeCase, focusSeq }: PendingViewProps) {
  const { tr, pendingCategoryLabel } = useLang();
  const [status, setStatus] = useState('pending');
  const [category, setCategory] = useState('low_confidence');
  const [items, setItems] = useState<PendingItem[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const [image, setImage] = useState<string | null>(null);
  const [imageLoading, setImageLoading] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [rotation, setRotation] = useState(0);
  const [fullscreen, setFullscreen] = useState(false);
  const [fullZoom, setFullZoom] = useState(1.25);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pan = useRef<{ x: number; y: number; left: number; top: number; el: HTMLElement } | null>(null);
  const fullRef = useRef<HTMLDivElement>(null);

  const item = items.find((i) => i.id === selected) ?? null;

  useEffect(() => {
    if (focusSeq > 0) {
      setStatus('pending');
      setCategory('low_confidence');
    }
  }, [focusSeq]);

  useEffect(() => {
    if (!caseId) return;
    let live = true;
    const q = pendingQuery(status, category);
    callByName<PendingItem[]>('list_pending_verifications', { caseId, status: q.status, category: q.category })
      .then((list) => {
        if (!live) return;
        const next = Array.isArray(list) ? list : [];
        setItems(next);
        setSelected((current) => selectionAfterLoad(next, current));
        setError(null);
      })
      .catch((reason: unknown) => {
        if (!live) return;
        setError(
          isAbsentCommand('list_pending_verifications', reason)
            ? tr('此版本尚不能列出待核对项', 'This build cannot list verification items yet', 'このビルドでは要確認項目をまだ一覧できません')
            : errorText(reason),
        );
      });
    return () => {
      live = false;
    };
  }, [caseId, status, category, tr]);

  // A new selection: its note, zoom 1, no rotation, fullscreen closed, its image.
  const imagePath = item?.image_rel_path ?? null;
  useEffect(() => {
    setZoom(1);
    setRotation(0);
    setImage(null);
    if (!imagePath) {
      setImageLoading(false);
      return;
    }
    let live = true;
    setImageLoading(true);
    client
      .readPageImageDataUrl<string>(imagePath)
      .then((url) => {
        if (live) setImage(typeof url === 'string' && url !== '' ? url : null);
      })
      .catch(() => {
        if (live) setImage(null);
      })
      .finally(() => {
        if (live) setImageLoading(false);
      });
    return () => {
      live = false;
    };
  }, [selected, imagePath]);

  const noteOfSelected = item?.lawyer_note ?? '';
  useEffect(() => setNote(noteOfSelected), [selected, noteOfSelected]);

  const move = useCallback(
    (delta: number) => {
      const index = items.findIndex((i) => i.id === selected);
      const next = items[index + delta];
      if (index >= 0 && next) setSelected(next.id);
    },
    [items, selected],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) {
        if (!(fullscreen && (event.key === '+' || event.key === '='))) return;
      }
      if (isTypingTarget(event.target instanceof Element ? event.target : null)) return;
      if (fullscreen ? modalLayerOpen(fullRef.current) : overlayOpen()) return;
      if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
        event.preventDefault();
        move(event.key === 'ArrowLeft' ? -1 : 1);
        return;
      }
      if (!fullscreen) return;
      if (event.key === 'Escape') setFullscreen(false);
      else if (event.key === '+' || event.key === '=') setFullZoom((z) => clampPendingZoom(z + STEP));
      else if (event.key === '-') setFullZoom((z) => clampPendingZoom(z - STEP));
      else if (event.key === '0') setFullZoom(1);
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [fullscreen, move]);

  useEffect(() => setFullscreen(false), [selected]);

  if (!caseId || !activeCase) {
    return (
      <div className="flex h-full items-center justify-center text-sm" style={{ color: 'var(--pm-text-muted)' }} data-testid="pending-view">
        {tr('请先选择研究课题', 'Select a research project first', '研究課題を先に選択してください')}
      </div>
    );
  }

  const setVerdict = async (next: string) => {
    if (!item) return;
    setSaving(true);
    try {
      const trimmed = note.trim();
      const updated = await client.updatePendingVerification<PendingItem>(item.id, next, trimmed === '' ? null : trimmed);
      const after = applyStatusChange(items, updated, status);
      setItems(after.items);
      setSelected(after.selected);
      setError(null);
      emit(EVENT_DATA_MUTATED, { caseId });
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setSaving(false);
    }
  };

  const startPan = (event: ReactPointerEvent<HTMLDivElement>, always: boolean) => {
    if (!always && zoom <= 1) return;
    const el = event.currentTarget;
    pan.current = { x: event.clientX, y: event.clientY, left: el.scrollLeft, top: el.scrollTop, el };
    el.setPointerCapture?.(event.pointerId);
  };
  const doPan = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = pan.current;
    if (!p) return;
    p.el.scrollLeft = p.left - (event.clientX - p.x);
    p.el.scrollTop = p.top - (event.clientY - p.y);
  };
  const endPan = () => {
    pan.current = null;
  };
  const inlineWheel = (event: ReactWheelEvent<HTMLDivElement>) => {
    if (!(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    setZoom((z) => clampPendingZoom(z + (event.deltaY < 0 ? 0.2 : -0.2)));
  };

  const tabs: { id: string; label: string }[] = [
    { id: 'pending', label: tr('待核对', 'Pending', '要確認') },
    { id: 'confirmed', label: tr('已确认', 'Confirmed', '確認済み') },
    { id: 'ignored', label: tr('已忽略', 'Ignored', '無視済み') },
    { id: 'all', label: tr('全部', 'All', 'すべて') },
  ];
  const showCount = status === 'pending' && category === 'low_confidence' && items.length > 0;
  const showDot = !showCount && status === 'pending' && (items.length > 0 || (activeCase.pending_count ?? 0) > 0);
  const imageStyle = (z: number, base: string) => ({
    width: `calc(${base} * ${z})`,
    maxWidth: 'none',
    transform: `rotate(${rotation}deg)`,
  });
  const tool = 'rounded p-1 text-slate-600 hover:bg-slate-100 disabled:opacity-40';

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="pending-view">
      <header className="flex flex-wrap items-center gap-2 border-b px-4 py-2" style={{ borderColor: 'var(--pm-border)' }}>
        <div role="tablist" className="flex gap-1">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={status === t.id}
              onClick={() => setStatus(t.id)}
              className={`rounded-lg px-2.5 py-1 text-xs ${status === t.id ? 'bg-slate-900 text-white' : 'text-slate-700 hover:bg-slate-100'}`}
            >
              {t.label}
            </button>
          ))}
        </div>
        <select className="rounded-lg border border-slate-300 bg-white px-2 py-1 text-xs text-slate-800" value={category} aria-label={tr('风险类型', 'Category', 'リスク種別')} onChange={(e) => setCategory(e.target.value)}>
          <option value="low_confidence">{pendingCategoryLabel('low_confidence')}</option>
          <option value="stamp_overlap">{pendingCategoryLabel('stamp_overlap')}</option>
          <option value="all">{tr('全部风险类型', 'All Categories', 'すべてのリスク種別')}</option>
        </select>
        {showCount && <span className="text-xs text-slate-600">{items.length}</span>}
        {showDot && <span className="h-2 w-2 rounded-full bg-amber-500" aria-hidden />}
        {error && (
          <span role="alert" className="text-xs text-rose-700">
            {error}
          </span>
        )}
      </header>
      <div className="flex min-h-0 flex-1">
        <ul className="w-72 shrink-0 overflow-y-auto border-r" style={{ borderColor: 'var(--pm-border)' }}>
          {items.map((i) => (
            <li key={i.id}>
              <button
                type="button"
                onClick={() => setSelected(i.id)}
                aria-current={i.id === selected || undefined}
                className={`flex w-full flex-col gap-0.5 border-b px-3 py-2 text-left text-xs ${i.id === selected ? 'bg-indigo-50' : 'hover:bg-slate-50'}`}
                style={{ borderColor: 'var(--pm-border)' }}
              >
                <span className="flex items-center gap-1.5">
                  <span className={`rounded px-1 text-[10px] ${i.item_category === 'stamp_overlap' ? 'bg-rose-100 text-rose-700' : 'bg-amber-100 text-amber-800'}`}>
                    {i.item_category === 'stamp_overlap' ? tr('压字/批注遮挡', 'Annotation / Seal Overlap', '押印/注記の重なり') : tr('低置信', 'Low Conf.', '低信頼')}
                  </span>
                  <span className="font-mono text-slate-600">P{i.seq_page_num ?? '?'}</span>
                  <span className="truncate text-slate-900">{i.doc_title || tr('未命名文献', 'Untitled Literature', '無題の文献')}</span>
                </span>
                <span className="line-clamp-2 text-slate-600">{i.prompt_message}</span>
                {i.status === 'confirmed' && <span className="text-emerald-700">{tr('✓ 已确认无误', '✓ Confirmed', '✓ 確認済み')}</span>}
                {i.status === 'ignored' && <span className="text-slate-500">{tr('— 已忽略', '— Ignored', '— 無視済み')}</span>}
              </button>
            </li>
          ))}
        </ul>
        <section className="min-w-0 flex-1 overflow-y-auto p-4">
          {!item ? (
            <p className="py-10 text-center text-sm text-slate-600">{tr('当前筛选队列已全部清空', 'The filtered queue is empty', '現在の絞り込みキューはすべて処理済みです')}</p>
          ) : (
            <div className="flex flex-col gap-3 text-xs">
              <div className="flex flex-wrap items-center gap-2">
                <h2 className="text-sm font-semibold text-slate-900">{item.doc_title || tr('未命名文献', 'Untitled Literature', '無題の文献')}</h2>
                <span className="text-slate-600">
                  {tr('物理', 'Physical', '物理')} P{item.seq_page_num ?? '?'}
                  {item.printed_page_label ? ` · ${tr(`原页 ${item.printed_page_label}`, `Printed ${item.printed_page_label}`, `原頁 ${item.printed_page_label}`)}` : ''}
                </span>
                <span className="ml-auto flex items-center gap-1">
                  <button type="button" className={tool} aria-label={tr('缩小', 'Zoom out', '縮小')} onClick={() => setZoom((z) => clampPendingZoom(z - STEP))}>
                    <ZoomOut className="h-4 w-4" aria-hidden />
                  </button>
                  <button type="button" className="w-12 text-center font-mono text-slate-700" onClick={() => setZoom(1)}>
                    {Math.round(zoom * 100)}%
                  </button>
                  <button type="button" className={tool} aria-label={tr('放大', 'Zoom in', '拡大')} onClick={() => setZoom((z) => clampPendingZoom(z + STEP))}>
                    <ZoomIn className="h-4 w-4" aria-hidden />
                  </button>
                  <button type="button" className={tool} aria-label={tr('顺时针旋转 90°', 'Rotate 90° clockwise', '時計回りに 90° 回転')} onClick={() => setRotation((r) => (r + 90) % 360)}>
                    <RotateCw className="h-4 w-4" aria-hidden />
                  </button>
                  {image && (
                    <button
                      type="button"
                      className={tool}
                      onClick={() => {
                        setFullZoom(clampPendingZoom(Math.max(1.25, zoom)));
                        setFullscreen(true);
                      }}
                    >
                      <Maximize2 className="mr-1 inline h-4 w-4" aria-hidden />
                      {tr('放大查看', 'Fullscreen', '全画面表示')}
                    </button>
                  )}
                  <button
                    type="button"
                    className="rounded border border-slate-300 px-2 py-1 text-slate-700 hover:bg-slate-50"
                    onClick={() =>
                      item.doc_id &&
                      emit(EVENT_PREVIEW_EVIDENCE, {
                        caseId,
                        refs: [{ doc_id: item.doc_id, doc_title: item.doc_title ?? '', page_no: item.seq_page_num ?? 1, quote: item.prompt_message }],
                        initialIndex: 0,
                      })
                    }
                  >
                    {tr('浮动窗看原件', 'Pop-out Scan', 'フローティングで原本表示')}
                  </button>
                </span>
              </div>
              <div
                className={`flex max-h-[55vh] min-h-[12rem] items-start justify-center overflow-auto rounded-lg border border-slate-200 bg-slate-50 ${zoom > 1 ? 'cursor-grab' : ''}`}
                onWheel={inlineWheel}
                onPointerDown={(e) => startPan(e, false)}
                onPointerMove={doPan}
                onPointerUp={endPan}
                onDoubleClick={() => setZoom((z) => (z < 1.8 ? 2.2 : 1))}
              >
                {image ? (
                  <img src={image} alt={item.doc_title ?? ''} draggable={false} style={imageStyle(zoom, '100%')} />
                ) : (
                  <p className="self-center text-slate-500">
                    {imageLoading ? tr('加载原件高清扫描图…', 'Loading the high-resolution scan…', '高解像度スキャン画像を読み込み中…') : tr('未找到关联扫描原图', 'No linked scan found', '関連するスキャン原画像が見つかりません')}
                  </p>
                )}
              </div>
              <div>
                <h3 className="font-semibold text-slate-800">{tr('系统提示风险点', 'Flagged risk', 'システム指摘のリスク')}</h3>
                <p className="text-slate-700">{item.prompt_message}</p>
              </div>
              {item.block_excerpt && (
                <div>
                  <h3 className="font-semibold text-slate-800">{tr('关联转录切片摘录', 'Linked transcript excerpt', '関連する転写断片の抜粋')}</h3>
                  <p className="whitespace-pre-wrap text-slate-700">{item.block_excerpt}</p>
                </div>
              )}
              <label className="flex flex-col gap-1">
                <span className="font-semibold text-slate-800">{tr('研究者人工复核批注（写入本地 SQLite，永久留痕）', "Researcher's review note (saved in the local SQLite, kept permanently)", '研究者による確認メモ（ローカル SQLite に保存、恒久記録）')}</span>
                <textarea className="min-h-[4rem] rounded-lg border border-slate-300 bg-white p-2 text-slate-800" value={note} onChange={(e) => setNote(e.target.value)} />
              </label>
              {item.verified_at && (
                <p className="text-slate-600">
                  {tr('上次核对时间：', 'Last checked: ', '前回の確認日時：')}
                  {item.verified_at}
                </p>
              )}
              <div className="flex gap-2">
                <button type="button" className="rounded-lg bg-emerald-600 px-3 py-1.5 font-medium text-white disabled:opacity-50" disabled={saving} onClick={() => void setVerdict('confirmed')}>
                  {tr('确认无误并销号', 'Confirm & Resolve', '確認して解決')}
                </button>
                <button type="button" className="rounded-lg border border-slate-300 px-3 py-1.5 text-slate-700 disabled:opacity-50" disabled={saving} onClick={() => void setVerdict('ignored')}>
                  {tr('忽略', 'Ignore', '無視')}
                </button>
                {item.status !== 'pending' && (
                  <button type="button" className="rounded-lg border border-slate-300 px-3 py-1.5 text-slate-700 disabled:opacity-50" disabled={saving} onClick={() => void setVerdict('pending')}>
                    {tr('恢复待核', 'Reopen', '要確認に戻す')}
                  </button>
                )}
              </div>
            </div>
          )}
        </section>
      </div>
      {fullscreen && image && item && (
        <div
          ref={fullRef}
          className="fixed inset-0 z-[250] flex cursor-grab items-start justify-center overflow-auto bg-slate-950/85 p-6"
          data-testid="pending-fullscreen"
          onPointerDown={(e) => {
            if (e.target === e.currentTarget) {
              setFullscreen(false);
              return;
            }
            startPan(e, true);
          }}
          onPointerMove={doPan}
          onPointerUp={endPan}
          onWheel={(e) => setFullZoom((z) => clampPendingZoom(z + (e.deltaY < 0 ? 0.25 : -0.25)))}
          onDoubleClick={() => setFullZoom((z) => (z < 2 ? 2.5 : 1))}
        >
          <img src={image} alt={item.doc_title ?? ''} draggable={false} style={imageStyle(fullZoom, '80vw')} />
        </div>
      )}
    </div>
  );
}
