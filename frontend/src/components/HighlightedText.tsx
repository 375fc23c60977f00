import { highlightSegments } from '../core/literature';

export const TITLE_MARK_CLASS = 'bg-amber-200/85 text-amber-950 rounded-[2px] px-[1px]';

/** The text with the title filter's matches marked. */
export function HighlightedText({ text, query }: { text: string; query: string }) {
  if (!query.trim()) return <>{text}</>;
  return (
    <>
      {highlightSegments(text, query).map((run, i) =>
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
