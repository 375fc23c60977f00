import { RefreshCw, TriangleAlert } from 'lucide-react';
import { useLang } from '../hooks/useLang';

interface LoadErrorBannerProps {
  error: string;
  onRetry: () => void;
}

export function LoadErrorBanner({ error, onRetry }: LoadErrorBannerProps) {
  const { tr } = useLang();
  // The system's words first; the core's text, unchanged, on a detail line of its own.
  const head = tr('本地课题文献库连接异常：', 'Local academic literature library connection error:', 'ローカル課題文献DB接続エラー：');
  return (
    <div
      role="alert"
      className="flex shrink-0 items-start gap-2.5 border-b px-4 py-2 text-xs"
      style={{ background: 'var(--pm-seal-bg)', color: 'var(--pm-seal)', borderColor: 'var(--pm-border)' }}
      data-testid="load-error"
    >
      <TriangleAlert className="mt-0.5 h-3.5 w-3.5 shrink-0" aria-hidden />
      <p className="min-w-0 flex-1 break-words whitespace-pre-wrap">
        <span className="block">{head}</span>
        <span className="mt-0.5 block text-[11px] opacity-80" data-testid="error-text">
          {error}
        </span>
      </p>
      <button
        type="button"
        onClick={onRetry}
        className="inline-flex shrink-0 items-center gap-1 rounded-md border px-2 py-0.5 font-medium hover:opacity-80"
        style={{ borderColor: 'currentColor', background: 'var(--pm-surface)' }}
      >
        <RefreshCw className="h-3 w-3" aria-hidden />
        {tr('重试', 'Retry', '再試行')}
      </button>
    </div>
  );
}
