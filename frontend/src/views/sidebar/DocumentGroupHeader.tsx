import { ChevronDown, ChevronRight, Folder } from 'lucide-react';
import { HighlightedText } from '../../components/HighlightedText';
import type { NameMatches } from '../../core/nameMatches';

interface DocumentGroupHeaderProps {
  title: string;
  count: number;
  collapsed: boolean;
  byFolder: boolean;
  /** The core's answer while title filtering, else null. */
  matches: NameMatches | null;
  onToggle: () => void;
}

/** A folder or type heading of the list; it folds its documents away. */
export function DocumentGroupHeader({ title, count, collapsed, byFolder, matches, onToggle }: DocumentGroupHeaderProps) {
  const Chevron = collapsed ? ChevronRight : ChevronDown;
  return (
    <button
      type="button"
      onClick={onToggle}
      aria-expanded={!collapsed}
      data-testid="doc-group"
      className="flex w-full items-center gap-1 rounded px-1 py-1 text-left text-[11px] font-semibold text-slate-600 hover:bg-slate-100"
    >
      <Chevron className="h-3 w-3 shrink-0" aria-hidden />
      {byFolder && <Folder className="h-3 w-3 shrink-0" aria-hidden />}
      <span className="min-w-0 flex-1 truncate">
        <HighlightedText text={title} matches={matches} />
      </span>
      <span className="shrink-0 font-normal text-slate-600 tabular-nums">{count}</span>
    </button>
  );
}
