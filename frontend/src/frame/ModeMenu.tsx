import { forwardRef } from 'react';
import { Check, Settings2, Sparkles } from 'lucide-react';
import { useLang } from '../hooks/useLang';

interface ModeMenuProps {
  advanced: boolean;
  onToggle: () => void;
  onOpenSettings: () => void;
  onOpenOnboarding?: () => void;
}

// Opens above the mode button, aligned to its right edge.
export const ModeMenu = forwardRef<HTMLDivElement, ModeMenuProps>(function ModeMenu({ advanced, onToggle, onOpenSettings, onOpenOnboarding }, ref) {
  const { tr } = useLang();
  const item = 'flex w-full items-center gap-2 px-3 py-2 text-left text-xs transition-colors hover:bg-[var(--pm-accent-soft)]';
  return (
    <div
      ref={ref}
      role="menu"
      data-testid="mode-menu"
      className="absolute right-0 bottom-[calc(100%+6px)] z-50 w-64 overflow-hidden rounded-xl border py-1 shadow-lg"
      style={{ background: 'var(--pm-surface)', borderColor: 'var(--pm-border-strong)', color: 'var(--pm-text)' }}
    >
      <button type="button" role="menuitemcheckbox" aria-checked={advanced} onClick={onToggle} className={`${item} items-start`}>
        <span
          className="mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded border"
          style={
            advanced
              ? { background: 'var(--pm-accent)', borderColor: 'var(--pm-accent)', color: 'var(--pm-accent-fg)' }
              : { borderColor: 'var(--pm-border-strong)' }
          }
        >
          {advanced && <Check className="h-3 w-3" strokeWidth={3} aria-hidden />}
        </span>
        <span className="min-w-0">
          <span className="block font-semibold">{tr('进阶模式（工程参数）', 'Advanced Mode (Engineering)', '上級者モード（詳細設定）')}</span>
          <span className="mt-0.5 block text-[11px] leading-snug whitespace-normal" style={{ color: 'var(--pm-text-secondary)' }}>
            {tr(
              '勾选后显示当前模型与算力路由状态，并在设置页展开 DPI、网格、双通道路由、ASR、向量引擎与局域网共享等工程参数',
              'Show active model & compute routing badges, plus DPI, tile grid, split routing, ASR, embeddings, and LAN MCP controls in Settings',
              '使用中モデル・計算ルーティング表示、およびDPI・グリッド・2系統ルーティング・ASR・ベクトル・LAN共有の詳細設定を表示',
            )}
          </span>
        </span>
      </button>
      <div className="my-1 h-px" style={{ background: 'var(--pm-border)' }} />
      <button type="button" role="menuitem" onClick={onOpenSettings} className={item}>
        <Settings2 className="h-3.5 w-3.5" aria-hidden />
        {tr('打开工作台设置…', 'Open Workbench Settings…', 'ワークベンチ設定を開く…')}
      </button>
      {onOpenOnboarding && (
        <button type="button" role="menuitem" onClick={onOpenOnboarding} className={item}>
          <Sparkles className="h-3.5 w-3.5" aria-hidden />
          {tr('新手入门引导…', 'Quick Start Guide…', 'クイックスタートガイド…')}
        </button>
      )}
    </div>
  );
});
