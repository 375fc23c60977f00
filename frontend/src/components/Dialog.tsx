// A modal dialog: focus moves in on open (to the element marked `data-autofocus`, else the first
// focusable one), Tab stays inside, Escape closes only the topmost dialog, and focus goes back to
// the element that opened it.
import { X } from 'lucide-react';
import { useEffect, useRef, type FormEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  overlayClassName?: string;
  testId?: string;
  label?: string;
  onSubmit?: (event: FormEvent<HTMLFormElement>) => void;
  closeOnOutsidePress?: boolean;
  returnFocusTo?: () => HTMLElement | null;
}

export const DIALOG_OVERLAY_CLASS = 'fixed inset-0 z-[300] flex items-center justify-center bg-slate-900/45 p-4 backdrop-blur-[2px]';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const stack: HTMLElement[] = [];

export function Dialog({ open, onClose, children, className, overlayClassName, testId, label, onSubmit, closeOnOutsidePress = false, returnFocusTo }: DialogProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const returnRef = useRef(returnFocusTo);
  returnRef.current = returnFocusTo;

  useEffect(() => {
    if (!open) return;
    const panel = panelRef.current;
    if (!panel) return;
    const opener = document.activeElement as HTMLElement | null;
    stack.push(panel);
    const wanted = panel.querySelector<HTMLElement>('[data-autofocus]') ?? panel.querySelector<HTMLElement>(FOCUSABLE);
    (wanted ?? panel).focus();
    const onKey = (event: KeyboardEvent) => {
      if (stack[stack.length - 1] !== panel) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeRef.current();
      } else if (event.key === 'Tab') {
        const items = Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE));
        if (items.length === 0) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (event.shiftKey && document.activeElement === first) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
          event.preventDefault();
          first.focus();
        }
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      const at = stack.indexOf(panel);
      if (at >= 0) stack.splice(at, 1);
      const back = opener && opener.isConnected && opener !== document.body ? opener : (returnRef.current?.() ?? null);
      back?.focus();
    };
  }, [open]);

  if (!open) return null;
  const body = onSubmit ? (
    <form noValidate onSubmit={onSubmit}>
      {children}
    </form>
  ) : (
    children
  );
  return createPortal(
    <div
      className={overlayClassName ?? DIALOG_OVERLAY_CLASS}
      onMouseDown={(event) => {
        if (closeOnOutsidePress && event.target === event.currentTarget) closeRef.current();
      }}
    >
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label={label} data-testid={testId} tabIndex={-1} className={className}>
        {body}
      </div>
    </div>,
    document.body,
  );
}

export function DialogTitle({ children, className }: { children: ReactNode; className?: string }) {
  return <h2 className={className}>{children}</h2>;
}

export function DialogCloseButton({ label, title, onClose, children }: { label: string; title?: string; onClose: () => void; children?: ReactNode }) {
  return (
    <button type="button" onClick={onClose} aria-label={label} title={title} className="rounded-lg p-1.5 text-slate-500 hover:bg-slate-100 hover:text-slate-800">
      {children ?? <X className="h-4 w-4" aria-hidden />}
    </button>
  );
}
