import { forwardRef } from 'react';
import type { Lang, LangRecord } from '../core/lang';

interface LanguageMenuProps {
  languages: readonly LangRecord[];
  current: Lang;
  onChoose: (id: Lang) => void;
}

// Opens to the right of the rail, level with the language button's bottom.
export const LanguageMenu = forwardRef<HTMLDivElement, LanguageMenuProps>(function LanguageMenu({ languages, current, onChoose }, ref) {
  return (
    <div
      ref={ref}
      role="menu"
      data-testid="language-menu"
      className="absolute bottom-0 left-[calc(100%+10px)] z-50 w-36 overflow-hidden rounded-xl border py-1 shadow-lg"
      style={{ background: 'var(--pm-surface)', borderColor: 'var(--pm-border-strong)', color: 'var(--pm-text)' }}
    >
      <div className="px-3 pt-1.5 pb-1 text-[10px] font-semibold tracking-wide" style={{ color: 'var(--pm-text-muted)' }}>
        Language
      </div>
      {languages.map((record) => {
        const active = record.id === current;
        return (
          <button
            key={record.id}
            type="button"
            role="menuitemradio"
            aria-checked={active}
            onClick={() => onChoose(record.id)}
            className={`flex w-full items-center justify-between px-3 py-1.5 text-left text-[13px] transition-colors hover:bg-[var(--pm-accent-soft)] ${active ? 'font-semibold' : ''}`}
            style={active ? { background: 'var(--pm-accent-soft)', color: 'var(--pm-accent)' } : undefined}
          >
            <span>{record.nativeName}</span>
            <span className="font-mono text-[10px]" style={{ color: 'var(--pm-text-muted)' }}>
              {record.short}
            </span>
          </button>
        );
      })}
    </div>
  );
});
