import { Check, Copy, GraduationCap } from 'lucide-react';
import { useEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { emit, EVENT_ASK_CHAT } from '../core/eventBus';
import { copyText } from '../core/markdown';
import { explainFormulaPrompt } from '../core/formulaPrompt';
import { useLang } from '../hooks/useLang';

interface MathCardProps {
  latex: string;
  docTitle?: string | null;
  seqPageNo?: number | null;
  printedPageLabel?: string | null;
  showFeynmanExplain?: boolean;
  children: ReactNode;
}

/** A typeset display formula with "copy LaTeX" and, where a chat exists, "explain". */
export function MathCard({ latex, docTitle, seqPageNo, printedPageLabel, showFeynmanExplain = true, children }: MathCardProps) {
  const { tr, lang } = useLang();
  const [copied, setCopied] = useState(false);
  const source = latex.trim();

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1800);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = (event: MouseEvent) => {
    event.stopPropagation();
    if (!source) return;
    void copyText(latex).then((ok) => setCopied(ok));
  };

  const explain = (event: MouseEvent) => {
    event.stopPropagation();
    if (!source) return;
    emit(EVENT_ASK_CHAT, { prompt: explainFormulaPrompt(latex, { docTitle, seqPageNo, printedPageLabel }, lang), autoSend: true });
  };

  const tool = 'flex items-center gap-1 rounded border border-slate-200 bg-white px-1.5 py-0.5 text-[10.5px] text-slate-700 hover:bg-slate-50';
  return (
    <div className="pm-math-card group relative my-2 overflow-x-auto rounded-lg border border-slate-200 bg-slate-50/60 px-3 py-2" tabIndex={-1} data-testid="math-card">
      {source && (
        <div className="pm-math-toolbar absolute top-1 right-1 z-10 hidden items-center gap-1 group-focus-within:flex group-hover:flex">
          <button type="button" onClick={copy} className={tool} title={tr('复制原始 LaTeX 公式代码', 'Copy the LaTeX source', '元の LaTeX をコピー')}>
            {copied ? <Check className="h-3 w-3" aria-hidden /> : <Copy className="h-3 w-3" aria-hidden />}
            {copied ? tr('已复制 LaTeX', 'LaTeX copied', 'LaTeX をコピー済み') : tr('复制 LaTeX', 'Copy LaTeX', 'LaTeX をコピー')}
          </button>
          {showFeynmanExplain && (
            <button type="button" onClick={explain} className={tool} title={tr('唤起右侧对话抽屉，用费曼第一性原理拆解该公式', 'Open the chat drawer and break this formula down from first principles', '右側のチャットでこの数式を第一原理から解説')}>
              <GraduationCap className="h-3 w-3" aria-hidden />
              {tr('让费曼解释此公式', 'Explain (Feynman)', 'ファインマン解説')}
            </button>
          )}
        </div>
      )}
      {children}
    </div>
  );
}
