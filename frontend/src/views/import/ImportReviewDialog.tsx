// The one window where the user sees and shapes the files waiting to be transcribed into the
// active project, starts the batch and follows it. The list, its selection and the batch belong to
// the ingestion queue; closing the dialog never stops a running batch.
import { FilePlus2, FolderInput, Loader2, Minimize2, RefreshCw, Square, Terminal, TriangleAlert, X, ChevronDown, ChevronRight, Inbox } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Dialog, DialogCloseButton, DialogTitle } from '../../components/Dialog';
import { useRoutedReadiness } from '../../hooks/useRoutedReadiness';
import type { PublicSettings } from '../../core/settingsTypes';
import { useLang } from '../../hooks/useLang';
import { ExtensionFilter } from './ExtensionFilter';
import { IgnoredList } from './IgnoredList';
import { LeftOutList } from './LeftOutList';
import { ImportItemRow } from './ImportItemRow';
import { startRefusalWords } from './interruptedImports';
import { ignoreFiles, listIgnored, pickPaths, scanIncrementalCaseFolder, unignoreFile, type IgnoredFileEntry } from './importCommands';
import type { QueueItem } from './queueTypes';
import { noticeText, queueErrorText, type ReviewNotice } from './reviewNotices';
import { batchSummaryText, extensionGroups, gridWords, haltWords, groupDigits, IMPORTABLE_EXTENSIONS, logLineShown, outcomeNote, outcomeTone, overallPercent, pendingStats, reviewNote } from './reviewLogic';
import type { QueueView } from './useIngestionQueue';
import { planName } from '../../core/planNames';
import { countEn } from '../../core/lang';

export interface ImportReviewCase {
  id: string;
  name?: string;
  source_dir?: string | null;
  filing_dir?: string | null;
  security_level?: string | null;
}

interface ImportReviewDialogProps {
  openModal: boolean;
  activeCase: ImportReviewCase;
  settings: PublicSettings | null;
  queue: QueueView;
  onClose: () => void;
  /** Opens a completed row's document in the reader. */
  onOpenDocument?: (item: QueueItem) => void;
}

const SUMMARY_TONE = {
  ok: 'border-emerald-200 bg-emerald-50 text-emerald-800',
  warn: 'border-amber-200 bg-amber-50 text-amber-800',
  error: 'border-red-200 bg-red-50 text-red-700',
  neutral: 'border-slate-200 bg-slate-50 text-slate-700',
} as const;

export function ImportReviewDialog({ openModal, activeCase, settings, queue, onClose, onOpenDocument }: ImportReviewDialogProps) {
  const { tr, lang } = useLang();
  const [ignored, setIgnored] = useState<IgnoredFileEntry[]>([]);
  const [ignoredOpen, setIgnoredOpen] = useState(false);
  const [leftOutOpen, setLeftOutOpen] = useState(false);
  const [logOpen, setLogOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  // The status line: what the dialog's last step did, worded when shown; one that tells of the
  // queue's rows stands only until the rows are filled again from anywhere else.
  const [statusNote, setStatusNote] = useState<{ notice: ReviewNotice; fill: number | null } | null>(null);
  const setStatus = (notice: ReviewNotice | null, tellsOfRows = true) => setStatusNote(notice ? { notice, fill: tellsOfRows ? queue.currentFills() : null } : null);
  const status = statusNote && (statusNote.fill === null || statusNote.fill === queue.fills) ? noticeText(statusNote.notice, tr) : null;
  const [ignoring, setIgnoring] = useState<string | null>(null);
  const caseId = activeCase.id;

  useEffect(() => {
    if (!openModal) return;
    let current = true;
    listIgnored(caseId)
      .then((list) => current && setIgnored(Array.isArray(list) ? list : []))
      .catch(() => current && setIgnored([]));
    return () => {
      current = false;
    };
  }, [openModal, caseId]);

  // Looked at only while the review is open.
  const vision = useRoutedReadiness(activeCase, openModal ? settings : null, 'vlm', lang);

  if (!openModal) return null;

  const { items, running } = queue;
  const stats = pendingStats(items);
  const scanning = busy || queue.scanningFolder;
  const groups = extensionGroups(stats.pending);
  const percent = overallPercent(items);
  const advanced = settings?.advanced_mode === true;
  const hasFolder = Boolean(activeCase.source_dir?.trim() || activeCase.filing_dir?.trim());

  const title =
    queue.reviewContext === 'new_case'
      ? tr('新建课题 · 预备解析文献确认清单', 'New Research Project · Pre-Transcription Literature Review', '新規課題 · 転写前の文献確認リスト')
      : queue.reviewContext === 'incremental'
        ? tr('增量扫描 · 预备解析文献确认清单', 'Incremental Scan · Pre-Transcription Literature Review', '増分スキャン · 転写前の文献確認リスト')
        : queue.reviewContext === 'drop'
          ? tr('拖入文献 · 预备解析文献确认清单', 'Dropped Literature · Pre-Transcription Review', '投入文献 · 転写前の確認リスト')
          : queue.reviewContext === 'interrupted'
            ? tr('继续中断的导入 · 预备解析文献确认清单', 'Continue an Interrupted Import · Pre-Transcription Review', '中断した取り込みの再開 · 転写前の確認リスト')
            : queue.reviewContext === 'outcomes'
              ? tr('此前导入留下的失败与待处理项', 'Failures and items left by earlier imports', '以前の取り込みで残った失敗・要対応の項目')
              : tr(
              '预备解析确认与转录队列（支持中 / 英 / 日竖排古籍 PDF · Office · 音视频 · ZIP）',
              'Pre-Transcription Review & Queue (CJK vertical PDFs · Office · Audio/Video · ZIP)',
              '転写前確認とキュー（中・英・日縦書きPDF · Office · 音声/動画 · ZIP）',
            );

  const addFiles = async () => {
    const paths = await pickPaths({
      multiple: true,
      filters: [
        {
          name: tr('全部支持文献资料与压缩包 (PDF / Office / 图片 / 音视频 / ZIP)', 'All supported sources & archives (PDF / Office / images / audio & video / ZIP)', '対応する全資料とアーカイブ (PDF / Office / 画像 / 音声・動画 / ZIP)'),
          extensions: IMPORTABLE_EXTENSIONS,
        },
      ],
    }).catch(() => [] as string[]);
    if (paths.length === 0) return;
    setStatus(null);
    setBusy(true);
    setStatus({ kind: 'checking_files' }, false);
    try {
      const added = await queue.addPaths(paths, caseId);
      setStatus({ kind: 'files_added', added });
    } catch {
      setStatus(null);
    } finally {
      setBusy(false);
    }
  };

  const addFolder = async () => {
    const [folder] = await pickPaths({ directory: true, multiple: false }).catch(() => [] as string[]);
    if (!folder) return;
    setBusy(true);
    setStatus({ kind: 'scanning_folder' }, false);
    try {
      const added = await queue.addPaths([folder], caseId);
      setStatus({ kind: 'folder_added', added });
    } catch {
      setStatus(null);
    } finally {
      setBusy(false);
    }
  };

  const rescan = async () => {
    setStatus({ kind: 'scanning_project' }, false);
    setBusy(true);
    try {
      const answer = await scanIncrementalCaseFolder(caseId);
      queue.noteLeftOut(answer);
      const total = answer.counts?.total ?? 0;
      const skippedIngested = answer.skipped_ingested ?? 0;
      if (total > 0) {
        const added = queue.enqueueIncrementalCandidates(caseId, answer.candidates ?? [], 'incremental', false);
        setStatus({ kind: 'project_listed', added, skippedIngested, skippedIgnored: answer.skipped_ignored ?? 0 });
      } else {
        setStatus({ kind: 'project_nothing_new', skippedIngested });
      }
    } catch (reason) {
      setStatus({ kind: 'project_scan_failed', reason }, false);
    } finally {
      setBusy(false);
    }
  };

  const ignoreItem = async (item: QueueItem) => {
    setIgnoring(item.item_id);
    try {
      const list = await ignoreFiles(caseId, [{ file_hash: item.sha256 ?? '', file_name: item.file_name, file_path: item.pdf_path }]);
      setIgnored(Array.isArray(list) ? list : []);
      queue.removeItem(item.item_id);
      setStatus({ kind: 'ignored', name: item.file_name }, false);
    } catch (reason) {
      setStatus({ kind: 'ignore_failed', reason }, false);
    } finally {
      setIgnoring(null);
    }
  };

  const restore = async (entry: IgnoredFileEntry) => {
    try {
      const list = await unignoreFile(caseId, entry.file_hash);
      setIgnored(Array.isArray(list) ? list : []);
      let added = 0;
      if (entry.file_path && !running) added = await queue.addPaths([entry.file_path], caseId).catch(() => 0);
      setStatus(added > 0 ? { kind: 'restored_listed', name: entry.file_name } : { kind: 'restored', name: entry.file_name }, false);
    } catch (reason) {
      setStatus({ kind: 'restore_failed', reason }, false);
    }
  };

  const closeLater = () => {
    if (stats.pending.length > 0 && stats.selectedCount === 0) queue.clearQueue();
    onClose();
  };

  const btn = 'flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-xs font-medium transition disabled:cursor-not-allowed disabled:opacity-50';
  const outcome = running ? null : queue.lastOutcome;
  const failedNote = outcomeNote(outcome, tr);
  const toReview = reviewNote(outcome, tr);
  const tone = outcomeTone(outcome);
  // A batch has ended (or was refused) and nothing new waits to run: the main button closes.
  const finished = outcome !== null && !items.some((item) => item.status === 'queued' && item.selected !== false);
  const showProgress = items.length > 0 && (running || queue.completedCount > 0 || queue.failedCount > 0 || queue.cancelledCount > 0 || queue.attentionCount > 0);
  const barColor = (queue.failedCount > 0 || queue.attentionCount > 0) && !running ? 'bg-amber-500' : percent >= 100 ? 'bg-emerald-500' : 'bg-indigo-500';
  // Failed items and items stored without their content can be run again; cancelled items apart.
  const retryCount = queue.failedCount + queue.attentionCount;
  const retryLabel =
    queue.attentionCount > 0
      ? tr(`重试失败与需处理项 (${retryCount})`, `Retry failed and attention items (${retryCount})`, `失敗・要対応分を再試行（${retryCount}）`)
      : tr(`仅重试失败项 (${retryCount})`, `Retry failed only (${retryCount})`, `失敗分のみ再試行（${retryCount}）`);
  const retryButtons = (
    <>
      {retryCount > 0 && (
        <button type="button" onClick={() => void queue.retryFailed(caseId)} className={`${btn} border-amber-300 bg-amber-50 text-amber-800 hover:bg-amber-100`} data-testid="retry-failed">
          {retryLabel}
        </button>
      )}
      {queue.cancelledCount > 0 && (
        <button type="button" onClick={() => void queue.retryCancelled(caseId)} className={`${btn} border-slate-300 bg-white text-slate-700 hover:bg-slate-50`} data-testid="retry-cancelled">
          {tr(`重新导入已取消项 (${queue.cancelledCount})`, `Import cancelled again (${queue.cancelledCount})`, `中止分を再取込（${queue.cancelledCount}）`)}
        </button>
      )}
    </>
  );

  return (
    <Dialog
      open
      onClose={onClose}
      testId="import-review-dialog"
      className="flex max-h-[88vh] w-full max-w-[880px] flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white text-slate-800 shadow-2xl"
    >
      <header className="flex items-start gap-3 border-b border-slate-100 px-5 py-3.5">
        <span className="mt-0.5 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-[var(--pm-accent-soft)] text-[var(--pm-accent)]">
          <Inbox className="h-4 w-4" aria-hidden />
        </span>
        <div className="min-w-0 flex-1">
          <DialogTitle className="truncate text-[15px] font-semibold" data-testid="import-title">
            {title}
          </DialogTitle>
          <p className="truncate text-xs text-slate-500">
            {tr('目标课题：', 'Target project: ', '対象課題：')}
            <span className="font-medium text-slate-700">{activeCase.name}</span>
            {advanced && (
              <>
                {' · '}
                {tr('视觉算力：', 'Vision compute: ', 'ビジョン計算：')}
                {vision.profile ? `${planName(vision.profile, lang)} / ${vision.model}` : vision.model}
                {tr(
                  `（每页 ${gridWords(settings?.tile_grid)} 分块，${settings?.workers || 5} 路并行）`,
                  ` (${gridWords(settings?.tile_grid)} tiles a page, ${settings?.workers || 5} at a time)`,
                  `（1 ページ ${gridWords(settings?.tile_grid)} 分割・同時 ${settings?.workers || 5} 件）`,
                )}
              </>
            )}
          </p>
        </div>
        <DialogCloseButton
          onClose={onClose}
          label={tr('关闭', 'Close', '閉じる')}
          title={running ? tr('最小化到后台继续运行', 'Minimise; keeps running in the background', '最小化してバックグラウンドで継続') : tr('关闭（未开始的文件将保留至下次增量扫描）', 'Close (files not started stay for the next incremental scan)', '閉じる（未開始のファイルは次回の増分スキャンまで保持）')}
        >
          {running ? <Minimize2 className="h-4 w-4" aria-hidden /> : <X className="h-4 w-4" aria-hidden />}
        </DialogCloseButton>
      </header>

      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
        {!vision.ready && (
          <div className="flex items-start gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-800" data-testid="compute-warning">
            <TriangleAlert className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden />
            {vision.reason}
          </div>
        )}
        {!running && stats.pending.length > 0 && (
          <p className="rounded-lg bg-indigo-50/60 px-3 py-2 text-xs leading-relaxed text-indigo-900">
            {tr(
              '请先筛选确认要转录的文件：取消勾选或按扩展名一键取消（如跳过 .mp4）即为「稍后扫描」，后续点击增量扫描时仍会重新列出；点击行右侧「忽略」则永久跳过不再提示。',
              'Review what to transcribe first: unchecking a file or a whole extension (e.g. skip .mp4) means "scan later" — the next incremental scan lists it again; "Ignore" on a row skips it for good.',
              'まず転写するファイルを確認してください：チェックを外す、または拡張子ごとに外す（例：.mp4 をスキップ）と「後でスキャン」になり、次回の増分スキャンで再表示されます。行右の「無視」は永久に除外します。',
            )}
          </p>
        )}

        <div className="flex flex-wrap items-center gap-2">
          <button type="button" disabled={running} onClick={() => void addFiles()} className={`${btn} border-slate-300 bg-white text-slate-700 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]`}>
            <FilePlus2 className="h-3.5 w-3.5" aria-hidden />
            {tr('添加文件 / ZIP', 'Add Files / ZIP', 'ファイル / ZIP を追加')}
          </button>
          <button type="button" disabled={running} onClick={() => void addFolder()} className={`${btn} border-slate-300 bg-white text-slate-700 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]`} data-testid="add-folder">
            <FolderInput className="h-3.5 w-3.5" aria-hidden />
            {tr('导入整个文件夹', 'Add Folder', 'フォルダーごと追加')}
          </button>
          {hasFolder && (
            <button type="button" disabled={running || scanning} onClick={() => void rescan()} className={`${btn} border-slate-300 bg-white text-slate-700 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]`} data-testid="rescan-folder">
              <RefreshCw className={`h-3.5 w-3.5 ${scanning ? 'animate-spin' : ''}`} aria-hidden />
              {tr('重新扫描课题夹', 'Re-scan Project Folder', '課題フォルダーを再スキャン')}
            </button>
          )}
          <div className="ml-auto flex items-center gap-3">
            <label className="flex items-center gap-1.5 text-xs text-slate-600">
              <input type="checkbox" checked={queue.resume} disabled={running} onChange={(event) => queue.setResume(event.target.checked)} className="h-3.5 w-3.5 accent-[var(--pm-accent)]" />
              {tr('断点续传', 'Resume cache', 'レジューム')}
            </label>
            {items.length > 0 && !running && (
              <button
                type="button"
                onClick={() => {
                  queue.clearQueue();
                  setStatus(null);
                }}
                className="text-xs text-slate-500 hover:text-red-600 hover:underline"
              >
                {tr('清空列表', 'Clear', 'リストを消去')}
              </button>
            )}
          </div>
        </div>

        {!running && groups.length > 0 && (
          <ExtensionFilter
            groups={groups}
            pending={stats.pending.length}
            selected={stats.selectedCount}
            later={stats.laterCount}
            onSelectAll={queue.setAllSelected}
            onExtension={queue.setExtensionSelected}
          />
        )}

        {!running && stats.cloudItems.length > 0 && (
          <div className="flex flex-wrap items-center gap-2 rounded-lg border border-sky-200 bg-sky-50 px-3 py-2 text-xs text-sky-900">
            <p className="min-w-0 flex-1">
              {tr(
                `检测到 ${stats.cloudItems.length} 份仅存储在云盘（iCloud / OneDrive / 网盘）尚未下载到本机的文献文件，扫描已自动跳过读取以防卡死，并默认不勾选。可先转录本机就绪文献，或勾选云端文件在转录时自动按需拉取（45s 无响应自动保护跳过）。`,
                `${countEn(stats.cloudItems.length, 'file')} live only in a cloud drive (iCloud / OneDrive / …) and are not downloaded; the scan did not read them and left them unchecked. Transcribe local files first, or check the cloud files to fetch them on demand (skipped after 45 s without progress).`,
                `クラウド（iCloud / OneDrive など）のみにあり未ダウンロードの文献が ${stats.cloudItems.length} 件あります。フリーズ防止のため読み取らず、既定で未チェックです。ローカルの文献を先に転写するか、チェックして転写時に取得できます（45秒無応答で自動スキップ）。`,
              )}
            </p>
            <button type="button" onClick={() => queue.setCloudOnlySelected(!stats.allCloudSelected)} className="rounded-md border border-sky-300 bg-white px-2 py-1 text-[11px] font-medium text-sky-800 hover:bg-sky-100">
              {stats.allCloudSelected
                ? tr('取消勾选云端文件', 'Uncheck Cloud Files', 'クラウドファイルのチェックを外す')
                : tr('勾选全部云端文件（转录时自动拉取）', 'Check all cloud files (fetched during transcription)', 'クラウドファイルをすべてチェック（転写時に取得）')}
            </button>
          </div>
        )}

        {scanning && status === null && (
          <p className="flex items-center gap-2 text-xs text-slate-500">
            <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
            {tr('正在快速扫描课题资料文件夹（自动识别并跳过云盘占位文件的阻塞读取）…', 'Quickly scanning the project folder (cloud placeholders are recognised and never read)…', '課題資料フォルダーを高速スキャン中（クラウドのプレースホルダーは読み取りをスキップ）…')}
          </p>
        )}
        {status !== null && (
          <p className="text-xs text-slate-600" data-testid="import-status">
            {status}
          </p>
        )}
        {queue.errorMsg && (
          <p role="alert" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-xs whitespace-pre-wrap text-red-700" data-testid="import-error">
            {failedNote && !queue.summaryMessage && (
              <strong className="mr-1.5 font-semibold" data-testid="import-failed-count">
                {failedNote}
              </strong>
            )}
            {queue.summary?.alert && queue.errorMsg === queue.summary.message
              ? batchSummaryText(queue.summary, queue.errorMsg, tr, items)
              : queue.errorNotice
                ? queueErrorText(queue.errorNotice, tr)
                : (startRefusalWords(queue.errorKind, tr) ?? haltWords(queue.errorKind, queue.errorMsg, tr) ?? queue.errorMsg)}
          </p>
        )}
        {queue.summaryMessage && (
          <p className={`rounded-lg border px-3 py-2 text-xs whitespace-pre-wrap ${SUMMARY_TONE[tone]}`} data-testid="import-summary" data-tone={tone}>
            {failedNote && (
              <strong className="mr-1.5 font-semibold" data-testid="import-failed-count">
                {failedNote}
              </strong>
            )}
            {batchSummaryText(queue.summary, queue.summaryMessage, tr, items)}
          </p>
        )}
        {toReview && (
          <p className="-mt-1 flex items-center gap-1.5 px-1 text-xs text-amber-800" data-testid="import-review-note">
            <TriangleAlert className="h-3.5 w-3.5 shrink-0" aria-hidden />
            {toReview}
          </p>
        )}

        {showProgress && (
          <div data-testid="import-progress">
            <div className="mb-1 flex items-center justify-between text-xs text-slate-600">
              <span>
                {tr('转录进度：', 'Progress: ', '転写進捗：')}
                <span className="font-medium text-slate-800">
                  {queue.completedCount}/{items.length}
                </span>
                {tr(' 份已完成', ' done', ' 件完了')}
                {queue.failedCount > 0 && (
                  <span className="text-amber-700" data-testid="import-progress-failed">
                    {tr(` (${queue.failedCount} 失败)`, ` (${queue.failedCount} failed)`, `（${queue.failedCount} 失敗）`)}
                  </span>
                )}
                {queue.cancelledCount > 0 && (
                  <span className="text-slate-500" data-testid="import-cancelled-count">
                    {tr(` (${queue.cancelledCount} 已取消)`, ` (${queue.cancelledCount} cancelled)`, `（${queue.cancelledCount} 中止）`)}
                  </span>
                )}
                {queue.attentionCount > 0 && (
                  <span className="text-amber-700" data-testid="import-attention-count">
                    {tr(` (${queue.attentionCount} 需处理)`, ` (${queue.attentionCount} need attention)`, `（${queue.attentionCount} 要対応）`)}
                  </span>
                )}
              </span>
              <span className="font-mono" data-testid="import-percent">
                {percent}%{queue.totalTokens > 0 ? ` · ${groupDigits(queue.totalTokens)} tok` : ''}
              </span>
            </div>
            <div className="h-1.5 overflow-hidden rounded-full bg-slate-100">
              <div className={`h-full rounded-full transition-[width] duration-300 ${barColor}`} style={{ width: `${percent}%` }} />
            </div>
          </div>
        )}

        {items.length === 0 ? (
          <div className="flex flex-col items-center justify-center rounded-xl border border-dashed border-slate-200 px-6 py-10 text-center" data-testid="import-empty">
            {scanning ? (
              <>
                <Loader2 className="mb-2 h-5 w-5 animate-spin text-[var(--pm-accent)]" aria-hidden />
                <p className="text-sm text-slate-700">{tr('研究课题已创建成功，正在后台扫描课题文件夹文献清单…', 'Project created — scanning its folder for sources in the background…', '課題を作成しました。課題フォルダーの文献をバックグラウンドでスキャン中…')}</p>
                <p className="mt-1 text-xs text-slate-400">{tr('云端未下载文件将自动免读取识别，绝不卡死；您也可以随时关闭此窗口稍后再扫', 'Cloud-only files are recognised without reading them; you can close this window and scan later', 'クラウドのみのファイルは読み取らずに識別します。いつでも閉じて後でスキャンできます')}</p>
              </>
            ) : (
              <>
                <Inbox className="mb-2 h-6 w-6 text-slate-300" aria-hidden />
                <p className="text-sm text-slate-600">{tr('当前没有待确认转录的文件', 'No files waiting for review', '確認待ちのファイルはありません')}</p>
                <p className="mt-1 text-xs text-slate-400">{tr('可点击上方按钮选择文件、ZIP 压缩包或整个文件夹；添加后会在此列出供您勾选确认后再开始转录', 'Use the buttons above to add files, ZIP archives or a whole folder; they are listed here for you to check before transcription starts', '上のボタンでファイル・ZIP・フォルダーを追加すると、ここに一覧表示され、確認後に転写を開始できます')}</p>
              </>
            )}
          </div>
        ) : (
          <ul className="max-h-[300px] overflow-y-auto rounded-xl border border-slate-200" data-testid="import-list">
            {items.map((item, index) => (
              <ImportItemRow
                key={item.item_id}
                item={item}
                index={index}
                running={running}
                ignoring={ignoring === item.item_id}
                onToggle={() => queue.toggleItemSelected(item.item_id)}
                onPages={(value) => queue.updateItemPages(item.item_id, value)}
                onIgnore={() => void ignoreItem(item)}
                onRemove={() => queue.removeItem(item.item_id)}
                onOpen={onOpenDocument ? () => onOpenDocument(item) : undefined}
              />
            ))}
          </ul>
        )}

        {queue.leftOut && <LeftOutList report={queue.leftOut} expanded={leftOutOpen} onToggle={() => setLeftOutOpen((v) => !v)} />}
        {ignored.length > 0 && <IgnoredList entries={ignored} expanded={ignoredOpen} onToggle={() => setIgnoredOpen((v) => !v)} onRestore={(entry) => void restore(entry)} />}

        {queue.logs.length > 0 && (
          <div className="rounded-xl border border-slate-200">
            <button type="button" onClick={() => setLogOpen((v) => !v)} aria-expanded={logOpen} className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-xs text-slate-600 hover:bg-slate-50">
              {logOpen ? <ChevronDown className="h-3.5 w-3.5" aria-hidden /> : <ChevronRight className="h-3.5 w-3.5" aria-hidden />}
              <Terminal className="h-3.5 w-3.5 text-slate-400" aria-hidden />
              {tr(`解析实时日志（${queue.logs.length} 条）`, `Live analysis log (${countEn(queue.logs.length, 'line')})`, `解析のリアルタイムログ（${queue.logs.length} 行）`)}
            </button>
            {logOpen && (
              <pre className="max-h-32 overflow-y-auto rounded-b-xl bg-slate-50 px-3 py-2 font-mono text-[11px] leading-relaxed whitespace-pre-wrap text-slate-800" data-testid="import-log">
                {queue.logs.map((entry) => logLineShown(entry, tr)).join('\n')}
              </pre>
            )}
          </div>
        )}
      </div>

      <footer className="flex flex-wrap items-center gap-3 border-t border-slate-100 bg-slate-50/70 px-5 py-3">
        <p className="min-w-0 flex-1 text-[11.5px] text-slate-500">
          {running
            ? tr('每完成 1 篇即实时入库，可点击「后台运行」边解析边精读。', 'Each finished file is indexed at once — choose "Run in Background" to read while parsing continues.', '1 件完了ごとに即時取込されます。「バックグラウンド実行」で解析しながら精読できます。')
            : finished
              ? queue.failedCount > 0
                ? tr('失败原因见各行说明；可仅重试失败项，或关闭此窗口。', 'Each failed row says why; retry the failed ones or close this window.', '失敗の理由は各行に表示されています。失敗分のみ再試行するか、このウィンドウを閉じてください。')
                : queue.attentionCount > 0
                  ? tr('「需处理」的文件已入库但内容未能提取：按各行说明完成设置后重试即可补全。', 'Rows marked "Needs attention" were stored without their content: set up what each row names, then retry.', '「要対応」のファイルは取り込まれましたが内容を抽出できませんでした。各行の案内に従って設定してから再試行してください。')
                  : queue.cancelledCount > 0
                    ? tr('已取消的文件未导入；可重新导入已取消项，或关闭此窗口。', 'Cancelled files were not imported; import them again or close this window.', '中止したファイルは取り込まれていません。再取込するか、このウィンドウを閉じてください。')
                    : tr('本批文献已处理完毕，可关闭此窗口开始研读。', 'This batch is done; close this window to start reading.', 'このバッチは完了しました。ウィンドウを閉じて精読を始められます。')
              : stats.laterCount > 0
              ? tr(
                  `未勾选的 ${stats.laterCount} 份「稍后扫描」材料本次不会转录，后续点「增量扫描」会自动再次列出。`,
                  `${stats.laterCount} unchecked "scan later" files are not transcribed now; the next incremental scan lists them again.`,
                  `未チェックの「後でスキャン」資料 ${stats.laterCount} 件は今回転写されません。次回の増分スキャンで再表示されます。`,
                )
              : tr('确认无误后点击右侧按钮开始转录；支持含中文/日文文件名的 ZIP 压缩包自动解包。', 'When everything looks right, start transcription on the right; ZIP archives with Chinese or Japanese names are unpacked automatically.', '問題なければ右のボタンで転写を開始します。中国語・日本語ファイル名の ZIP も自動展開します。')}
        </p>
        <div className="flex items-center gap-2">
          {running ? (
            <>
              <button type="button" onClick={onClose} className={`${btn} border-slate-300 bg-white text-slate-700 hover:bg-slate-50`}>
                <Minimize2 className="h-3.5 w-3.5" aria-hidden />
                {tr('后台运行', 'Run in Background', 'バックグラウンド実行')}
              </button>
              <button type="button" disabled={queue.cancelling} onClick={() => void queue.cancelActive()} className={`${btn} border-red-200 bg-red-50 text-red-700 hover:bg-red-100`} data-testid="cancel-import">
                {queue.cancelling ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <Square className="h-3 w-3" aria-hidden />}
                {queue.cancelling ? tr('正在中止…', 'Stopping…', '中止中…') : tr('中止任务', 'Stop', 'タスクを中止')}
              </button>
            </>
          ) : finished ? (
            <>
              {retryButtons}
              {stats.pending.length === 0 && items.length > 0 && (
                <button type="button" onClick={() => void queue.startBatch(caseId)} className={`${btn} border-slate-300 bg-white text-slate-700 hover:bg-slate-50`}>
                  {tr(`重新解析全部 (${items.length} 份)`, `Re-parse all (${items.length})`, `すべて再解析（${items.length} 件）`)}
                </button>
              )}
              <button type="button" data-testid="import-done-close" onClick={onClose} className={`${btn} border-transparent bg-[var(--pm-accent)] text-[var(--pm-accent-fg)] shadow-sm hover:opacity-90`}>
                {tr('关闭', 'Close', '閉じる')}
              </button>
            </>
          ) : (
            <>
              <button type="button" onClick={closeLater} className={`${btn} border-slate-300 bg-white text-slate-700 hover:bg-slate-50`}>
                {stats.pending.length > 0 ? tr('全部稍后扫描', 'Scan Later', 'すべて後でスキャン') : tr('关闭', 'Close', '閉じる')}
              </button>
              {retryButtons}
              {stats.pending.length > 0 && stats.selectedCount === 0 ? (
                <button
                  type="button"
                  onClick={() => {
                    queue.clearQueue();
                    onClose();
                  }}
                  className={`${btn} border-transparent bg-slate-700 text-white hover:bg-slate-800`}
                >
                  {tr(`确认跳过本次 (${stats.laterCount} 份留待下次增量)`, `Skip this time (${stats.laterCount} kept for the next incremental scan)`, `今回はスキップ（${stats.laterCount} 件は次回の増分へ）`)}
                </button>
              ) : (
                <button
                  type="button"
                  disabled={items.length === 0}
                  onClick={() => void queue.startBatch(caseId)}
                  data-testid="start-import"
                  className={`${btn} border-transparent bg-[var(--pm-accent)] text-[var(--pm-accent-fg)] shadow-sm hover:opacity-90`}
                >
                  {stats.selectedCount > 0
                    ? tr(
                        `确认并开始转录 (${stats.selectedCount} 份${stats.laterCount > 0 ? ` · 稍后 ${stats.laterCount} 份` : ''})`,
                        `Confirm & start (${stats.selectedCount}${stats.laterCount > 0 ? ` · ${stats.laterCount} later` : ''})`,
                        `確認して転写開始（${stats.selectedCount} 件${stats.laterCount > 0 ? ` · 後で ${stats.laterCount} 件` : ''}）`,
                      )
                    : tr(`重新解析全部 (${items.length} 份)`, `Re-parse all (${items.length})`, `すべて再解析（${items.length} 件）`)}
                </button>
              )}
            </>
          )}
        </div>
      </footer>
    </Dialog>
  );
}
