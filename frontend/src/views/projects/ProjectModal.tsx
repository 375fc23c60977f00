import { X } from 'lucide-react';
import { useEffect, type FormEvent, type ReactNode } from 'react';
import { useLang } from '../../hooks/useLang';

interface ProjectModalProps {
  title: string;
  icon: ReactNode;
  testId: string;
  onClose: () => void;
  onSubmit: () => void;
  footer: ReactNode;
  children: ReactNode;
}

// The frame of the create and edit dialogs: a dimmed backdrop, a header, a scrolling body and a
// footer. Escape closes it.
export function ProjectModal({ title, icon, testId, onClose, onSubmit, footer, children }: ProjectModalProps) {
  const { tr } = useLang();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };

  return (
    <div className="fixed inset-0 z-[300] flex items-center justify-center bg-slate-900/40 p-4 backdrop-blur-[2px]">
      <form
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid={testId}
        onSubmit={submit}
        className="flex max-h-[90vh] w-full max-w-[560px] flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white text-slate-800 shadow-2xl"
      >
        <header className="flex items-center gap-2.5 border-b border-slate-100 px-5 py-3.5">
          <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-[var(--pm-accent-soft)] text-[var(--pm-accent)]">{icon}</span>
          <h2 className="min-w-0 flex-1 truncate text-[15px] font-semibold">{title}</h2>
          <button
            type="button"
            onClick={onClose}
            aria-label={tr('关闭', 'Close', '閉じる')}
            className="rounded-lg p-1.5 text-slate-400 hover:bg-slate-100 hover:text-slate-700"
          >
            <X className="h-4 w-4" aria-hidden />
          </button>
        </header>
        <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-5 py-4">{children}</div>
        <footer className="flex items-center justify-end gap-2 border-t border-slate-100 bg-slate-50/70 px-5 py-3">{footer}</footer>
      </form>
    </div>
  );
}

export function FieldLabel({ children, htmlFor }: { children: ReactNode; htmlFor?: string }) {
  return (
    <label htmlFor={htmlFor} className="mb-1.5 block text-xs font-medium text-slate-600">
      {children}
    </label>
  );
}

export const inputCls =
  'w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-800 outline-none transition placeholder:text-slate-400 focus:border-[var(--pm-accent)] focus:ring-2 focus:ring-[var(--pm-accent-soft)]';

export function ErrorBox({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div role="alert" data-testid="dialog-error" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-[13px] whitespace-pre-wrap text-red-700">
      {text}
    </div>
  );
}
