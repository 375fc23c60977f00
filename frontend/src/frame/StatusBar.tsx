import { useCallback, useRef, useState } from 'react';
import { Database, Lock, MonitorSmartphone, RefreshCw, ShieldCheck, SlidersHorizontal, Sparkles, TriangleAlert, X } from 'lucide-react';
import { joinValue } from '../core/labels';
import type { PublicSettings } from '../core/settingsTypes';
import type { ViewId } from '../core/viewCatalog';
import { useLang } from '../hooks/useLang';
import { useMenuDismiss } from '../hooks/useMenuDismiss';
import { searchIndexProgressText, searchIndexUnknownText, useSearchIndexProgress } from '../hooks/useSearchIndexProgress';
import { useVaultCores, type VaultCore } from '../hooks/useVaultCores';
import { ModeMenu } from './ModeMenu';
import type { CaseSummary, UpdateCheckResult } from './types';
import { countEn } from '../core/lang';

interface StatusBarProps {
  activeCase: CaseSummary | null;
  settings: PublicSettings | null;
  updateInfo: UpdateCheckResult | null;
  checkingUpdate?: boolean;
  onOpenUpdater?: () => void;
  onSelectView: (id: ViewId) => void;
  onOpenSettings: () => void;
  onOpenOnboarding?: () => void;
  onToggleAdvancedMode: (wanted: boolean) => void;
  /** How the start-up read of the workbench went: the database is called ready only once it answered. */
  vault?: 'loading' | 'failed' | 'ready';
}

// Shown until the first update check has answered.
const FALLBACK_VERSION = __VT_VERSION__;

function coreLine(c: VaultCore, tr: (zh: string, en: string, ja: string) => string): string {
  return c.mode === 'serve' && c.address
    ? tr(`进程 ${c.pid}：浏览器 ${c.address}`, `process ${c.pid}: browser at ${c.address}`, `プロセス ${c.pid}：ブラウザ ${c.address}`)
    : tr(`进程 ${c.pid}：桌面窗口`, `process ${c.pid}: desktop window`, `プロセス ${c.pid}：デスクトップウィンドウ`);
}

export function StatusBar(props: StatusBarProps) {
  const { activeCase, settings, updateInfo, checkingUpdate = false, vault = 'ready' } = props;
  const { tr } = useLang();
  const [menuOpen, setMenuOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const outsideRefs = useRef([buttonRef, menuRef]).current;
  useMenuDismiss(menuOpen, outsideRefs, closeMenu);

  const advanced = settings?.advanced_mode === true;
  const lowConfidence = activeCase?.low_confidence_pending_count ?? 0;
  const pending = activeCase?.pending_count ?? 0;
  const updateAvailable = updateInfo?.update_available === true;
  const otherCores = useVaultCores();
  const { line: searchIndex, dismiss: dismissSearchIndex } = useSearchIndexProgress();

  return (
    <footer
      className="flex h-6 shrink-0 items-center gap-3 px-3 text-[11px] select-none"
      style={{ background: 'var(--pm-sidebar)', color: 'var(--pm-text-secondary)' }}
      data-testid="status-bar"
    >
      <div className="flex min-w-0 flex-1 items-center gap-3 overflow-hidden whitespace-nowrap">
        <span
          className="flex min-w-0 items-center gap-1.5"
          data-testid="status-summary"
          data-vault={vault}
          style={vault === 'failed' ? { color: 'var(--pm-seal)' } : undefined}
        >
          {vault === 'failed' ? <TriangleAlert className="h-3 w-3 shrink-0" aria-hidden /> : <Database className="h-3 w-3 shrink-0" aria-hidden />}
          <span className="truncate font-mono">
            {vault === 'failed'
              ? tr('本地数据库无法打开', 'The local database could not be opened', 'ローカルデータベースを開けません')
              : vault === 'loading'
              ? tr('正在打开本地数据库…', 'Opening the local database…', 'ローカルデータベースを開いています…')
              : activeCase
              ? tr(
                  `${activeCase.doc_count ?? 0} 篇文献 · ${activeCase.page_count ?? 0} 页 · ${activeCase.block_count ?? 0} 切片`,
                  `${countEn(activeCase.doc_count ?? 0, 'source')} · ${countEn(activeCase.page_count ?? 0, 'page')} · ${countEn(activeCase.block_count ?? 0, 'passage')}`,
                  `${activeCase.doc_count ?? 0} 文献 · ${activeCase.page_count ?? 0} 頁 · ${activeCase.block_count ?? 0} ブロック`,
                )
              : tr('本地资料库已打开', 'Local library open', 'ローカルデータベースを開きました')}
          </span>
        </span>
        {searchIndex?.state === 'running' && (
          <span className="flex shrink-0 items-center gap-1" data-testid="status-search-index" role="status">
            <RefreshCw className="h-3 w-3 animate-spin" aria-hidden />
            <span className="font-mono">{searchIndexProgressText(searchIndex.progress, tr)}</span>
          </span>
        )}
        {searchIndex?.state === 'unknown' && (
          <span className="flex min-w-0 items-center gap-1" data-testid="status-search-index" data-state="unknown" role="status" style={{ color: 'var(--pm-warn)' }}>
            <TriangleAlert className="h-3 w-3 shrink-0" aria-hidden />
            <span className="truncate" data-testid="status-search-index-text">
              {searchIndexUnknownText(tr)}
            </span>
            <button
              type="button"
              onClick={dismissSearchIndex}
              title={tr('关闭提示', 'Dismiss', '閉じる')}
              aria-label={tr('关闭提示', 'Dismiss', '閉じる')}
              className="shrink-0 rounded hover:text-[var(--pm-text)]"
              data-testid="status-search-index-dismiss"
            >
              <X className="h-3 w-3" aria-hidden />
            </button>
          </span>
        )}
        {otherCores.length > 0 && (
          <span
            className="flex shrink-0 items-center gap-1"
            data-testid="status-other-cores"
            style={{ color: 'var(--pm-warn)' }}
            title={[
              tr('两边的修改会彼此同步。', 'Changes made in either are seen by the other.', 'どちらの変更も相互に反映されます。'),
              ...otherCores.map((c) => coreLine(c, tr)),
            ].join('\n')}
          >
            <MonitorSmartphone className="h-3 w-3" aria-hidden />
            {tr(
              `另有 ${otherCores.length} 个窗口同时使用此数据目录`,
              `${otherCores.length} other window${otherCores.length === 1 ? ' uses' : 's use'} this vault folder too`,
              `ほかに ${otherCores.length} 個のウィンドウがこのデータフォルダーを使用中`,
            )}
          </span>
        )}
        {activeCase && lowConfidence > 0 && (
          <button
            type="button"
            onClick={() => props.onSelectView('pending')}
            title={tr('点击直接跳转至低置信待核对清单', 'Jump to low-confidence verification queue', '判読要注意・要確認リストを開く')}
            className="flex items-center gap-1 hover:underline"
            style={{ color: 'var(--pm-warn)' }}
          >
            <TriangleAlert className="h-3 w-3" aria-hidden />
            {tr(`${lowConfidence} 项低置信待核`, `${countEn(lowConfidence, 'item')} to verify`, `要確認 ${lowConfidence} 件`)}
          </button>
        )}
        {activeCase && lowConfidence === 0 && pending > 0 && (
          <button
            type="button"
            onClick={() => props.onSelectView('pending')}
            title={tr('点击查看待核对清单', 'Open verification queue', '要確認リストを開く')}
            className="flex items-center gap-1 hover:underline"
            style={{ color: 'var(--pm-warn)' }}
          >
            <span className="h-1.5 w-1.5 rounded-full" style={{ background: 'var(--pm-warn)' }} />
            {tr(`${pending} 项待核`, `${countEn(pending, 'item')} to verify`, `要確認 ${pending} 件`)}
          </button>
        )}
      </div>

      <div className="flex shrink-0 items-center gap-2">
        {activeCase && (
          <button
            type="button"
            onClick={() => props.onSelectView('redaction')}
            title={tr('点击管理 MCP 外连授权与脱敏防火墙', 'Manage MCP external access & redaction firewall', '外部AI（MCP）接続とマスキング設定を管理')}
            className="hidden items-center gap-1 md:flex"
            style={{
              color: activeCase.mcp_enabled ? (activeCase.mcp_redact ? 'var(--pm-ok)' : 'var(--pm-warn)') : 'var(--pm-text-muted)',
            }}
          >
            {activeCase.mcp_enabled && activeCase.mcp_redact ? (
              <>
                <ShieldCheck className="h-3 w-3" aria-hidden />
                {tr(
                  `MCP 脱敏中 (${activeCase.redaction_enabled_count ?? 0})`,
                  `MCP Redacting (${activeCase.redaction_enabled_count ?? 0})`,
                  `MCP 匿名化中 (${activeCase.redaction_enabled_count ?? 0})`,
                )}
              </>
            ) : (
              <>
                <Lock className="h-3 w-3" aria-hidden />
                {activeCase.mcp_enabled ? tr('MCP 原文直连', 'MCP Raw Access', 'MCP 原文接続') : tr('MCP 未开放', 'MCP Disabled', 'MCP 無効')}
              </>
            )}
          </button>
        )}

        {props.onOpenUpdater && (
          <button
            type="button"
            onClick={props.onOpenUpdater}
            title={tr('点击检查新版本或查看当前版本信息', 'Check for updates or view version info', 'アップデートを確認・バージョン情報を表示')}
            className={`flex items-center gap-1 font-mono ${updateAvailable ? 'rounded-full border px-1.5 font-semibold' : 'hover:text-[var(--pm-text)]'}`}
            style={updateAvailable ? { color: 'var(--pm-ota)', background: 'var(--pm-ota-bg)', borderColor: 'var(--pm-ota-border)' } : undefined}
          >
            {checkingUpdate ? (
              <RefreshCw className="h-3 w-3 animate-spin" aria-hidden />
            ) : updateAvailable ? (
              <Sparkles className="h-3 w-3" aria-hidden />
            ) : null}
            {updateAvailable
              ? tr(joinValue('可更新', updateInfo?.latest_version, ' v'), joinValue('Update', updateInfo?.latest_version, ' v'), joinValue('更新あり', updateInfo?.latest_version, ' v'))
              : `v${updateInfo?.current_version || FALLBACK_VERSION} · ${tr('检查更新', 'Updates', '更新確認')}`}
          </button>
        )}

        <div className="relative">
          <button
            ref={buttonRef}
            type="button"
            onClick={() => setMenuOpen((open) => !open)}
            aria-expanded={menuOpen}
            data-testid="mode-button"
            title={tr(
              '切换简洁模式 / 进阶模式（亦可在窗口标题栏菜单中勾选）',
              'Toggle Simple / Advanced Mode (also available in the window header-bar menu)',
              'シンプル / 上級者モード切替（ウィンドウのヘッダーバーメニューとも同期）',
            )}
            className={`flex h-[18px] items-center gap-1 rounded-md px-1.5 transition-colors ${advanced ? 'border font-medium' : 'hover:text-[var(--pm-text)]'}`}
            style={advanced ? { color: 'var(--pm-accent)', borderColor: 'var(--pm-accent)', background: 'var(--pm-surface)' } : undefined}
          >
            <SlidersHorizontal className="h-3 w-3" aria-hidden />
            {advanced ? tr('进阶模式', 'Advanced', '上級者') : tr('模式', 'Mode', 'モード')}
          </button>
          {menuOpen && (
            <ModeMenu
              ref={menuRef}
              advanced={advanced}
              onToggle={() => {
                props.onToggleAdvancedMode(!advanced);
                setMenuOpen(false);
              }}
              onOpenSettings={() => {
                setMenuOpen(false);
                props.onOpenSettings();
              }}
              onOpenOnboarding={
                props.onOpenOnboarding &&
                (() => {
                  setMenuOpen(false);
                  props.onOpenOnboarding?.();
                })
              }
            />
          )}
        </div>
      </div>
    </footer>
  );
}
