import { FieldLabel, inputCls } from './ProjectModal';

interface GroupFieldProps {
  label: string;
  value: string;
  groups: readonly string[];
  onChange: (value: string) => void;
}

// A group name typed freely or picked from the chips; clicking the chosen chip clears it.
export function GroupField({ label, value, groups, onChange }: GroupFieldProps) {
  const current = value.trim();
  return (
    <div>
      <FieldLabel htmlFor="pm-group-name">{label}</FieldLabel>
      <input id="pm-group-name" value={value} onChange={(event) => onChange(event.target.value)} className={inputCls} />
      {groups.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-1.5" data-testid="group-chips">
          {groups.map((group) => {
            const active = group === current;
            return (
              <button
                key={group}
                type="button"
                aria-pressed={active}
                onClick={() => onChange(active ? '' : group)}
                className={`rounded-md border px-2 py-0.5 text-xs transition ${
                  active
                    ? 'border-[var(--pm-accent)] bg-[var(--pm-accent-soft)] font-medium text-[var(--pm-accent)]'
                    : 'border-slate-200 bg-white text-slate-600 hover:border-slate-300'
                }`}
              >
                {group}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
