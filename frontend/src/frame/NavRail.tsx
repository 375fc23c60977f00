import { Fragment, useCallback, useRef, useState, type ReactNode } from 'react';
import { CircleUserRound, Globe, Moon, PanelLeft, Settings, Sun, Type } from 'lucide-react';
import type { ThemeMode } from '../core/theme';
import type { ViewId } from '../core/viewCatalog';
import { useLang } from '../hooks/useLang';
import { useMenuDismiss } from '../hooks/useMenuDismiss';
import { LanguageMenu } from './LanguageMenu';
import { countBadge, railEntries } from './railViews';
import type { CaseSummary } from './types';

interface NavRailProps {
  activeView: ViewId;
  activeCase: CaseSummary | null;
  theme: ThemeMode;
  serifProse: boolean;
  sidebarOpen: boolean;
  sidebarAutoHidden: boolean;
  /** Views whose component exists in this build; only they get an entry. */
  availableViews: ReadonlySet<ViewId>;
  /** Absent while there is no sidebar to toggle. */
  onToggleSidebar?: () => void;
  onSelectView: (id: ViewId) => void;
  onToggleTheme: () => void;
  onToggleSerif: () => void;
  /** Absent while there is no account dialog. */
  onOpenAccount?: () => void;
  onOpenSettings: () => void;
}

interface RailButtonProps {
  label: string;
  tooltip: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick?: () => void;
  children: ReactNode;
  testId?: string;
}

function RailButton({ label, tooltip, pressed = false, disabled = false, onClick, children, testId }: RailButtonProps) {
  return (
    <button
      type="button"
      title={tooltip}
      aria-label={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      data-testid={testId}
      className="flex h-9 w-9 items-center justify-center rounded-lg transition-colors enabled:hover:bg-[var(--pm-accent-soft)] enabled:hover:text-[var(--pm-text)] disabled:opacity-40"
      style={pressed ? { background: 'var(--pm-accent-soft)', color: 'var(--pm-accent)' } : { color: 'var(--pm-text-secondary)' }}
    >
      {children}
    </button>
  );
}

function Rule() {
  return <div className="mx-auto my-2 h-px w-6 [@media(max-height:800px)]:my-1" style={{ background: 'var(--pm-border-strong)' }} />;
}

export function NavRail(props: NavRailProps) {
  const { activeView, activeCase, theme, serifProse, sidebarOpen, sidebarAutoHidden, availableViews } = props;
  const { tr, lang, languages, setLang } = useLang();
  const [langMenuOpen, setLangMenuOpen] = useState(false);
  const langButtonRef = useRef<HTMLDivElement>(null);
  const langMenuRef = useRef<HTMLDivElement>(null);
  const closeLangMenu = useCallback(() => setLangMenuOpen(false), []);
  const outsideRefs = useRef([langButtonRef, langMenuRef]).current;
  useMenuDismiss(langMenuOpen, outsideRefs, closeLangMenu);

  const entries = railEntries(tr).filter((entry) => availableViews.has(entry.id));
  const current = languages.find((record) => record.id === lang) ?? languages[0];

  const sidebarTooltip = sidebarAutoHidden
    ? tr('当前视图自带分栏目录，已自动收起外层目录', 'Current view uses its own split pane', '現在の画面は専用ペインを使用しています')
    : sidebarOpen
      ? tr('收起文献目录 (Ctrl+B)', 'Hide Literature Sidebar (Ctrl+B)', '文献一覧を閉じる (Ctrl+B)')
      : tr('展开文献目录 (Ctrl+B)', 'Show Literature Sidebar (Ctrl+B)', '文献一覧を開く (Ctrl+B)');

  const lowConfidence = activeCase?.low_confidence_pending_count ?? 0;
  const pending = activeCase?.pending_count ?? 0;
  const anomalies = activeCase?.anomaly_count ?? 0;
  const firewall = Boolean(activeCase?.mcp_enabled && activeCase?.mcp_redact);

  return (
    <nav
      className="relative z-20 flex w-[52px] shrink-0 flex-col items-center py-2.5 select-none"
      style={{ background: 'var(--pm-sidebar)' }}
      aria-label={tr('主导航', 'Main navigation', 'メインナビゲーション')}
      data-testid="nav-rail"
    >
      <img src="/app-icon.png" alt="vANTREL" className="mb-2 h-8 w-8 rounded-[9px] shadow-sm" draggable={false} />

      {props.onToggleSidebar && (
        <RailButton
          label={sidebarTooltip}
          tooltip={sidebarTooltip}
          pressed={sidebarOpen}
          disabled={sidebarAutoHidden}
          onClick={props.onToggleSidebar}
        >
          <PanelLeft className="h-[18px] w-[18px]" aria-hidden />
        </RailButton>
      )}

      <div className="mt-1 flex w-full flex-col items-center gap-1">
        {entries.map((entry, index) => {
          const active = entry.id === activeView;
          const Icon = entry.icon;
          const newGroup = index > 0 && entries[index - 1].group !== entry.group;
          const count = entry.id === 'pending' ? lowConfidence : entry.id === 'anomalies' ? anomalies : 0;
          return (
            <Fragment key={entry.id}>
              {newGroup && <Rule />}
              <div className="relative w-full px-1.5">
                {active && (
                  <span className="absolute top-1.5 bottom-1.5 left-0 w-[2.5px] rounded-r" style={{ background: 'var(--pm-accent)' }} />
                )}
                <button
                  type="button"
                  title={entry.tooltip}
                  onClick={() => props.onSelectView(entry.id)}
                  aria-current={active ? 'page' : undefined}
                  className={`relative flex w-full flex-col items-center gap-0.5 rounded-lg py-1.5 transition-colors [@media(max-height:800px)]:py-1 ${active ? 'font-semibold' : 'hover:bg-[var(--pm-accent-soft)]'}`}
                  style={active ? { background: 'var(--pm-accent-soft)', color: 'var(--pm-text)' } : { color: 'var(--pm-text-muted)' }}
                >
                  <Icon className="h-[18px] w-[18px]" aria-hidden />
                  <span className="text-[10px] leading-tight">{entry.label}</span>
                  {count > 0 && (
                    <span
                      className={`absolute top-0.5 right-0.5 min-w-[15px] rounded-full px-1 text-center font-mono text-[9px] leading-[15px] text-white ${entry.id === 'anomalies' ? 'bg-rose-500' : 'bg-amber-500'}`}
                    >
                      {countBadge(count)}
                    </span>
                  )}
                  {entry.id === 'pending' && lowConfidence === 0 && pending > 0 && (
                    <span className="absolute top-1 right-2 h-1.5 w-1.5 rounded-full bg-amber-500" />
                  )}
                  {entry.id === 'redaction' && firewall && (
                    <span
                      className="absolute top-1 right-2 h-1.5 w-1.5 rounded-full bg-emerald-500"
                      title={tr('MCP 脱敏防火墙已激活', 'MCP Redaction Firewall Active', 'MCP マスキング保護有効')}
                    />
                  )}
                </button>
              </div>
            </Fragment>
          );
        })}
      </div>

      <div className="flex-1" />
      <Rule />

      <div className="flex flex-col items-center gap-1">
        <div ref={langButtonRef} className="relative">
          <button
            type="button"
            title={tr('切换界面语言（中文 / English / 日本語）', 'Switch Interface Language (中文 / English / 日本語)', '表示言語を切替（中文 / English / 日本語）')}
            aria-label={tr('切换界面语言', 'Switch Interface Language', '表示言語を切替')}
            aria-pressed={langMenuOpen}
            aria-expanded={langMenuOpen}
            onClick={() => setLangMenuOpen((open) => !open)}
            data-testid="rail-language"
            className="flex w-9 flex-col items-center rounded-lg py-1 transition-colors hover:bg-[var(--pm-accent-soft)]"
            style={langMenuOpen ? { background: 'var(--pm-accent-soft)', color: 'var(--pm-accent)' } : { color: 'var(--pm-text-secondary)' }}
          >
            <Globe className="h-[17px] w-[17px]" aria-hidden />
            <span className="mt-0.5 text-[10px] leading-none font-medium">{current.short}</span>
          </button>
          {langMenuOpen && (
            <LanguageMenu
              ref={langMenuRef}
              languages={languages}
              current={lang}
              onChoose={(id) => {
                setLang(id);
                setLangMenuOpen(false);
              }}
            />
          )}
        </div>

        <RailButton
          label={tr('衬线字体', 'Serif font', '明朝体')}
          tooltip={
            serifProse
              ? tr('当前：衬线学术精读字体（点击切回无衬线黑体）', 'Current: Serif academic font (click for Sans-serif)', '現在：明朝体（クリックでゴシック体へ切替）')
              : tr('切换为衬线学术精读字体（宋体 / 明朝体）', 'Switch to Serif Academic Reading Font', '明朝体（縦書き古典・論文精読向け）に切替')
          }
          pressed={serifProse}
          onClick={props.onToggleSerif}
          testId="rail-serif"
        >
          <Type className="h-[17px] w-[17px]" aria-hidden />
        </RailButton>

        <RailButton
          label={theme === 'dark' ? tr('浅色模式', 'Light mode', 'ライトモード') : tr('深色模式', 'Dark mode', 'ダークモード')}
          tooltip={
            theme === 'dark'
              ? tr('切换为留白纯墨（浅色模式）', 'Switch to Light Mode (Pure Ink)', 'ライトモード（留白純墨）に切替')
              : tr('切换为曜石纯墨（深色模式）', 'Switch to Dark Mode (Obsidian)', 'ダークモード（曜石純墨）に切替')
          }
          onClick={props.onToggleTheme}
          testId="rail-theme"
        >
          {theme === 'dark' ? <Sun className="h-[17px] w-[17px]" aria-hidden /> : <Moon className="h-[17px] w-[17px]" aria-hidden />}
        </RailButton>

        {props.onOpenAccount && (
          <RailButton label={tr('账户', 'Account', 'アカウント')} tooltip={tr('账户', 'Account', 'アカウント')} onClick={props.onOpenAccount}>
            <CircleUserRound className="h-[17px] w-[17px]" aria-hidden />
          </RailButton>
        )}

        <RailButton
          label={tr('设置', 'Settings', '設定')}
          tooltip={tr('算力方案、本地库、界面语言与外部 AI 设置', 'Compute Profiles, Local Vault, Language & MCP Settings', '計算エンジン・ローカルDB・言語・外部AI（MCP）設定')}
          onClick={props.onOpenSettings}
          testId="rail-settings"
        >
          <Settings className="h-[17px] w-[17px]" aria-hidden />
        </RailButton>
      </div>
    </nav>
  );
}
