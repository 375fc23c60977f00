import { Info, X } from 'lucide-react';
import { DETAILS } from '../core/detailLine';
import { useLang } from '../hooks/useLang';

/** A project or document that went while this tab showed it. */
export interface GoneItem {
  kind: 'project' | 'document';
  id: string;
  name: string;
}

/** Says in words that what this tab showed was deleted elsewhere; its id on the details line. */
export function GoneBanner({ gone, onDismiss }: { gone: GoneItem; onDismiss: () => void }) {
  const { tr, lang } = useLang();
  const name = gone.name.trim();
  const words =
    gone.kind === 'project'
      ? name
        ? tr(`课题「${name}」已不存在（可能已在另一个窗口中删除）`, `The project “${name}” no longer exists (it may have been deleted in another window)`, `課題「${name}」はもうありません（別のウィンドウで削除された可能性があります）`)
        : tr('这个课题已不存在（可能已在另一个窗口中删除）', 'This project no longer exists (it may have been deleted in another window)', 'この課題はもうありません（別のウィンドウで削除された可能性があります）')
      : name
        ? tr(`文献「${name}」已不存在（可能已在另一个窗口中删除）`, `The source “${name}” no longer exists (it may have been deleted in another window)`, `文献「${name}」はもうありません（別のウィンドウで削除された可能性があります）`)
        : tr('这份文献已不存在（可能已在另一个窗口中删除）', 'This source no longer exists (it may have been deleted in another window)', 'この文献はもうありません（別のウィンドウで削除された可能性があります）');
  return (
    <div role="status" className="flex shrink-0 items-start gap-2.5 border-b px-4 py-2 text-xs" style={{ background: 'var(--pm-warn-bg)', color: 'var(--pm-warn)', borderColor: 'var(--pm-border)' }} data-testid="gone-notice" data-kind={gone.kind}>
      <Info className="mt-0.5 h-3.5 w-3.5 shrink-0" aria-hidden />
      <p className="min-w-0 flex-1 break-words">
        <span className="block" data-testid="gone-words">
          {words}
        </span>
        <span className="mt-0.5 block text-[11px] opacity-80" data-testid="gone-detail">
          {DETAILS[lang]}
          {gone.id}
        </span>
      </p>
      <button type="button" onClick={onDismiss} aria-label={tr('知道了', 'Dismiss', '閉じる')} title={tr('知道了', 'Dismiss', '閉じる')} className="shrink-0 rounded p-0.5 hover:opacity-80" data-testid="gone-dismiss">
        <X className="h-3.5 w-3.5" aria-hidden />
      </button>
    </div>
  );
}
