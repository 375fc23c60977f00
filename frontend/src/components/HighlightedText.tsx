import { markedRuns } from '../core/textMarks';
import type { NameMatches } from '../core/nameMatches';

export const TITLE_MARK_CLASS = 'bg-amber-200/85 text-amber-950 rounded-[2px] px-[1px]';

/** The text with the title filter's matches (the core's stretches of it) marked. */
export function HighlightedText({ text, matches }: { text: string; matches: NameMatches | null }) {
  const ranges = matches?.of(text)?.ranges;
  if (!ranges || ranges.length === 0) return <>{text}</>;
  return (
    <>
      {markedRuns(text, ranges).map((run, i) =>
        run.highlight ? (
          <mark key={i} className={TITLE_MARK_CLASS}>
            {run.text}
          </mark>
        ) : (
          <span key={i}>{run.text}</span>
        ),
      )}
    </>
  );
}
