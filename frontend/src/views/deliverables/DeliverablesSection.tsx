// The deliverables row of the project's export dialog: the panel, the error box below it and the
// progress of a running export. The choices live with the caller, so they outlive the dialog.
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { CaseSummary } from '../../frame/types';
import { DeliverablesPanel, type DeliverablesChoices } from './DeliverablesPanel';

export interface DeliverablesSectionProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  choices: DeliverablesChoices;
}

export function DeliverablesSection({ caseId, activeCase, choices }: DeliverablesSectionProps) {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Another project clears the error box (not the panel's success line).
  useEffect(() => setError(null), [caseId]);

  return (
    <div className="space-y-2">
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
      {busy && progress && (
        <span className="inline-flex items-center gap-1.5 text-xs text-slate-600" role="status" data-testid="export-progress">
          <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
          {progress}
        </span>
      )}
    </div>
  );
}
