import { BookOpen, Check, Cloud, Loader2, Package, TriangleAlert, X } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import type { QueueItem } from './queueTypes';
import { badgeKind, formatFileSize, itemNote, itemProgressPercent, qualityLine } from './reviewLogic';

interface ImportItemRowProps {
  item: QueueItem;
  index: number;
  running: boolean;
  ignoring: boolean;
  onToggle: () => void;
  onPages: (text: string) => void;
  onIgnore: () => void;
  onRemove: () => void;
  /** Opens the imported document in the reader (completed rows). */
  onOpen?: () => void;
}

function StatusBadge({ item }: { item: QueueItem }) {
  const { tr } = useLang();
  const kind = badgeKind(item);
  const base = 'inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-medium whitespace-nowrap';
  switch (kind) {
    case 'done':
      return (
        <span className={`${base} bg-emerald-50 text-emerald-700 ring-1 ring-emerald-200`}>
          <Check className="h-3 w-3" aria-hidden />
          {tr('已入库', 'Ingested', '取込済')}
        </span>
      );
    case 'attention':
      return (
        <span className={`${base} bg-amber-50 text-amber-800 ring-1 ring-amber-300`} data-testid="import-row-attention">
          <TriangleAlert className="h-3 w-3" aria-hidden />
          {tr('需处理', 'Needs attention', '要対応')}
        </span>
      );
    case 'failed':
      return <span className={`${base} bg-red-50 text-red-700 ring-1 ring-red-200`}>{tr('失败', 'Failed', '失敗')}</span>;
    case 'cancelled':
      return <span className={`${base} bg-slate-100 text-slate-500 ring-1 ring-slate-200`}>{tr('已中止', 'Cancelled', '中止')}</span>;
    case 'working': {
      const label =
        item.status === 'ingesting'
          ? tr('写库中', 'Indexing', '書込中')
          : item.status === 'extracting'
            ? tr('抽时间线', 'Extracting', '抽出中')
            : item.total_pages > 0
              ? `${item.done_pages}/${item.total_pages}p`
              : tr('解析中', 'Parsing', '解析中');
      return (
        <span className={`${base} bg-indigo-50 text-indigo-700 ring-1 ring-indigo-200`}>
          <Loader2 className="h-3 w-3 animate-spin" aria-hidden />
          {label}
        </span>
      );
    }
    case 'cloud':
      return <span className={`${base} bg-sky-50 text-sky-700 ring-1 ring-sky-200`}>{tr('云端待拉取', 'Cloud Pending', 'クラウド待ち')}</span>;
    case 'later':
      return <span className={`${base} bg-amber-50 text-amber-700 ring-1 ring-amber-200`}>{tr('稍后扫描', 'Scan Later', '後でスキャン')}</span>;
    default:
      return <span className={`${base} bg-indigo-50 text-indigo-600 ring-1 ring-indigo-100`}>{tr('本次转录', 'Selected', '今回転写')}</span>;
  }
}

export function ImportItemRow({ item, index, running, ignoring, onToggle, onPages, onIgnore, onRemove, onOpen }: ImportItemRowProps) {
  const { tr } = useLang();
  const editable = !running && item.status !== 'completed';
  const note = itemNote(item, tr);
  const skipped = editable && item.selected === false;
  const percent = itemProgressPercent(item);
  const failed = item.status === 'failed';
  const attention = item.status === 'needs_attention';
  const size = formatFileSize(item.size_bytes);
  const quality = item.status === 'failed' || item.status === 'cancelled' ? null : qualityLine(item.quality, tr, !attention);
  return (
    <li className={`relative border-b border-slate-100 px-3 py-2 last:border-b-0 ${skipped ? 'bg-slate-50/70' : 'bg-white'}`} data-testid="import-row" data-status={item.status} data-file={item.file_name}>
      <div className="flex items-center gap-2.5">
        {editable && (
          <input
            type="checkbox"
            checked={item.selected !== false}
            onChange={onToggle}
            aria-label={item.file_name}
            title={
              item.selected !== false
                ? tr('取消勾选即设为「稍后扫描」（本次跳过，下次增量扫描仍会列出）', 'Uncheck to scan later (skipped now, listed again by the next incremental scan)', 'チェックを外すと「後でスキャン」（今回は除外、次回の増分スキャンで再表示）')
                : tr('勾选以纳入本次转录', 'Check to include in this run', 'チェックして今回の転写に含める')
            }
            className="h-3.5 w-3.5 shrink-0 accent-[var(--pm-accent)]"
          />
        )}
        <span className="w-6 shrink-0 text-right font-mono text-[11px] text-slate-400">{index + 1}.</span>
        <div className={`min-w-0 flex-1 ${skipped ? 'opacity-55' : ''}`}>
          <div className="flex min-w-0 items-center gap-1.5">
            <span className={`truncate text-[13px] text-slate-800 ${skipped ? 'line-through' : ''}`} title={item.pdf_path}>
              {item.file_name}
            </span>
            <span className="shrink-0 rounded bg-slate-100 px-1 font-mono text-[10.5px] text-slate-500">.{item.ext}</span>
            {size && <span className="shrink-0 text-[11px] text-slate-400">{size}</span>}
            {item.cloud_status === 'cloud_only' && (
              <span
                className="inline-flex shrink-0 items-center gap-0.5 rounded bg-sky-50 px-1 text-[10.5px] text-sky-700"
                title={tr(
                  '该文件当前仅存放在云盘（尚未下载到本机磁盘），勾选后将在转录开始时按需拉取并带 45s 超时保护',
                  'This file lives only in the cloud drive; when checked it is fetched at transcription time with a 45 s timeout',
                  'このファイルはクラウドのみに存在します。チェックすると転写開始時に取得します（45秒タイムアウト保護付き）',
                )}
              >
                <Cloud className="h-3 w-3" aria-hidden />
                {tr('云端未下载', 'Cloud Only', '未ダウンロード')}
              </span>
            )}
            {item.zip_source && (
              <span className="inline-flex min-w-0 shrink items-center gap-0.5 truncate rounded bg-violet-50 px-1 text-[10.5px] text-violet-700" title={item.zip_source}>
                <Package className="h-3 w-3 shrink-0" aria-hidden />
                {tr('来自 ', 'from ', '出典 ')}
                {item.zip_source}
              </span>
            )}
          </div>
          <p className={`${attention || failed ? 'whitespace-normal' : 'truncate'} text-[11.5px] ${failed ? 'text-red-700' : attention ? 'text-amber-800' : 'text-slate-500'}`} data-testid="import-row-message" title={note.detail ? `${note.text} · ${note.detail}` : note.text}>
            {skipped ? tr('本次跳过（稍后扫描）· 下次点击增量扫描时仍会出现在确认清单中', 'Skipped this time (scan later) · listed again by the next incremental scan', '今回は除外（後でスキャン）· 次回の増分スキャンで再度表示されます') : note.text}
            {!skipped && note.detail && (
              <span className="block text-[11px] text-slate-600">
                {tr('详情：', 'Details: ', '詳細：')}
                <span className="font-mono" data-testid="import-row-detail">
                  {note.detail}
                </span>
              </span>
            )}
          </p>
          {quality && (
            <p
              className={`mt-0.5 inline-flex items-center gap-1 text-[11.5px] ${quality.review ? 'text-amber-800' : 'text-emerald-700'}`}
              data-testid="import-row-quality"
              data-review={quality.review ? 'true' : 'false'}
            >
              {quality.review ? <TriangleAlert className="h-3 w-3 shrink-0" aria-hidden /> : <Check className="h-3 w-3 shrink-0" aria-hidden />}
              {quality.text}
            </p>
          )}
          {quality?.detail?.map((line) => (
            <p key={line} className="mt-0.5 pl-4 text-[11px] break-words text-amber-900" data-testid="import-row-unread">
              {line}
            </p>
          ))}
        </div>
        {editable && item.selected !== false && item.ext === 'pdf' && (
          <input
            value={item.pages}
            onChange={(event) => onPages(event.target.value)}
            placeholder={tr('页码如 1-5', 'Pages e.g. 1-5', '頁 例 1-5')}
            title={tr(
              '可选页码子集，留空解析全部页；已入库的文献只重新读取这些页，其余页面保持不变',
              'Optional page subset; blank parses all pages. For a source already imported only these pages are read again, its other pages stay as they are',
              '任意の頁範囲。空欄なら全頁を解析。取り込み済みの文献はこの頁だけを読み直し、ほかの頁はそのままです',
            )}
            className="w-20 shrink-0 rounded-md border border-slate-200 px-1.5 py-0.5 text-[11px] outline-none focus:border-[var(--pm-accent)]"
          />
        )}
        <StatusBadge item={item} />
        {item.status === 'completed' && onOpen && (
          <button
            type="button"
            onClick={onOpen}
            title={tr('在阅读器中打开', 'Open in the reader', 'リーダーで開く')}
            className="inline-flex shrink-0 items-center gap-1 rounded-md border border-slate-200 px-1.5 py-0.5 text-[11px] text-slate-700 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]"
            data-testid="import-row-open"
          >
            <BookOpen className="h-3 w-3" aria-hidden />
            {tr('打开', 'Open', '開く')}
          </button>
        )}
        {editable && (
          <button
            type="button"
            disabled={ignoring}
            onClick={onIgnore}
            title={tr('永久忽略此文件（后续增量扫描不再列出，可在底部恢复）', 'Ignore this file permanently (no longer listed by incremental scans; restore it below)', 'このファイルを永久に無視（以後の増分スキャンに表示しません。下で復元可能）')}
            className="shrink-0 rounded-md px-1.5 py-0.5 text-[11px] text-slate-400 hover:bg-slate-100 hover:text-slate-700 disabled:opacity-50"
          >
            {tr('忽略', 'Ignore', '無視')}
          </button>
        )}
        {!running && item.status === 'completed' && (
          <button type="button" onClick={onRemove} title={tr('从列表移除', 'Remove from list', 'リストから削除')} aria-label={tr('从列表移除', 'Remove from list', 'リストから削除')} className="shrink-0 rounded p-0.5 text-slate-400 hover:bg-slate-100 hover:text-slate-700">
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        )}
      </div>
      {(percent > 0 || failed) && (
        <div className="absolute right-0 bottom-0 left-0 h-[2px] bg-slate-100">
          <div
            className={`h-full transition-[width] duration-300 ${failed ? 'bg-red-500' : attention ? 'bg-amber-500' : item.status === 'completed' ? 'bg-emerald-500' : 'bg-indigo-500'}`}
            style={{ width: `${failed ? 100 : percent}%` }}
          />
        </div>
      )}
    </li>
  );
}
