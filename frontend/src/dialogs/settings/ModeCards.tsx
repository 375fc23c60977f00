// The four ways of reaching a model, as cards; the one matching the editor's mode is highlighted.
import { Building2, Cloud, KeyRound, Laptop, Lock } from 'lucide-react';
import type { Tr } from '../../core/lang';
import { MODE_CARDS, type PlanMode } from './catalog';

const ICONS: Record<PlanMode, typeof Cloud> = { saas: Cloud, byok: KeyRound, local: Laptop, on_premise: Building2 };

export function ModeCards({
  tr,
  mode,
  lanOn,
  onPick,
}: {
  tr: Tr;
  mode: string;
  lanOn: boolean;
  onPick: (mode: PlanMode) => void;
}) {
  return (
    <div className="grid grid-cols-1 gap-2.5 sm:grid-cols-2 lg:grid-cols-4">
      {MODE_CARDS.map((card) => {
        const greyed = card.id === 'on_premise' && !lanOn;
        const selected = card.id === mode && !greyed;
        const Icon = ICONS[card.id];
        return (
          <button
            key={card.id}
            type="button"
            data-testid={`mode-card-${card.id}`}
            aria-pressed={selected}
            onClick={() => onPick(card.id)}
            className={`group relative flex flex-col rounded-xl border p-3 text-left transition ${
              selected
                ? 'border-[var(--pm-accent)] bg-[var(--pm-accent-soft,#e0eef2)] ring-1 ring-[var(--pm-accent)]'
                : 'border-slate-200 bg-white hover:border-slate-300 hover:bg-slate-50'
            } ${greyed ? 'opacity-55' : ''}`}
          >
            <span className="flex items-center justify-between gap-2">
              <span
                className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-lg ${
                  selected ? 'bg-[var(--pm-accent)] text-[var(--pm-accent-fg,#fff)]' : 'bg-slate-100 text-slate-500'
                }`}
              >
                {greyed ? <Lock className="h-3.5 w-3.5" aria-hidden /> : <Icon className="h-3.5 w-3.5" aria-hidden />}
              </span>
              <span
                className={`truncate rounded-full px-2 py-0.5 text-[10.5px] font-medium ${
                  selected ? 'bg-[var(--pm-accent-soft,#e0eef2)] text-[var(--pm-accent)]' : 'bg-slate-100 text-slate-500'
                }`}
              >
                {card.tag(tr)}
              </span>
            </span>
            <span className="mt-2.5 text-[13px] font-semibold leading-snug text-slate-800">{card.title(tr)}</span>
            <span className="mt-1.5 text-[11.5px] leading-snug text-slate-500">{card.description(tr)}</span>
          </button>
        );
      })}
    </div>
  );
}
