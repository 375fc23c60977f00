// The batches an earlier run left unfinished (the core was killed, crashed or quit while
// importing), offered at the top of the window with what they had left, to go on or to drop.
import { History, Play, X } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import type { InterruptedBatch } from './queueTypes';
import { interruptedBatchText } from './interruptedImports';

interface InterruptedImportsBannerProps {
  batches: InterruptedBatch[];
  /** A batch runs here now: going on must wait for it. */
  busy: boolean;
  onContinue: (batch: InterruptedBatch) => void;
  onDismiss: (batch: InterruptedBatch) => void;
}

export function InterruptedImportsBanner({ batches, busy, onContinue, onDismiss }: InterruptedImportsBannerProps) {
  const { tr } = useLang();
  if (batches.length === 0) return null;
  return (
    <div
      role="status"
      className="flex shrink-0 flex-col gap-1 border-b px-4 py-2 text-xs"
      style={{ background: 'var(--pm-surface)', color: 'var(--pm-text)', borderColor: 'var(--pm-border)' }}
      data-testid="interrupted-imports"
    >
      {batches.map((batch) => (
        <div key={batch.job_id} className="flex items-center gap-2.5" data-testid="interrupted-import">
          <History className="h-3.5 w-3.5 shrink-0" style={{ color: 'var(--pm-accent)' }} aria-hidden />
          <p className="min-w-0 flex-1 break-words">{interruptedBatchText(batch, tr)}</p>
          <button
            type="button"
            onClick={() => onContinue(batch)}
            disabled={busy}
            title={busy ? tr('当前导入结束后即可继续', 'You can go on once the running import has ended', '実行中の取り込みが終わると再開できます') : undefined}
            className="inline-flex shrink-0 items-center gap-1 rounded-md px-2 py-0.5 font-medium text-white disabled:opacity-50"
            style={{ background: 'var(--pm-accent)' }}
          >
            <Play className="h-3 w-3" aria-hidden />
            {tr('继续导入', 'Continue import', '取り込みを再開')}
          </button>
          <button
            type="button"
            onClick={() => onDismiss(batch)}
            className="inline-flex shrink-0 items-center gap-1 rounded-md border px-2 py-0.5 hover:opacity-80"
            style={{ borderColor: 'var(--pm-border)' }}
          >
            <X className="h-3 w-3" aria-hidden />
            {tr('不再继续', 'Discard', '再開しない')}
          </button>
        </div>
      ))}
    </div>
  );
}
