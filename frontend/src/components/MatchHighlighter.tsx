import { splitTerm } from '../core/transcriptText';

/** Every occurrence of the term in the text, taken literally and ignoring case, marked. */
export function MatchHighlighter({ text, term }: { text: string; term: string | null | undefined }) {
  const pieces = splitTerm(text, term);
  if (pieces.every((p) => p.kind === 'text')) return <>{text}</>;
  return (
    <>
      {pieces.map((piece, i) =>
        piece.kind === 'term' ? (
          <mark key={i} className="rounded-xs bg-amber-200 px-0.5 font-medium text-slate-950">
            {piece.text}
          </mark>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </>
  );
}
