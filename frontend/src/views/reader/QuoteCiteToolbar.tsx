// The quote-and-cite toolbar of the reader's text pane: a passage selected in the pane becomes a
// citation in the chosen style, which can be copied with the quote, added to the project's reading
// notes, made a flashcard, or the source's reference copied alone. `QuoteCitePane` wraps the text
// pane, watches its selections and pins the toolbar above it.
import { BookMarked, Copy, Quote, Sparkles, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { copyText } from '../../core/markdown';
import { errorString } from '../../core/readerCommands';
import { appendReadingNote, flashcardFromQuote, formatQuoteCitation, type QuoteCitationResult } from '../../core/studyCommands';
import { hasText, initialStyle, quoteFromSelection } from '../../core/studyRules';
import { useLang } from '../../hooks/useLang';

const STYLE_BUTTONS = [
  ['gbt7714', 'GB/T 7714'],
  ['apa7', 'APA 7th'],
  ['clsci', ['CLSCI 法学', 'CLSCI law', 'CLSCI 法学']],
  ['ieee', 'IEEE'],
  ['bibtex', 'BibTeX'],
] as const;

const MESSAGE_MS = 2400;
// Each formatting request starts a process: wait for the selection to settle first.
const FORMAT_DELAY_MS = 250;

export interface QuoteCitePaneProps {
  caseId: string | null;
  docId: string | null;
  /** The page's sequential number in the document. */
  pageNo: number;
  /** The active project's citation style (absent: GB/T 7714). */
  projectStyle: unknown;
  children: ReactNode;
}

export function QuoteCitePane({ caseId, docId, pageNo, projectStyle, children }: QuoteCitePaneProps) {
  const { tr } = useLang();
  const paneRef = useRef<HTMLDivElement>(null);
  const [quote, setQuote] = useState('');
  const [style, setStyle] = useState(() => initialStyle(projectStyle));
  const [citation, setCitation] = useState<QuoteCitationResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const requestSeq = useRef(0);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (typeof projectStyle === 'string' && projectStyle !== '') setStyle(projectStyle);
  }, [projectStyle]);

  useEffect(() => {
    setQuote('');
    setCitation(null);
    setMessage(null);
  }, [docId, pageNo]);

  useEffect(() => () => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
  }, []);

  const show = useCallback((text: string) => {
    setMessage(text);
    if (messageTimer.current) clearTimeout(messageTimer.current);
    messageTimer.current = setTimeout(() => setMessage((current) => (current === text ? null : current)), MESSAGE_MS);
  }, []);

  // Formatting follows the document, the page, the quote and the style; a superseded answer is dropped.
  useEffect(() => {
    const seq = ++requestSeq.current;
    if (!docId || !hasText(quote)) {
      setCitation(null);
      setBusy(false);
      return;
    }
    setBusy(true);
    const timer = setTimeout(() => {
      formatQuoteCitation(docId, pageNo, quote, style)
        .then((reply) => {
          if (seq === requestSeq.current) setCitation(reply);
        })
        .catch(() => {
          if (seq === requestSeq.current) setCitation(null);
        })
        .finally(() => {
          if (seq === requestSeq.current) setBusy(false);
        });
    }, FORMAT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [docId, pageNo, quote, style]);

  const takeSelection = () => {
    const pane = paneRef.current;
    const selection = globalThis.getSelection?.();
    if (!pane || !selection || selection.rangeCount === 0 || selection.isCollapsed) return;
    if (!selection.anchorNode || !selection.focusNode || !pane.contains(selection.anchorNode) || !pane.contains(selection.focusNode)) return;
    const taken = quoteFromSelection(selection.toString());
    if (taken === null) return;
    setQuote(taken);
    setMessage(null);
  };

  const dismiss = () => {
    setQuote('');
    setCitation(null);
  };

  const copyQuote = async () => {
    if (!citation) return;
    const text = citation.quote_with_citation ? citation.quote_with_citation : `"${quote}" ${citation.inline_citation}`;
    await copyText(text).catch(() => false);
    show(tr('✓ 已复制引文与规范页码出处', '✓ Copied quote & citation', '✓ 引用文と出典頁をコピーしました'));
  };

  const addNote = async () => {
    if (!caseId || !docId || !hasText(quote)) return;
    try {
      await appendReadingNote(caseId, docId, pageNo, quote, style);
      show(tr('✓ 已追加至本课题《结构化精读笔记》', '✓ Added to Reading Notes', '✓ 精読ノートに追記しました'));
    } catch (reason) {
      show(errorString(reason));
    }
  };

  const makeCard = async () => {
    if (!caseId || !docId || !hasText(quote)) return;
    try {
      await flashcardFromQuote(caseId, docId, pageNo, quote, style);
      show(tr('✓ 已沉淀至费曼记忆闪卡组', '✓ Saved as Feynman Flashcard', '✓ 暗記カードに保存しました'));
    } catch (reason) {
      show(errorString(reason));
    }
  };

  const copyReference = async () => {
    if (!docId) return;
    try {
      const source = citation ?? (await formatQuoteCitation(docId, pageNo, null, style));
      await copyText(source.full_reference).catch(() => false);
      show(tr('✓ 已复制本页规范参考文献条目', '✓ Copied bibliography entry', '✓ 参考文献エントリをコピーしました'));
    } catch {
      // a failed request of the reference alone is ignored
    }
  };

  const badge = citation
    ? citation.page_verified
      ? tr(`✓ 原书印制页 ${citation.printed_page_label ?? ''}`, `✓ Printed p. ${citation.printed_page_label ?? ''}`, `✓ 原書印刷頁 ${citation.printed_page_label ?? ''}`)
      : tr(`⚠️ 物理页 PDF p. ${pageNo}（无原书页码）`, `⚠️ PDF p. ${pageNo} (unverified printed page)`, `⚠️ 物理頁 PDF p. ${pageNo}（印刷頁なし）`)
    : null;

  const preview = busy ? tr('正在核验原书印制页码与著录格式…', 'Formatting verified citation…', '原書頁番号と書誌形式を検証中…') : citation ? `${citation.inline_citation}  ·  ${citation.full_reference}` : Array.from(quote).slice(0, 120).join('');
  const actionCls = 'inline-flex items-center gap-1 rounded-md border border-slate-200 bg-white px-2 py-1 text-[11px] text-slate-700 hover:bg-slate-50 disabled:opacity-50';

  return (
    <div className="flex h-full min-h-0 flex-col">
      {quote !== '' && (
        <div
          className="shrink-0 space-y-1.5 border-b border-indigo-200 bg-indigo-50/70 px-3 py-2 text-xs text-slate-800"
          onMouseDown={(e) => e.preventDefault()}
          data-testid="quote-toolbar"
        >
          <div className="flex flex-wrap items-center gap-1.5">
            <Quote className="h-3.5 w-3.5 text-indigo-700" aria-hidden />
            <span className="font-semibold text-indigo-900">{tr('划词即引 (Quote & Cite)', 'Quote & Cite', '選択箇所の引用・抜粋')}</span>
            {badge && citation && (
              <span
                className={`rounded px-1.5 py-0.5 text-[11px] ${citation.page_verified ? 'bg-emerald-100 text-emerald-800' : 'bg-amber-100 text-amber-900'}`}
                title={citation.fallback_warning || undefined}
                data-testid="quote-page-badge"
              >
                {badge}
              </span>
            )}
            <span className="ml-auto flex flex-wrap gap-1">
              {STYLE_BUTTONS.map(([id, label]) => (
                <button
                  key={id}
                  type="button"
                  aria-pressed={style === id}
                  onClick={() => setStyle(id)}
                  className={`rounded px-1.5 py-0.5 text-[11px] ${style === id ? 'bg-indigo-700 text-white' : 'bg-white text-slate-700 hover:bg-slate-100'}`}
                >
                  {typeof label === 'string' ? label : tr(...label)}
                </button>
              ))}
              <button type="button" onClick={dismiss} className="rounded p-0.5 text-slate-500 hover:bg-slate-100" title={tr('关闭划词工具条', 'Dismiss toolbar', 'ツールバーを閉じる')} aria-label={tr('关闭划词工具条', 'Dismiss toolbar', 'ツールバーを閉じる')}>
                <X className="h-3.5 w-3.5" aria-hidden />
              </button>
            </span>
          </div>
          <p className="line-clamp-2 break-words text-slate-700" data-testid="quote-preview">
            {preview}
          </p>
          {citation?.fallback_warning ? <p className="text-amber-800" data-testid="quote-warning">{`⚠️ ${citation.fallback_warning}`}</p> : null}
          <div className="flex flex-wrap items-center gap-1.5">
            <button type="button" disabled={!citation} onClick={() => void copyQuote()} className="inline-flex items-center gap-1 rounded-md bg-indigo-700 px-2 py-1 text-[11px] font-medium text-white hover:bg-indigo-800 disabled:opacity-50">
              <Copy className="h-3 w-3" aria-hidden />
              {tr('复制引文 + 规范页码出处', 'Copy Quote + Citation', '引用文＋規範頁出典をコピー')}
            </button>
            <button type="button" onClick={() => void addNote()} className={actionCls}>
              <BookMarked className="h-3 w-3" aria-hidden />
              {tr('加入读书笔记', 'Add to Reading Notes', '精読ノートに追加')}
            </button>
            <button type="button" onClick={() => void makeCard()} className={actionCls}>
              <Sparkles className="h-3 w-3" aria-hidden />
              {tr('制作为闪卡', 'Make Flashcard', '暗記カード作成')}
            </button>
            <button type="button" onClick={() => void copyReference()} className="px-1 text-[11px] text-indigo-800 hover:underline">
              {tr('仅复制参考文献', 'Copy Ref Only', '文献情報のみ')}
            </button>
          </div>
          {message && (
            <p className="break-words text-indigo-900" role="status" data-testid="quote-message">
              {message}
            </p>
          )}
        </div>
      )}
      <div ref={paneRef} className="min-h-0 flex-1" onMouseUp={takeSelection} onKeyUp={takeSelection} data-testid="quote-pane">
        {children}
      </div>
    </div>
  );
}
