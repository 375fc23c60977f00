// A question that must be answered before something goes on: discarding edits, deleting a record.
// Drawn through the shared dialog, so it can sit on top of another dialog; Escape means "no".
import type { ReactNode } from 'react';
import { Dialog, DialogTitle } from './Dialog';

interface ConfirmDialogProps {
  open: boolean;
  title: string;
  children: ReactNode;
  confirmLabel: string;
  cancelLabel: string;
  /** The confirming action destroys something: it is drawn in red. */
  danger?: boolean;
  busy?: boolean;
  testId?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ open, title, children, confirmLabel, cancelLabel, danger, busy, testId, onConfirm, onCancel }: ConfirmDialogProps) {
  return (
    <Dialog open={open} onClose={onCancel} testId={testId} className="w-full max-w-md rounded-xl border border-slate-200 bg-white p-5 text-slate-900 shadow-xl">
      <DialogTitle className="mb-2 text-base font-semibold">{title}</DialogTitle>
      <div className="text-sm leading-relaxed text-slate-700">{children}</div>
      <div className="mt-4 flex justify-end gap-2">
        <button
          type="button"
          data-autofocus
          onClick={onCancel}
          data-testid={testId ? `${testId}-cancel` : undefined}
          className="rounded-lg border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50"
        >
          {cancelLabel}
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={onConfirm}
          data-testid={testId ? `${testId}-confirm` : undefined}
          className={`rounded-lg px-4 py-1.5 text-sm font-medium text-white disabled:opacity-60 ${
            danger ? 'pm-danger-button' : 'bg-teal-700 hover:bg-teal-800'
          }`}
        >
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
