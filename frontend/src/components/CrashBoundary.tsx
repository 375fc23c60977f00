import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportCrash } from '../core/diagnostics';

interface State {
  error: Error | null;
}

// Sits outside the language context, so its screen has fixed Chinese texts.
export class CrashBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportCrash(error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        role="alert"
        className="flex h-full items-center justify-center p-8"
        style={{ background: 'var(--pm-canvas)', color: 'var(--pm-text)' }}
      >
        <div
          className="w-full max-w-lg rounded-2xl border p-6 shadow-sm"
          style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-surface)' }}
        >
          <h1 className="text-base font-semibold">界面发生未预期异常（已保护本地课题文献库数据）</h1>
          <p className="mt-3 font-mono text-xs break-words whitespace-pre-wrap" style={{ color: 'var(--pm-seal)' }} data-testid="crash-message">
            {error.message}
          </p>
          <button
            type="button"
            onClick={() => window.location.reload()}
            className="pm-chat-cta mt-5 rounded-lg border px-4 py-1.5 text-sm font-medium"
          >
            重新加载界面
          </button>
        </div>
      </div>
    );
  }
}
