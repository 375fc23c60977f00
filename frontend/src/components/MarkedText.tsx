import { runsOf, type UnitRange } from '../core/textMarks';

export const MATCH_MARK_CLASS = 'rounded-xs bg-amber-200 px-0.5 font-medium text-slate-950';

/** The text with the given stretches (UTF-16) marked: what the core said the query matched. */
export function MarkedText({ text, ranges, className = MATCH_MARK_CLASS }: { text: string; ranges: readonly UnitRange[]; className?: string }) {
  if (ranges.length === 0) return <>{text}</>;
  return (
    <>
      {runsOf(text, ranges).map((run, i) =>
        run.highlight ? (
          <mark key={i} className={className} data-testid="match-mark">
            {run.text}
          </mark>
        ) : (
          <span key={i}>{run.text}</span>
        ),
      )}
    </>
  );
}
