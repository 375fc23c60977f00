import { Check, CircleAlert, EyeOff } from 'lucide-react';
import type { PendingItem } from '../../core/pageTypes';
import { useLang } from '../../hooks/useLang';
import { promptWords } from '../../core/contentNotes';

interface VerificationPanelProps {
  items: readonly PendingItem[];
  /** The item being changed; its buttons are disabled meanwhile. */
  mutatingId: string | null;
  error: string | null;
  onUpdate: (item: PendingItem, status: 'confirmed' | 'ignored') => void;
}

/** The page's verification items, with confirm and ignore for those still pending. */
export function VerificationPanel({ items, mutatingId, error, onUpdate }: VerificationPanelProps) {
  const { tr, pendingCategoryLabel } = useLang();
  const statusLabel = (status: string) =>
    status === 'pending' ? tr('待核对', 'Pending', '要確認') : status === 'confirmed' ? tr('已确认', 'Confirmed', '確認済み') : status === 'ignored' ? tr('已忽略', 'Ignored', '無視') : status;
  const button = 'flex items-center gap-1 rounded-md border px-2 py-0.5 text-[11px] font-medium disabled:cursor-not-allowed disabled:opacity-50';
  return (
    <section className="rounded-lg border border-amber-200 bg-amber-50/40 px-3 py-2.5" data-testid="verification-panel">
      <h3 className="flex items-center gap-1.5 text-xs font-semibold text-amber-900">
        <CircleAlert className="h-3.5 w-3.5" aria-hidden />
        {tr(`本页待核对项 (${items.length})`, `Items to verify on this page (${items.length})`, `このページの要確認項目（${items.length}）`)}
      </h3>
      {error && (
        <p className="mt-1.5 rounded border border-rose-200 bg-rose-50 px-2 py-1 text-[11.5px] text-rose-800" role="alert">
          {error}
        </p>
      )}
      <ul className="mt-1.5 space-y-1.5">
        {items.map((item) => (
          <li key={item.id} className="rounded-md border border-slate-200 bg-white px-2.5 py-1.5 text-[12px]" data-testid="verification-item" data-status={item.status}>
            <div className="flex items-center gap-1.5 text-[10.5px]">
              <span className="rounded bg-amber-100 px-1 font-medium text-amber-900">{pendingCategoryLabel(item.item_category)}</span>
              <span className={item.status === 'pending' ? 'text-amber-800' : 'text-slate-600'}>{statusLabel(item.status)}</span>
            </div>
            <p className="mt-1 text-slate-800" data-testid="verification-prompt">{promptWords(item, tr)}</p>
            {item.lawyer_note && (
              <p className="mt-0.5 text-[11px] text-slate-600">
                {tr('备注：', 'Note: ', 'メモ：')}
                {item.lawyer_note}
              </p>
            )}
            {item.status === 'pending' && (
              <div className="mt-1.5 flex gap-1.5">
                <button type="button" disabled={mutatingId === item.id} onClick={() => onUpdate(item, 'confirmed')} className={`${button} border-emerald-200 bg-emerald-50 text-emerald-800 hover:bg-emerald-100`}>
                  <Check className="h-3 w-3" aria-hidden />
                  {tr('确认无误', 'Confirm', '確認')}
                </button>
                <button type="button" disabled={mutatingId === item.id} onClick={() => onUpdate(item, 'ignored')} className={`${button} border-slate-200 bg-white text-slate-700 hover:bg-slate-50`}>
                  <EyeOff className="h-3 w-3" aria-hidden />
                  {tr('忽略', 'Ignore', '無視')}
                </button>
              </div>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
