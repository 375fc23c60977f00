import type { OverscrollIndicator as Indicator } from '../core/overscrollFlip';
import { useLang } from '../hooks/useLang';

/** The page-turn hint at the bottom (next page) or top (previous page) of a page view. */
export function OverscrollIndicator({ indicator }: { indicator: Indicator | null }) {
  const { tr } = useLang();
  if (!indicator) return null;
  const next = indicator.dir === 'next';
  const page = indicator.targetPage;
  let text: string;
  if (page === null) text = next ? tr('已至本文献末页', 'Last page of this document', 'この文献の最終ページです') : tr('已至本文献首页', 'First page of this document', 'この文献の最初のページです');
  else if (indicator.armed || indicator.progress >= 0.96)
    text = next ? tr(`✓ 松手翻至下一页 (P${page})`, `✓ Release for next page (P${page})`, `✓ 離すと次のページへ (P${page})`) : tr(`✓ 松手返回上一页 (P${page})`, `✓ Release for previous page (P${page})`, `✓ 離すと前のページへ (P${page})`);
  else
    text = next ? tr(`↓ 继续下拉翻至下一页 (P${page})`, `↓ Keep pulling for next page (P${page})`, `↓ さらに引くと次のページへ (P${page})`) : tr(`↑ 继续上拉返回上一页 (P${page})`, `↑ Keep pulling for previous page (P${page})`, `↑ さらに引くと前のページへ (P${page})`);
  const percent = Math.min(100, Math.round(indicator.progress * 100));
  return (
    <div
      className={`pointer-events-none absolute left-1/2 z-20 -translate-x-1/2 ${next ? 'bottom-3' : 'top-3'} rounded-lg border border-slate-200 bg-white/95 px-3 py-1.5 text-center text-[11.5px] font-medium text-slate-800 shadow-md`}
      data-testid="flip-indicator"
      data-dir={indicator.dir}
      role="status"
    >
      {text}
      {page !== null && (
        <div className="mt-1 h-1 w-40 overflow-hidden rounded-full bg-slate-200">
          <div className="h-full rounded-full bg-[var(--pm-accent)]" style={{ width: `${percent}%` }} />
        </div>
      )}
    </div>
  );
}
