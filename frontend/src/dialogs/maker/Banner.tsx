// The green or red message line of the maker dialogs, with its close button.
import { X } from 'lucide-react';
import { useLang } from '../../hooks/useLang';

export interface BannerMessage {
  kind: 'ok' | 'err';
  text: string;
}

export function Banner({ message, onClose }: { message: BannerMessage | null; onClose: () => void }) {
  const { tr } = useLang();
  if (!message) return null;
  const ok = message.kind === 'ok';
  return (
    <div
      role={ok ? 'status' : 'alert'}
      data-testid={ok ? 'banner-ok' : 'banner-err'}
      className="flex items-start gap-2 rounded-lg border px-3 py-2 text-xs"
      style={{
        color: ok ? 'var(--pm-ok)' : 'var(--pm-seal)',
        background: ok ? 'var(--pm-ok-bg)' : 'var(--pm-seal-bg)',
        borderColor: ok ? 'var(--pm-ok)' : 'var(--pm-seal)',
      }}
    >
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{message.text}</span>
      <button type="button" onClick={onClose} aria-label={tr('关闭', 'Close', '閉じる')} className="shrink-0 opacity-70 hover:opacity-100">
        <X className="h-3.5 w-3.5" aria-hidden />
      </button>
    </div>
  );
}
