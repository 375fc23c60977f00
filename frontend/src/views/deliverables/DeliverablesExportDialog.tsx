// The export dialog of the active project as far as the deliverables need it: the deliverables
// panel at the top of a scrolling body, the error box below it, and the progress of a running
// export in the footer. The component stays mounted while closed, so the panel keeps its choices.
import { FileOutput, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Dialog, DialogCloseButton, DialogTitle } from '../../components/Dialog';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { DeliverablesPanel, useDeliverablesChoices } from './DeliverablesPanel';

export interface DeliverablesExportDialogProps {
  open: boolean;
  caseId: string | null;
  activeCase: CaseSummary | null;
  onClose: () => void;
}

export default function DeliverablesExportDialog({ open, caseId, activeCase, onClose }: DeliverablesExportDialogProps) {
  const { tr } = useLang();
  const choices = useDeliverablesChoices(activeCase);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Opening the dialog, or another project, clears the error box (not the panel's success line).
  useEffect(() => {
    if (open) setError(null);
  }, [open, caseId]);

  return (
    <Dialog
      open={open}
      onClose={onClose}
      testId="export-dialog"
      className="flex max-h-[90vh] w-full max-w-[640px] flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white text-slate-800 shadow-2xl"
    >
      <header className="flex items-center gap-2.5 border-b border-slate-100 px-5 py-3.5">
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-[var(--pm-accent-soft)] text-[var(--pm-accent)]">
          <FileOutput className="h-4 w-4" aria-hidden />
        </span>
        <DialogTitle className="min-w-0 flex-1 truncate text-[15px] font-semibold">
          {tr('导出', 'Export', 'エクスポート')}
          {typeof activeCase?.name === 'string' && activeCase.name ? ` · ${activeCase.name}` : ''}
        </DialogTitle>
        <DialogCloseButton label={tr('关闭', 'Close', '閉じる')} onClose={onClose} />
      </header>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
        <DeliverablesPanel
          caseId={caseId}
          activeCase={activeCase}
          choices={choices}
          busy={busy}
          onBusy={(next, text) => {
            setBusy(next);
            setProgress(text);
          }}
          onError={setError}
        />
        {error && (
          <div role="alert" data-testid="export-error" className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-[13px] break-words whitespace-pre-wrap text-rose-700">
            {error}
          </div>
        )}
      </div>
      <footer className="flex items-center justify-end gap-3 border-t border-slate-100 bg-slate-50/70 px-5 py-3">
        {busy && progress && (
          <span className="mr-auto inline-flex items-center gap-1.5 text-xs text-slate-600" role="status" data-testid="export-progress">
            <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
            {progress}
          </span>
        )}
        <button type="button" onClick={onClose} className="rounded-lg border border-slate-300 bg-white px-4 py-1.5 text-sm text-slate-700 hover:bg-slate-50">
          {tr('关闭', 'Close', '閉じる')}
        </button>
      </footer>
    </Dialog>
  );
}
