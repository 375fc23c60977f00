import { FolderSearch, HardDriveDownload, HardDriveUpload, Loader2, Trash2, Truck } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { canReveal } from '../../core/fileBrowser';
import { useLang } from '../../hooks/useLang';
import { MirrorReport } from './MirrorReport';
import type { MirrorReportData } from './mirrorReport';
import type { CaseMirrorStatus, FolderBusy } from './mirrorTypes';
import { formatBytes } from './projectList';
import { countEn } from '../../core/lang';

interface MirrorBoxProps {
  status: CaseMirrorStatus | null;
  folder: string;
  busy: FolderBusy;
  notice: string | null;
  /** What the last sync in this editor did not carry over. */
  report?: MirrorReportData | null;
  onSyncDown: (custom: boolean) => void;
  onSyncUp: () => void;
  onRelease: () => void;
  onRelocate: () => void;
  onReveal: (path: string) => void;
}

function Badge({ tone, children, testId }: { tone: 'sky' | 'emerald' | 'amber'; children: ReactNode; testId: string }) {
  const cls = {
    sky: 'border-sky-200 bg-sky-50 text-sky-800',
    emerald: 'border-emerald-200 bg-emerald-50 text-emerald-800',
    amber: 'border-amber-200 bg-amber-50 text-amber-800',
  }[tone];
  return (
    <span className={`rounded-full border px-1.5 py-px text-[10px] font-medium ${cls}`} data-testid={testId}>
      {children}
    </span>
  );
}

const primaryCls =
  'flex items-center gap-1 rounded-md bg-[var(--pm-accent)] px-2.5 py-1 text-xs font-medium text-white hover:opacity-90 disabled:opacity-50';
const secondaryCls =
  'flex items-center gap-1 rounded-md border border-slate-300 bg-white px-2.5 py-1 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-50';

function Spin({ on, icon }: { on: boolean; icon: ReactNode }) {
  return on ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <>{icon}</>;
}

/** The project editor's box for the offline mirror and the relocation of the project folder. */
export function MirrorBox({ status, folder, busy, notice, report, onSyncDown, onSyncUp, onRelease, onRelocate, onReveal }: MirrorBoxProps) {
  const { tr } = useLang();
  const [revealRefused, setRevealRefused] = useState(false);
  // Asked at the click: in a browser only a core on this same computer can show a folder.
  const reveal = async (path: string) => {
    const can = await canReveal();
    setRevealRefused(!can);
    if (can) onReveal(path);
  };
  const anyBusy = busy !== null;
  const ready = !!status?.mirror_online && !!status.local_mirror_dir;
  const sourceOnline = !!status?.source_online;
  const blank = folder.trim() === '';
  return (
    <div className="mt-2 rounded-lg border border-slate-200 bg-slate-50 p-2.5" data-testid="mirror-box">
      <div className="mb-1.5 flex flex-wrap items-center gap-1.5">
        <span className="text-xs font-semibold text-slate-700">
          {tr('外出/图书馆离线镜像 & 课题目录迁移', 'Offline Local Mirror & Folder Relocation', 'オフラインミラー・課題フォルダ移行')}
        </span>
        {status?.is_external_or_nas && (
          <Badge tone="sky" testId="mirror-nas-badge">
            {tr('检测到 NAS / 外置盘', 'NAS / External Drive', 'NAS・外部ドライブ')}
          </Badge>
        )}
        {status?.source_dir &&
          (status.source_online ? (
            <Badge tone="emerald" testId="mirror-source-online">
              {tr('主目录在线', 'Primary Online', '元フォルダ接続中')}
            </Badge>
          ) : (
            <Badge tone="amber" testId="mirror-source-offline">
              {tr('主目录当前离线', 'Primary Offline', '元フォルダ未接続')}
            </Badge>
          ))}
        {status?.source_seems_unmounted && (
          <Badge tone="amber" testId="mirror-source-unmounted">
            {tr('主目录所在的磁盘似乎没有挂载', 'The drive seems unmounted', 'ドライブがマウントされていないようです')}
          </Badge>
        )}
      </div>

      {ready && status ? (
        <div className="rounded-md border border-emerald-200 bg-emerald-50 p-2" data-testid="mirror-ready">
          <div className="flex items-center justify-between gap-2">
            <span className="text-xs font-medium text-emerald-800" data-testid="mirror-ready-line">
              {tr(
                `🟢 本机离线镜像就绪（${status.mirror_file_count} 份 · ${formatBytes(status.mirror_total_bytes)}）`,
                `🟢 Local Mirror Ready (${countEn(status.mirror_file_count, 'file')} · ${formatBytes(status.mirror_total_bytes)})`,
                `🟢 ローカルミラー有効（${status.mirror_file_count} 件・${formatBytes(status.mirror_total_bytes)}）`,
              )}
            </span>
            <button
              type="button"
              onClick={() => void reveal(status.local_mirror_dir ?? '')}
              aria-describedby={revealRefused ? 'mirror-reveal-refused' : undefined}
              className="flex shrink-0 items-center gap-0.5 text-[11px] text-emerald-800 underline-offset-2 hover:underline"
              data-testid="mirror-reveal"
            >
              <FolderSearch className="h-3 w-3" aria-hidden />
              {tr('打开目录', 'Reveal', '開く')}
            </button>
          </div>
          <div className="mt-1 truncate font-mono text-[11px] text-slate-600" title={status.local_mirror_dir ?? undefined} data-testid="mirror-path">
            {status.local_mirror_dir}
          </div>
          {revealRefused && (
            <p role="status" id="mirror-reveal-refused" className="mt-1 text-[11px] text-amber-800" data-testid="mirror-reveal-refused">
              {tr(
                '浏览器里无法打开本机文件夹：请在文件管理器中打开上面的路径，或在桌面窗口中使用此按钮。',
                'A browser cannot open a folder on this computer: open the path above in your file manager, or use this button in the desktop window.',
                'ブラウザーではこのコンピューターのフォルダーを開けません。上のパスをファイルマネージャーで開くか、デスクトップウィンドウでこのボタンを使ってください。',
              )}
            </p>
          )}
          {status.unsynced_local_files > 0 && (
            <p className="mt-1.5 rounded border border-amber-200 bg-amber-50 px-2 py-1 text-[11px] leading-relaxed text-amber-800" data-testid="mirror-unsynced">
              {tr(
                `检测到离线期间本机新增/修改 ${status.unsynced_local_files} 份文献材料，连上主目录（NAS）后请点击「同步回主目录」。`,
                `${status.unsynced_local_files} new/modified local file(s) pending sync back to primary folder.`,
                `オフライン中に追加・更新された文献が ${status.unsynced_local_files} 件あります。接続後に同期してください。`,
              )}
            </p>
          )}
          {((status.skipped_unreadable ?? 0) > 0 || (status.passed_over ?? 0) > 0) && (
            <p className="mt-1 text-[11px] text-amber-800" data-testid="mirror-last-skips">
              {tr(
                `上次同步：${status.skipped_unreadable ?? 0} 个无法读取、${status.passed_over ?? 0} 项未同步。`,
                `Last sync: ${status.skipped_unreadable ?? 0} unreadable, ${status.passed_over ?? 0} not synced.`,
                `前回の同期：読み取り不可 ${status.skipped_unreadable ?? 0} 件・未同期 ${status.passed_over ?? 0} 件。`,
              )}
            </p>
          )}
          <div className="mt-2 flex flex-wrap gap-1.5">
            <button type="button" className={primaryCls} disabled={anyBusy || !sourceOnline} onClick={onSyncUp} data-testid="mirror-sync-up">
              <Spin on={busy === 'sync_up'} icon={<HardDriveUpload className="h-3.5 w-3.5" aria-hidden />} />
              {tr('同步回主目录', 'Sync Back to Primary', '元フォルダへ増分同期')}
            </button>
            <button type="button" className={secondaryCls} disabled={anyBusy || !sourceOnline} onClick={() => onSyncDown(false)} data-testid="mirror-refresh">
              <Spin on={busy === 'sync_down'} icon={<HardDriveDownload className="h-3.5 w-3.5" aria-hidden />} />
              {tr('更新本机镜像', 'Refresh Mirror', 'ミラー更新')}
            </button>
            <button type="button" className={secondaryCls} disabled={anyBusy} onClick={onRelease} data-testid="mirror-release">
              <Spin on={busy === 'release'} icon={<Trash2 className="h-3.5 w-3.5" aria-hidden />} />
              {tr('释放本机空间', 'Release Mirror', '容量を解放')}
            </button>
          </div>
        </div>
      ) : (
        <div data-testid="mirror-create">
          <p className="text-[11px] leading-relaxed text-slate-600">
            {tr(
              '不动原实验室 NAS 目录；一键把原件增量镜像到本机硬盘，外出/图书馆断网亦可随时查阅 PDF/Word/音视频并拖入新文献，联网后一键增量同步回主目录。',
              'Leaves NAS intact; mirrors raw files locally for offline reading & new literature drops on the go, then incrementally syncs back.',
              'NASの元フォルダを動かさずローカルへ増分ミラーを作成。図書館や外出先でも原本閲覧・新規文献追加が可能で、接続後に増分同期できます。',
            )}
          </p>
          <div className="mt-2 flex flex-wrap gap-1.5">
            <button type="button" className={primaryCls} disabled={anyBusy || blank} onClick={() => onSyncDown(false)} data-testid="mirror-create-button">
              <Spin on={busy === 'sync_down'} icon={<HardDriveDownload className="h-3.5 w-3.5" aria-hidden />} />
              {tr('一键建立本机离线镜像', 'Create Offline Mirror', 'オフラインミラーを作成')}
            </button>
            <button type="button" className={secondaryCls} disabled={anyBusy || blank} onClick={() => onSyncDown(true)} data-testid="mirror-custom-button">
              {tr('自选本机目录…', 'Custom Local Folder…', '保存先を指定…')}
            </button>
          </div>
        </div>
      )}

      <div className="mt-2 flex flex-wrap items-center gap-1 border-t border-slate-200 pt-2 text-[11px] text-slate-600">
        <span>
          {tr('更换硬盘或彻底搬家？可完整复制并改绑主目录：', 'Changing drives permanently? Copy & rebind primary folder:', '保存先ドライブを恒久的に変更する場合：')}
        </span>
        <button
          type="button"
          disabled={anyBusy}
          onClick={onRelocate}
          data-testid="relocate-link"
          className="flex items-center gap-0.5 font-medium text-[var(--pm-accent)] hover:underline disabled:opacity-50"
        >
          <Spin on={busy === 'relocate'} icon={<Truck className="h-3 w-3" aria-hidden />} />
          {tr('永久迁移课题文件夹…', 'Relocate Folder…', 'フォルダを恒久移行…')}
        </button>
      </div>

      {notice && (
        <p className="mt-2 rounded-md border border-emerald-200 bg-emerald-50 px-2 py-1.5 text-xs text-emerald-800" data-testid="folder-notice">
          {notice}
        </p>
      )}
      {report && <MirrorReport report={report} />}
    </div>
  );
}
