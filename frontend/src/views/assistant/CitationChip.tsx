// One citation marker of a finished answer, shown by what the citation check made of it: a
// verified quotation opens its page; a claim whose page was found but not checked, and a citation
// that failed, open their explanation (what was checked, what came of it, the page that holds it)
// by click or keyboard, with a button to the page where there is one.
import { AlertTriangle, CheckCircle2, CircleHelp, FileText, Loader2 } from 'lucide-react';
import { useId, useRef, useState, type KeyboardEvent } from 'react';
import { emit, EVENT_PREVIEW_EVIDENCE } from '../../core/eventBus';
import type { Tr } from '../../core/lang';
import type { CitationEntry } from '../../core/studyCommands';
import { citationExplanation, citationStateLabel } from '../deliverables/citationIssues';
import { citationTitle, type CitationMarker } from './chatLogic';

export type ChipStatus = 'checking' | 'not_checked';

interface CitationChipProps {
  caseId: string;
  marker: CitationMarker;
  /** The check's finding of this marker; null while the check runs or when it could not run. */
  finding: CitationEntry | null;
  /** Why there is no finding. */
  status: ChipStatus;
  tr: Tr;
}

function openPage(caseId: string, marker: CitationMarker, page: number) {
  emit(EVENT_PREVIEW_EVIDENCE, { caseId, refs: [{ doc_id: marker.doc_id, doc_title: citationTitle(marker.label), page_no: page, quote: '' }] });
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

const base = 'mx-0.5 inline-flex items-center gap-0.5 rounded border px-1 align-baseline text-[11px] font-medium focus:outline-none focus-visible:ring-2 focus-visible:ring-indigo-400';

export function CitationChip({ caseId, marker, finding, status, tr }: CitationChipProps) {
  const [open, setOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const panelId = useId();
  const label = marker.label || marker.doc_id;

  // Escape closes the explanation while the focus is in it, and gives the focus back to the chip.
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== 'Escape' || !open) return;
    e.stopPropagation();
    setOpen(false);
    buttonRef.current?.focus();
  };

  if (finding?.state === 'verified') {
    return (
      <button
        type="button"
        className={`${base} border-indigo-200 bg-indigo-50 text-indigo-700 hover:bg-indigo-100`}
        onClick={() => openPage(caseId, marker, finding.page ?? marker.page_no ?? 1)}
        title={citationStateLabel('verified', tr)}
        aria-label={`${label} · ${citationStateLabel('verified', tr)}`}
        data-testid="chat-cite-chip"
      >
        <CheckCircle2 className="h-3 w-3 shrink-0" aria-hidden />
        {label}
      </button>
    );
  }

  if (!finding) {
    const words =
      status === 'checking' ? tr('正在核验引注…', 'Checking the citation…', '引用を検証中…') : tr('未核验：引注核验未能完成', 'Not checked: the citation check could not run', '未検証：引用の検証を実行できませんでした');
    return (
      <span className={`${base} border-slate-200 bg-slate-50 text-slate-500`} title={words} data-testid="chat-cite-pending">
        {status === 'checking' ? <Loader2 className="h-3 w-3 shrink-0 animate-spin" aria-hidden /> : <CircleHelp className="h-3 w-3 shrink-0" aria-hidden />}
        {label}
        <span className="sr-only">{words}</span>
      </span>
    );
  }

  const unchecked = finding.state === 'unchecked';
  const explanation = citationExplanation(finding, tr);
  const page = unchecked ? (finding.page ?? marker.page_no) : explanation.foundPage;
  const chipCls = unchecked ? 'border-dashed border-amber-400 bg-amber-50 text-amber-800 hover:bg-amber-100' : 'border-dashed border-rose-300 bg-rose-50 text-rose-700 hover:bg-rose-100';
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`${base} ${chipCls}`}
        aria-expanded={open}
        aria-controls={panelId}
        onClick={() => setOpen((v) => !v)}
        onKeyDown={onKeyDown}
        data-testid={unchecked ? 'chat-cite-unchecked' : 'chat-cite-unverified'}
      >
        {unchecked ? <CircleHelp className="h-3 w-3 shrink-0" aria-hidden /> : <AlertTriangle className="h-3 w-3 shrink-0" aria-hidden />}
        {label}
        <span className="font-normal">{unchecked ? tr('（论断未核对）', ' (claim not checked)', '（主張未確認）') : tr('（未核验）', ' (unverified)', '（未検証）')}</span>
      </button>
      {open && (
        <span
          id={panelId}
          role="note"
          onKeyDown={onKeyDown}
          className={`my-1 block rounded-md border px-2 py-1.5 text-[12px] leading-snug font-normal ${unchecked ? 'border-amber-300 bg-amber-50 text-amber-900' : 'border-rose-200 bg-rose-50 text-rose-900'}`}
          data-testid="chat-cite-explanation"
        >
          <span className="block font-semibold">{capitalised(citationStateLabel(finding.state, tr))}</span>
          <span className="block" data-testid="chat-cite-checked">
            {tr('核对内容：', 'What was checked: ', '確認した内容：')}
            {explanation.checked}
          </span>
          <span className="block" data-testid="chat-cite-outcome">
            {explanation.outcome}
          </span>
          {page != null && (
            <button
              type="button"
              className="mt-1 inline-flex items-center gap-1 rounded border border-slate-300 bg-white px-1.5 py-0.5 text-[11px] text-slate-700 hover:bg-slate-50"
              onClick={() => openPage(caseId, marker, page)}
              data-testid="chat-cite-open-page"
            >
              <FileText className="h-3 w-3" aria-hidden />
              {unchecked
                ? tr(`打开第 ${page} 页自行核对`, `Open page ${page} to read it`, `${page} ページを開いて確認`)
                : tr(`打开第 ${page} 页（所引内容在此页）`, `Open page ${page}, which holds it`, `該当する ${page} ページを開く`)}
            </button>
          )}
        </span>
      )}
    </>
  );
}
