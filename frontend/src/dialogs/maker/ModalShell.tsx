// The frame of the maker dialogs until the shared dialog primitive is on this branch: a dimmed
// layer, a centred panel, Escape and an outside press close it when allowed. Its properties
// are those of the shared primitive, so moving onto it is a change of import.
import { useEffect, useRef, type ReactNode } from 'react';

export interface ModalShellProps {
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  testId?: string;
  label?: string;
  closeOnOutsidePress?: boolean;
  /** Drawn above the other dialogs (the onboarding guide). */
  elevated?: boolean;
}

export function ModalShell({ open, onClose, children, className, testId, label, closeOnOutsidePress = false, elevated = false }: ModalShellProps) {
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const wanted = panel.current?.querySelector<HTMLElement>('[data-autofocus]');
    (wanted ?? panel.current)?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      opener?.focus();
    };
  }, [open, onClose]);

  if (!open) return null;
  return (
    <div
      className={`fixed inset-0 flex items-center justify-center bg-slate-900/45 p-4 backdrop-blur-[2px] ${elevated ? 'z-[400]' : 'z-[300]'}`}
      onMouseDown={(event) => {
        if (closeOnOutsidePress && event.target === event.currentTarget) onClose();
      }}
    >
      <div ref={panel} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} data-testid={testId} className={className}>
        {children}
      </div>
    </div>
  );
}
