import { useLang } from '../hooks/useLang';
import { errorLines } from '../core/errorLines';

/** An error text: the system's words, then the underlying text as a smaller detail line. */
export function ErrorText({ text, className }: { text: string; className?: string }) {
  const { tr } = useLang();
  const { head, detail } = errorLines(text, tr);
  return (
    <span className={`block min-w-0 [overflow-wrap:anywhere] ${className ?? ''}`}>
      <span className="block whitespace-pre-wrap" data-testid="error-head">{head}</span>
      {detail && (
        <span className="mt-0.5 block whitespace-pre-wrap text-[11px] opacity-75" data-testid="error-detail">
          {detail}
        </span>
      )}
    </span>
  );
}
