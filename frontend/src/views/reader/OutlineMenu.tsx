import { useMemo, useRef, type RefObject } from 'react';
import type { CitationRecord } from '../../core/readerCommands';
import { useMenuDismiss } from '../../hooks/useMenuDismiss';

interface OutlineMenuProps {
  /** The button that opens the menu: pressing it is not a press outside. */
  buttonRef: RefObject<HTMLButtonElement | null>;
  record: CitationRecord;
  shownPage: number;
  onChoose: (page: number) => void;
  onClose: () => void;
}

// Level 1 (or unknown) no step, level 2 one step, level 3 and deeper two steps.
const INDENT = ['pl-2', 'pl-5', 'pl-8'];

/** The document's chapter tree; an entry opens its page. */
export function OutlineMenu({ buttonRef, record, shownPage, onChoose, onClose }: OutlineMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const refs = useMemo(() => [buttonRef, ref], [buttonRef]);
  useMenuDismiss(true, refs, onClose);
  const chapters = record.chapter_tree ?? [];
  return (
    <div ref={ref} className="absolute top-full left-0 z-40 mt-1 max-h-[60vh] w-80 overflow-y-auto rounded-lg border border-slate-200 bg-white py-1 text-xs shadow-xl" role="menu">
      <div className="border-b border-slate-100 px-3 py-1.5 font-semibold text-slate-800">
        {record.title}
        {record.year ? ` · ${record.year}` : ''}
      </div>
      {chapters.map((chapter, i) => (
        <button
          key={i}
          type="button"
          role="menuitem"
          onClick={() => onChoose(chapter.seq_page)}
          className={`flex w-full items-center gap-2 py-1 pr-3 text-left hover:bg-slate-50 ${INDENT[Math.min(2, Math.max(1, chapter.level) - 1)]} ${chapter.seq_page === shownPage ? 'bg-[var(--pm-accent-soft)] font-medium' : ''}`}
        >
          <span className="min-w-0 flex-1 truncate text-slate-800">{chapter.label}</span>
          <span className="shrink-0 text-slate-600 tabular-nums">{chapter.printed_page ? `p.${chapter.printed_page}` : `P${chapter.seq_page}`}</span>
        </button>
      ))}
    </div>
  );
}
