// Software version and updates: the running and the latest version, notes, size and date, the
// progress of an update and its errors. A forced update cannot be dismissed.
import { Loader2, RefreshCw, ShieldCheck, X } from 'lucide-react';
import type { OtaProgressEvent } from '../../core/client';
import type { UpdateCheckResult } from '../../frame/types';
import { DIALOG_OVERLAY_CLASS, Dialog } from '../../components/Dialog';
import { useLang } from '../../hooks/useLang';
import { coreErrorText, progressText, type CoreFailure } from './coreTexts';
import { barWidth, formatPackageSize, formatReleaseDate } from './makerLogic';
import { PANEL, PANEL_STYLE, PRIMARY, SECONDARY } from './styles';

export interface UpdateDialogProps {
  open: boolean;
  updateInfo: (UpdateCheckResult & { release_notes?: string; published_at?: number | null }) | null;
  checking: boolean;
  checkError: CoreFailure | null;
  installing: boolean;
  progress: OtaProgressEvent | null;
  actionError: CoreFailure | null;
  onStartUpdate: () => void;
  /** Stops a download under way (nothing is installed yet). */
  onCancelUpdate?: () => void;
  onRecheck: () => void;
  onClose: () => void;
}

// The version this build runs, until the first check answers.
export const RUNNING_VERSION = __VT_VERSION__;

export function UpdateDialog(props: UpdateDialogProps) {
  const { open, updateInfo, checking, checkError, installing, progress, actionError } = props;
  const { tr, lang, brandTitle } = useLang();
  const forced = updateInfo?.force_update === true;
  const closable = !forced;
  const installable = updateInfo?.update_available === true && !!updateInfo.manifest;
  const current = updateInfo?.current_version || RUNNING_VERSION;
  const latest = updateInfo?.latest_version || current;
  const size = formatPackageSize(updateInfo?.dmg_size_bytes);
  const date = formatReleaseDate(updateInfo?.published_at ?? null, lang);
  const notes = updateInfo?.release_notes ?? '';
  const rawError = actionError ?? checkError;
  const error = rawError ? coreErrorText(rawError, lang) : null;
  const percent = Math.round(progress?.percent ?? 0);
  // Only a check that answered may say the version is current; a failed one says it failed.
  const checkFailed = !installable && checkError !== null;
  const cancellable = installing && (progress?.stage === 'downloading' || progress?.stage === 'verifying');
  // A forced update is drawn above every other layer, so it can always be installed.
  const overlay = forced ? DIALOG_OVERLAY_CLASS.replace('z-[300]', 'z-[500]') : undefined;

  return (
    <Dialog open={open} onClose={() => closable && props.onClose()} closeOnOutsidePress={closable} overlayClassName={overlay} className={PANEL} testId="update-dialog" label={tr('软件版本与自动更新', 'Software Version & OTA Update', 'バージョンと自動アップデート')}>
      <div style={PANEL_STYLE} className="flex min-h-0 flex-1 flex-col">
        <header className="flex items-start justify-between border-b px-5 py-3" style={{ borderColor: 'var(--pm-border)' }}>
          <div>
            <h2 className="text-base font-semibold">{tr('软件版本与自动更新', 'Software Version & OTA Update', 'バージョンと自動アップデート')}</h2>
            <p className="mt-0.5 text-xs text-[var(--pm-text-secondary)]" data-testid="update-current">
              {brandTitle} · {tr(`当前版本 v${current}`, `Current v${current}`, `現在のバージョン v${current}`)}
            </p>
          </div>
          {closable && (
            <button type="button" onClick={props.onClose} title={tr('关闭', 'Close', '閉じる')} aria-label={tr('关闭', 'Close', '閉じる')} className="rounded p-1 hover:bg-[var(--pm-accent-soft)]">
              <X className="h-4 w-4" aria-hidden />
            </button>
          )}
        </header>
        <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
          {checking && !installing ? (
            <div className="flex items-center gap-2 text-sm text-[var(--pm-text-secondary)]" data-testid="update-checking">
              <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
              {tr('正在通过就近节点检查官方签名新版本…', 'Checking nearest CDN node for signed updates…', '最寄りのノードで署名付きの新バージョンを確認しています…')}
            </div>
          ) : installable ? (
            <>
              <div className="rounded-xl border p-3" style={{ borderColor: 'var(--pm-ota-border)', background: 'var(--pm-ota-bg)' }}>
                <div className="flex flex-wrap items-center gap-2">
                  <span className="text-sm font-semibold" style={{ color: 'var(--pm-ota)' }} data-testid="update-latest">
                    {tr(`发现新版本 v${latest}`, `New Version v${latest} Available`, `新しいバージョン v${latest} があります`)}
                  </span>
                  {forced && (
                    <span className="rounded-full px-2 py-0.5 text-[10px] font-semibold" style={{ background: 'var(--pm-seal-bg)', color: 'var(--pm-seal)' }}>
                      {tr('重要安全升级', 'Critical Update', '重要なセキュリティ更新')}
                    </span>
                  )}
                </div>
                <div className="mt-1 text-xs text-[var(--pm-text-secondary)]" data-testid="update-line">
                  v{current} → v{latest}
                  {size && ` · ${size}`}
                  {date && ` · ${date}`}
                </div>
                <div className="mt-2 inline-flex items-center gap-1 text-[11px] text-[var(--pm-text-secondary)]">
                  <ShieldCheck className="h-3.5 w-3.5" style={{ color: 'var(--pm-ok)' }} aria-hidden />
                  {tr('Ed25519 签名', 'Ed25519 Signed', 'Ed25519 署名済み')}
                </div>
              </div>
              {notes !== '' && (
                <div>
                  <h3 className="mb-1 text-xs font-semibold text-[var(--pm-text-secondary)]">{tr('本次更新内容', 'Release Notes', 'リリースノート')}</h3>
                  <div className="max-h-40 overflow-y-auto rounded-lg border p-2 text-xs whitespace-pre-wrap" style={{ borderColor: 'var(--pm-border)' }} data-testid="update-notes">
                    {notes}
                  </div>
                </div>
              )}
              {installing && progress && (
                <div data-testid="update-progress">
                  <div className="flex items-center gap-2 text-xs">
                    <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
                    <span className="min-w-0 flex-1 truncate">{progressText(progress, lang, brandTitle)}</span>
                    <span className="font-mono">{percent}%</span>
                  </div>
                  <div className="mt-1.5 h-1.5 overflow-hidden rounded-full" style={{ background: 'var(--pm-accent-soft)' }}>
                    <div className="h-full rounded-full" style={{ width: `${barWidth(progress.percent, 2)}%`, background: 'var(--pm-ota)' }} />
                  </div>
                </div>
              )}
            </>
          ) : checkFailed ? (
            <p className="text-sm font-medium" data-testid="update-check-failed">
              {tr('检查更新失败，暂时无法确认是否有新版本。', 'The update check failed; whether a newer version exists is unknown.', 'アップデートの確認に失敗しました。新しいバージョンの有無は不明です。')}
            </p>
          ) : updateInfo ? (
            <div className="space-y-1">
              <p className="text-sm font-medium" data-testid="update-up-to-date">
                {tr(`当前已是最新版本（v${current}）`, `You're up to date (v${current})`, `最新バージョンです（v${current}）`)}
              </p>
              <p className="text-xs text-[var(--pm-text-secondary)]">
                {tr(
                  '有新版本发布时，软件会在右上角自动提示，支持一键下载并无感覆盖更新（本地文献库与数据库完全保留）。',
                  'When a new release is available, a badge appears in the top bar for one-click in-place updates (your local literature library and database remain intact).',
                  '新しいバージョンが公開されると上部にお知らせが表示され、ワンクリックでその場で更新できます（ローカルの文献ライブラリとデータベースはそのまま残ります）。',
                )}
              </p>
            </div>
          ) : (
            <p className="text-sm text-[var(--pm-text-secondary)]" data-testid="update-not-checked">
              {tr('尚未完成更新检查。', 'No update check has finished yet.', 'アップデートの確認はまだ完了していません。')}
            </p>
          )}
          {error && (
            <div role="alert" className="rounded-lg border px-3 py-2 text-xs whitespace-pre-wrap" style={{ borderColor: 'var(--pm-seal)', background: 'var(--pm-seal-bg)', color: 'var(--pm-seal)' }} data-testid="update-error">
              {error}
            </div>
          )}
          <p className="text-[11px] text-[var(--pm-text-muted)]">
            {tr(
              '更新包经 Ed25519 签名与 SHA-256 摘要双重校验，不影响任何本机文献库与研究数据。',
              'Verified via Ed25519 signature and SHA-256 digest without touching local research data.',
              'アップデートは Ed25519 署名と SHA-256 ダイジェストで検証され、ローカルの文献や研究データには影響しません。',
            )}
          </p>
        </div>
        <footer className="flex items-center justify-between gap-2 border-t px-5 py-3" style={{ borderColor: 'var(--pm-border)' }}>
          <button type="button" className={SECONDARY} disabled={checking || installing} onClick={props.onRecheck} data-testid="update-recheck">
            <RefreshCw className={`h-3.5 w-3.5 ${checking ? 'animate-spin' : ''}`} aria-hidden />
            {tr('重新检查', 'Check Again', '再確認')}
          </button>
          <div className="flex gap-2">
            {cancellable && props.onCancelUpdate && (
              <button type="button" className={SECONDARY} onClick={props.onCancelUpdate} data-testid="update-cancel">
                {tr('取消更新', 'Cancel Update', 'アップデートを中止')}
              </button>
            )}
            {closable && (
              <button type="button" className={SECONDARY} onClick={props.onClose} data-testid="update-dismiss">
                {installing ? tr('后台下载', 'Hide to Top Bar', 'バックグラウンドで続行') : installable ? tr('稍后提醒', 'Later', '後で') : tr('关闭', 'Close', '閉じる')}
              </button>
            )}
            {installable && (
              <button type="button" className={PRIMARY} disabled={installing} onClick={props.onStartUpdate} data-testid="update-start">
                {installing && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
                {installing ? tr('正在自动更新…', 'Updating…', '自動更新中…') : tr('一键下载并重启更新', 'Download & Restart', 'ダウンロードして再起動')}
              </button>
            )}
          </div>
        </footer>
      </div>
    </Dialog>
  );
}
