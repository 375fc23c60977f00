import { type FormEvent, type ReactNode, useEffect, useRef } from 'react';
import { Dialog, DialogCloseButton, DialogTitle } from '../../components/Dialog';
import { useLang } from '../../hooks/useLang';

interface ProjectModalProps {
  title: string;
  icon: ReactNode;
  testId: string;
  onClose: () => void;
  onSubmit: () => void;
  footer: ReactNode;
  children: ReactNode;
  returnFocusTo?: () => HTMLElement | null;
}

// The frame of the create and edit dialogs: a header, a scrolling body and a footer, as a form.
export function ProjectModal({ title, icon, testId, onClose, onSubmit, footer, children, returnFocusTo }: ProjectModalProps) {
  const { tr } = useLang();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };

  return (
    <Dialog
      open
      onClose={onClose}
      onSubmit={submit}
      testId={testId}
      returnFocusTo={returnFocusTo}
      className="flex max-h-[90vh] w-full max-w-[560px] flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white text-slate-800 shadow-2xl"
    >
      <header className="flex items-center gap-2.5 border-b border-slate-100 px-5 py-3.5">
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-[var(--pm-accent-soft)] text-[var(--pm-accent)]">{icon}</span>
        <DialogTitle className="min-w-0 flex-1 truncate text-[15px] font-semibold">{title}</DialogTitle>
        <DialogCloseButton label={tr('关闭', 'Close', '閉じる')} onClose={onClose} />
      </header>
      <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-5 py-4">{children}</div>
      <footer className="flex items-center justify-end gap-2 border-t border-slate-100 bg-slate-50/70 px-5 py-3">{footer}</footer>
    </Dialog>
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

export function ErrorBox({ text, testId = 'dialog-error' }: { text: string | null; testId?: string }) {
  const box = useRef<HTMLDivElement>(null);
  // A new error is brought into view, so a failed submit never seems to do nothing.
  useEffect(() => {
    if (text) box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [text]);
  if (!text) return null;
  return (
    <div ref={box} role="alert" data-testid={testId} className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-[13px] whitespace-pre-wrap text-red-700">
      {text}
    </div>
  );
}

/** A field's own check message, in the interface's language, under the field. */
export function FieldError({ id, text }: { id: string; text: string | null }) {
  if (!text) return null;
  return (
    <p id={id} role="alert" className="mt-1 text-xs text-red-700" data-testid="field-error">
      {text}
    </p>
  );
}

/** The project name field of the create and edit dialogs, with its required check. */
export function NameField({ value, error, onChange, autoFocus }: { value: string; error: string | null; onChange: (value: string) => void; autoFocus?: boolean }) {
  const { tr } = useLang();
  return (
    <div>
      <FieldLabel htmlFor="pm-project-name">{tr('课题 / 课程名称 *', 'Project / course name *', '課題・講義名 *')}</FieldLabel>
      <input
        id="pm-project-name"
        required
        aria-required
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? 'pm-project-name-error' : undefined}
        data-autofocus={autoFocus ? '' : undefined}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className={inputCls}
      />
      <FieldError id="pm-project-name-error" text={error} />
    </div>
  );
}

/** The message of a blank required project name. */
export function blankNameText(tr: (zh: string, en: string, ja: string) => string): string {
  return tr('请填写课题名称', 'Enter a project name', '課題名を入力してください');
}
