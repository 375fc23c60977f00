import { CheckCircle2, ChevronDown, ChevronRight, CircleHelp, FileText } from 'lucide-react';
import { useMemo, type ReactNode } from 'react';
import type { Components } from 'react-markdown';
import { Markdown } from '../../components/Markdown';
import { emit, EVENT_PREVIEW_EVIDENCE } from '../../core/eventBus';
import { useLang } from '../../hooks/useLang';
import { ErrorText } from '../../components/ErrorText';
import { countEn, type Tr } from '../../core/lang';
import type { CitationEntry } from '../../core/studyCommands';
import { citationStateLabel } from '../deliverables/citationIssues';
import { CitationChip, type ChipStatus } from './CitationChip';
import { extractCitationMarkers, markerFindings, pageState, splitPlaceholders, type ChatMessage, type CitationMarker } from './chatLogic';
import { toolLabel } from './chatTexts';

type Props = { node?: unknown; children?: ReactNode; [key: string]: unknown };

/** Element mapping that turns the citation placeholders of text runs into chips by what the
 * citation check made of each marker; plain labels while the answer streams. */
function citationComponents(caseId: string, markers: readonly CitationMarker[], findings: readonly (CitationEntry | null)[], streaming: boolean, status: ChipStatus, tr: Tr): Components {
  const withChips = (children: ReactNode): ReactNode => {
    const walk = (node: ReactNode, key: string): ReactNode => {
      if (typeof node === 'string') {
        const parts = splitPlaceholders(node, markers);
        if (parts.length === 1 && typeof parts[0] === 'string') return node;
        return parts.map((part, i) =>
          typeof part === 'string' ? (
            part
          ) : streaming ? (
            <span key={`${key}-${i}`} className="mx-0.5 text-[11px] text-slate-500">
              {part.label || part.doc_id}
            </span>
          ) : (
            <CitationChip key={`${key}-${i}`} caseId={caseId} marker={part} finding={findings[markers.indexOf(part)] ?? null} status={status} tr={tr} />
          ),
        );
      }
      if (Array.isArray(node)) return node.map((child, i) => walk(child, `${key}.${i}`));
      return node;
    };
    return walk(children, 'c');
  };
  const chip =
    (Tag: 'p' | 'li' | 'th' | 'td' | 'blockquote') =>
    ({ node: _node, children, ...rest }: Props) => <Tag {...(rest as object)}>{withChips(children)}</Tag>;
  return { p: chip('p'), li: chip('li'), th: chip('th'), td: chip('td'), blockquote: chip('blockquote') } as Components;
}

interface ChatAnswerProps {
  caseId: string;
  message: ChatMessage;
  advancedMode: boolean;
  tracesOpen: boolean;
  onToggleTraces: () => void;
  /** Why the answer has no citation check yet: it is running, or it could not run. */
  checkStatus?: ChipStatus;
  /** The error as it is shown (the message's own text when not given); null when the notice above
   *  the answers already says it, and the answer only points there. */
  errorText?: string | null;
}

/** One answer: tool traces, the Markdown text with citation buttons, the citation list, errors. */
export function ChatAnswer({ caseId, message, advancedMode, tracesOpen, onToggleTraces, checkStatus = 'checking', errorText }: ChatAnswerProps) {
  const { tr, lang } = useLang();
  const { text, markers } = useMemo(() => extractCitationMarkers(message.content), [message.content]);
  const traces = message.toolTraces ?? [];
  const citations = useMemo(() => message.citations ?? [], [message.citations]);
  const check = message.citationCheck ?? null;
  const findings = useMemo(() => markerFindings(markers, check), [markers, check]);
  const streaming = !!message.streaming;
  const components = useMemo(() => citationComponents(caseId, markers, findings, streaming, checkStatus, tr), [caseId, markers, findings, streaming, checkStatus, tr]);
  const n = traces.length;
  const toggleText = message.streaming
    ? n > 0
      ? tr(`正在检索本地课题文献库（已调用 ${n} 次工具）…`, `Searching the project's local library (${countEn(n, 'tool call')} so far)…`, `ローカル課題文献を検索中（ツール呼び出し ${n} 回）…`)
      : tr('正在思考与文献溯源…', 'Thinking and tracing sources…', '思考と文献トレース中…')
    : message.reasoning
      ? tr(`已完成本地文献溯源（调用 ${n} 次只读工具 · 含深度推理）`, `Local source tracing done (${countEn(n, 'read-only tool call')} · with deep reasoning)`, `ローカル文献トレース完了（読み取り専用ツール ${n} 回 · 深い推論あり）`)
      : tr(`已完成本地文献溯源（调用 ${n} 次只读工具）`, `Local source tracing done (${countEn(n, 'read-only tool call')})`, `ローカル文献トレース完了（読み取り専用ツール ${n} 回）`);
  const showToggle = message.streaming || n > 0 || !!message.reasoning;
  return (
    <div className="space-y-2" data-testid="chat-answer" data-streaming={message.streaming ? 'true' : 'false'}>
      {showToggle && (
        <div className="rounded-lg border border-slate-200 bg-slate-50 text-[11.5px]">
          <button type="button" onClick={onToggleTraces} aria-expanded={tracesOpen} className="flex w-full items-center gap-1 px-2 py-1 text-left text-slate-600" data-testid="chat-trace-toggle">
            {tracesOpen ? <ChevronDown className="h-3 w-3" aria-hidden /> : <ChevronRight className="h-3 w-3" aria-hidden />}
            {toggleText}
          </button>
          {tracesOpen && (
            <div className="space-y-1 border-t border-slate-200 px-2 py-1.5">
              {traces.map((t, i) => (
                <div key={i} className="text-slate-600" data-testid="chat-trace">
                  <span className="font-medium text-slate-800">{toolLabel(t.tool, lang)}</span>
                  {t.args && <span className="ml-1 break-all text-slate-500">{t.args}</span>}
                  <span className="ml-1">→ {t.summary}</span>
                </div>
              ))}
              {message.reasoning && <p className="whitespace-pre-wrap text-slate-500 italic">{message.reasoning}</p>}
            </div>
          )}
        </div>
      )}
      {message.content && <Markdown text={text} components={components} className="pm-prose text-[13px]" />}
      {message.streaming && !message.content && <span className="inline-block h-3 w-1.5 animate-pulse bg-slate-400" aria-hidden />}
      {message.error && (
        <div
          role="alert"
          className="min-w-0 rounded-md border border-rose-200 bg-rose-50 px-2 py-1 text-[12px] text-rose-800 [overflow-wrap:anywhere]"
          data-testid="chat-error"
          data-said-above={errorText === null || undefined}
        >
          {errorText === null ? (
            <span className="block" data-testid="error-head">
              {tr('未发送：原因见上方提示。', 'Not sent: the notice above says why.', '送信されませんでした。理由は上の案内のとおりです。')}
            </span>
          ) : (
            <ErrorText text={errorText ?? message.error} />
          )}
        </div>
      )}
      {citations.length > 0 && (
        <div className="rounded-lg border border-slate-200 px-2 py-1.5" data-testid="chat-citations">
          <p className="text-[11px] font-semibold text-slate-600">{tr(`引用原件溯源 (${citations.length})`, `Cited sources (${citations.length})`, `引用元の原本 (${citations.length})`)}</p>
          <ul className="mt-1 space-y-0.5">
            {citations.map((c, i) => (
              <li key={`${c.doc_id}-${c.page_no}-${i}`}>
                <button
                  type="button"
                  className="flex w-full items-center gap-1 rounded px-1 py-0.5 text-left text-[12px] text-indigo-700 hover:bg-indigo-50"
                  onClick={() => emit(EVENT_PREVIEW_EVIDENCE, { caseId, refs: citations.map((x) => ({ doc_id: x.doc_id, doc_title: x.doc_title, page_no: x.page_no, quote: '' })), initialIndex: i })}
                  data-testid="chat-citation"
                >
                  <FileText className="h-3 w-3 shrink-0" aria-hidden />
                  <span className="truncate">{c.doc_title}</span>
                  <span className="shrink-0 text-slate-500">P{c.page_no}</span>
                  <CitedPageState state={pageState(c, check)} tr={tr} />
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {advancedMode && !message.streaming && (message.elapsedMs != null || message.totalTokens != null) && (
        <p className="text-[10.5px] text-slate-500" data-testid="chat-usage">
          {message.elapsedMs != null && `${(message.elapsedMs / 1000).toFixed(1)}s`}
          {message.totalTokens != null && ` · ${message.totalTokens} tok (${tr('缓存命中', 'cache hit', 'キャッシュヒット')} ${message.cachedTokens ?? 0})`}
        </p>
      )}
    </div>
  );
}

/** The state of a listed page: verified, or found with its claim not checked; nothing before the
 * check has come back. */
function CitedPageState({ state, tr }: { state: 'verified' | 'unchecked' | null; tr: Tr }) {
  if (state === null) return null;
  const verified = state === 'verified';
  return (
    <span
      className={`ml-auto inline-flex shrink-0 items-center gap-0.5 rounded px-1 text-[10.5px] ${verified ? 'bg-emerald-50 text-emerald-700' : 'bg-amber-50 text-amber-800'}`}
      data-testid="chat-citation-state"
      data-state={state}
    >
      {verified ? <CheckCircle2 className="h-3 w-3" aria-hidden /> : <CircleHelp className="h-3 w-3" aria-hidden />}
      {citationStateLabel(state, tr)}
    </span>
  );
}
