import { lensRecord, normalizeLens } from '../../core/lenses';
import { useLang } from '../../hooks/useLang';

// The lens's short label as a small coloured badge; nothing for the general lens.
export function LensBadge({ discipline }: { discipline: unknown }) {
  const { lang } = useLang();
  const id = normalizeLens(discipline);
  if (id === 'general') return null;
  const record = lensRecord(id, lang);
  return <span className={`shrink-0 rounded border px-1 py-px text-[10px] leading-tight font-medium ${record.badgeCls}`}>{record.shortLabel}</span>;
}
