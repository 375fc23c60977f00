// The one modal dialog of the interface. Every modal — settings, project forms, import review, the
// in-page file and message prompts — is drawn through it, so they all answer the keyboard alike:
// focus moves in on open (to the element marked `data-autofocus`, else the first focusable one),
// Tab stays inside, Escape closes only the topmost dialog, and focus goes back to the element that
// opened it. The headless primitive underneath keeps the stack of open dialogs.
import * as Primitive from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import { useEffect, useRef, type FormEvent, type ReactNode } from 'react';

export interface DialogProps {
  open: boolean;
  /** Escape or a close control asks to close; the owner decides (it may ask first, or refuse). */
  onClose: () => void;
  children: ReactNode;
  /** Classes of the panel: size, colours, layout. */
  className?: string;
  /** Classes of the dimmed layer that holds the panel, for a placement other than centred. */
  overlayClassName?: string;
  testId?: string;
  /** The accessible name, when the dialog shows no `DialogTitle`. */
  label?: string;
  /** Makes the panel a form; the browser's own field checks are off, the owner checks in the interface's language. */
  onSubmit?: (event: FormEvent<HTMLFormElement>) => void;
  /** A press on the dimmed area closes the dialog (for light pickers; forms keep what is typed). */
  closeOnOutsidePress?: boolean;
  /** Where focus goes on close when the opener is gone from the page. */
  returnFocusTo?: () => HTMLElement | null;
  overlayTestId?: string;
}

// The dialogs open now. One modal layer at a time: a shortcut that would open another modal layer
// asks here first.
const openDialogs = new Set<object>();

/** Whether any dialog drawn through this primitive is open. */
export function anyDialogOpen(): boolean {
  return openDialogs.size > 0;
}

// The last element outside the body that held focus: a dialog opened after its opener lost focus
// (a button disabled while it works, a prompt that closed first) gives focus back to it.
// A press on the page after that (on text, an empty pane) moved the user away from it: the
// dialog then returns focus to where its owner says (returnFocusTo), not to a button long left.
let lastFocused: Element | null = null;
let focusedAt = 0;
let pressedAt = 0;
let moments = 0;
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    if (event.target instanceof HTMLElement && event.target !== document.body) {
      lastFocused = event.target;
      focusedAt = ++moments;
    }
  });
  document.addEventListener(
    'pointerdown',
    () => {
      pressedAt = ++moments;
    },
    true,
  );
}

function openerNow(): Element | null {
  const active = document.activeElement;
  if (active && active !== document.body) return active;
  return pressedAt > focusedAt ? null : lastFocused;
}

export const DIALOG_OVERLAY_CLASS = 'fixed inset-0 z-[300] flex items-center justify-center bg-slate-900/45 p-4 backdrop-blur-[2px]';

function focusable(node: Element | null): node is HTMLElement {
  return node instanceof HTMLElement && node.isConnected && node !== document.body && !node.closest('[hidden], [inert]');
}

export function Dialog({
  open,
  onClose,
  children,
  className,
  overlayClassName,
  testId,
  label,
  onSubmit,
  closeOnOutsidePress = false,
  returnFocusTo,
  overlayTestId,
}: DialogProps) {
  const opener = useRef<Element | null>(null);
  const token = useRef({});
  useEffect(() => {
    if (!open) return;
    const mine = token.current;
    openDialogs.add(mine);
    return () => {
      openDialogs.delete(mine);
    };
  }, [open]);

  const onOpenAutoFocus = (event: Event) => {
    // Called before focus moves in: what holds focus now opened the dialog.
    opener.current = openerNow();
    const content = event.currentTarget instanceof HTMLElement ? event.currentTarget : null;
    const wanted = content?.querySelector<HTMLElement>('[data-autofocus]');
    if (wanted) {
      event.preventDefault();
      wanted.focus();
    }
  };

  const onCloseAutoFocus = (event: Event) => {
    event.preventDefault();
    const back = opener.current;
    opener.current = null;
    const target = focusable(back) ? back : (returnFocusTo?.() ?? null);
    target?.focus();
  };

  const panel = (
    <Primitive.Content
      asChild={onSubmit !== undefined}
      aria-label={label}
      aria-describedby={undefined}
      data-testid={testId}
      className={className}
      onOpenAutoFocus={onOpenAutoFocus}
      onCloseAutoFocus={onCloseAutoFocus}
      onPointerDownOutside={(event) => {
        if (!closeOnOutsidePress) event.preventDefault();
      }}
      // Escape closes the dialog that holds focus — the topmost, since focus stays inside it — and
      // goes no further. (The document-wide listener can take a dialog opened a moment ago for the
      // one under it, and close that instead.) A control that answers Escape itself stops its propagation.
      // Only with focus in no dialog at all does the document-wide listener close the topmost.
      onEscapeKeyDown={(event) => {
        const target = event.target;
        if (target instanceof Element && target.closest('[role="dialog"], [role="alertdialog"]')) event.preventDefault();
      }}
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || event.nativeEvent.isComposing) return;
        event.preventDefault();
        event.stopPropagation();
        onClose();
      }}
    >
      {onSubmit !== undefined ? (
        <form noValidate onSubmit={onSubmit}>
          {children}
        </form>
      ) : (
        children
      )}
    </Primitive.Content>
  );

  return (
    <Primitive.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
    >
      <Primitive.Portal>
        <Primitive.Overlay className={overlayClassName ?? DIALOG_OVERLAY_CLASS} data-testid={overlayTestId}>{panel}</Primitive.Overlay>
      </Primitive.Portal>
    </Primitive.Root>
  );
}

/** The dialog's heading; it names the dialog for assistive technology. */
export const DialogTitle = Primitive.Title;

/** The small close control of a dialog header. */
export function DialogCloseButton({ label, title, onClose, children }: { label: string; title?: string; onClose: () => void; children?: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClose}
      aria-label={label}
      title={title}
      className="rounded-lg p-1.5 text-slate-500 hover:bg-slate-100 hover:text-slate-800"
    >
      {children ?? <X className="h-4 w-4" aria-hidden />}
    </button>
  );
}
