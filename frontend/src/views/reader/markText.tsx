import { TriangleAlert } from 'lucide-react';
import { Children, cloneElement, isValidElement, type ReactElement, type ReactNode } from 'react';
import { isMathElement } from '../../core/markdown';
import { splitTranscriptText } from '../../core/uncertaintyMarkers';

function Marker({ text, title }: { text: string; title: string }) {
  return (
    <span className="mx-0.5 inline-flex items-center gap-0.5 rounded border border-amber-200 bg-amber-50 px-1 text-[0.85em] font-semibold text-amber-800" title={title} data-testid="uncertainty-marker">
      <TriangleAlert className="h-3 w-3" aria-hidden />
      {text}
    </span>
  );
}

/** Children with uncertainty markers as badges and the matched stored texts marked; formulas stay untouched. */
export function markChildren(children: ReactNode, stored: readonly string[] | null, markerTitle: string): ReactNode {
  return Children.map(children, (child) => {
    if (typeof child === 'string') {
      const pieces = splitTranscriptText(child, stored);
      if (pieces.length === 1 && pieces[0].kind === 'text') return child;
      return pieces.map((piece, i) =>
        piece.kind === 'marker' ? (
          <Marker key={i} text={piece.text} title={markerTitle} />
        ) : piece.kind === 'term' ? (
          <mark key={i} className="rounded-[2px] bg-amber-200 px-0.5 text-slate-950" data-testid="term-mark">
            {piece.text}
          </mark>
        ) : (
          piece.text
        ),
      );
    }
    if (!isValidElement(child) || isMathElement(child)) return child;
    const element = child as ReactElement<{ children?: ReactNode }>;
    if (element.props.children === undefined) return child;
    return cloneElement(element, undefined, markChildren(element.props.children, stored, markerTitle));
  });
}
