// The research chat's state rules without React: messages, the request's history, how one
// "chat-event" changes the streamed answer, the stored history and the drawer's widths.
import { CoreError, failureMessage, sameFailure, type ErrorFields } from '../../core/coreError';
import type { Lang } from '../../core/lang';
import type { CitationCheckResult, CitationEntry } from '../../core/studyCommands';

export interface ChatCitation {
  doc_id: string;
  doc_title: string;
  page_no: number;
  label: string;
}

export interface ChatToolTrace {
  round: number;
  tool: string;
  args: string;
  summary: string;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  reasoning?: string;
  toolTraces?: ChatToolTrace[];
  citations?: ChatCitation[];
  totalTokens?: number | null;
  cachedTokens?: number | null;
  elapsedMs?: number | null;
  error?: string | null;
  /** The kind and fields of the core's refusal, when it had a kind: the answer's error is then
   *  worded by its kind, in the language shown. */
  failure?: { kind: string; fields: ErrorFields } | null;
  streaming?: boolean;
  deliverableKind?: string | null;
  skillTitle?: string | null;
  /** The citation check of the finished answer (each citation's state), kept with it. */
  citationCheck?: CitationCheckResult | null;
}

/** The payload of one "chat-event" as the core sends it (every key present, null when absent). */
export interface ChatStreamEvent {
  job_id: string;
  case_id: string;
  event: string;
  content: string | null;
  reasoning: string | null;
  round: number | null;
  tool: string | null;
  args: string | null;
  summary: string | null;
  citations: ChatCitation[] | null;
  tool_traces: ChatToolTrace[] | null;
  total_tokens: number | null;
  cached_tokens: number | null;
  elapsed_ms: number | null;
  message: string | null;
  deliverable_kind: string | null;
  skill_title: string | null;
  /** On an "error" of the core's own (the chat engine did not start or ended early): its kind. */
  error_kind?: string | null;
  error_fields?: ErrorFields | null;
}

export const STOPPED_MARK = '*(Stopped)*';
export const FINAL_EVENTS: ReadonlySet<string> = new Set(['done', 'error', 'cancelled']);
export const HISTORY_KEEP = 40;
export const HISTORY_SEND = 16;
export const WIDTH_DEFAULT = 430;
export const WIDTH_MIN = 320;
export const WIDTH_STORED_MAX = 900;
export const WIDTH_MAX = 820;

export function userMessage(content: string, now: number): ChatMessage {
  return { id: `u_${now}`, role: 'user', content };
}

export function streamingAnswer(now: number, kind: string | null): ChatMessage {
  return { id: `a_${now + 1}`, role: 'assistant', content: '', reasoning: '', toolTraces: [], citations: [], streaming: true, error: null, deliverableKind: kind };
}

/** The conversation sent with a question: the last good earlier messages, then the question. */
export function requestHistory(earlier: readonly ChatMessage[], question: string): { role: string; content: string }[] {
  const good = earlier.filter((m) => !m.error && m.content.trim() !== '');
  return [...good.slice(-HISTORY_SEND).map((m) => ({ role: m.role, content: m.content })), { role: 'user', content: question }];
}

/** What one event did besides changing the answer. */
export interface EventOutcome {
  messages: ChatMessage[];
  /** The answer stopped streaming with this event. */
  ended: boolean;
  /** A skill was activated: the drawer's deliverable kind becomes this. */
  kind?: string;
}

/** Applies one "chat-event" to the streamed answer; events of other jobs change nothing. */
export function applyChatEvent(messages: ChatMessage[], jobId: string | null, answerId: string | null, ev: ChatStreamEvent): EventOutcome {
  const unchanged = { messages, ended: false };
  if (!jobId || !answerId || ev.job_id !== jobId) return unchanged;
  const index = messages.findIndex((m) => m.id === answerId);
  // The answer is no longer shown (another project's history was loaded): a final event still
  // ends the stream, so the drawer does not stay busy.
  if (index < 0) return { messages, ended: FINAL_EVENTS.has(ev.event) };
  const answer = messages[index];
  let next: ChatMessage = answer;
  let ended = false;
  let kind: string | undefined;
  switch (ev.event) {
    case 'skill_activated':
      next = { ...answer, deliverableKind: ev.deliverable_kind, skillTitle: ev.skill_title };
      if (ev.deliverable_kind) kind = ev.deliverable_kind;
      break;
    case 'delta':
      if (ev.content) next = { ...answer, content: answer.content + ev.content };
      break;
    case 'reasoning_delta':
      if (ev.content) next = { ...answer, reasoning: (answer.reasoning ?? '') + ev.content };
      break;
    case 'tool_call':
      if (ev.tool) next = { ...answer, toolTraces: [...(answer.toolTraces ?? []), { round: ev.round ?? 1, tool: ev.tool, args: ev.args ?? '', summary: '...' }] };
      break;
    case 'tool_result': {
      if (!ev.tool) break;
      const traces = [...(answer.toolTraces ?? [])];
      for (let i = traces.length - 1; i >= 0; i--) {
        if (traces[i].tool === ev.tool && traces[i].summary === '...') {
          traces[i] = { ...traces[i], summary: ev.summary ?? 'OK' };
          break;
        }
      }
      next = { ...answer, toolTraces: traces };
      break;
    }
    case 'done':
      next = {
        ...answer,
        content: ev.content ? ev.content : answer.content,
        reasoning: ev.reasoning ? ev.reasoning : answer.reasoning,
        citations: ev.citations ?? [],
        toolTraces: ev.tool_traces ?? answer.toolTraces ?? [],
        totalTokens: ev.total_tokens,
        cachedTokens: ev.cached_tokens,
        elapsedMs: ev.elapsed_ms,
        streaming: false,
      };
      ended = true;
      break;
    case 'error':
      next = {
        ...answer,
        error: ev.message || 'Error',
        failure: ev.error_kind ? { kind: ev.error_kind, fields: { ...(ev.error_fields ?? {}) } } : answer.failure,
        streaming: false,
      };
      ended = true;
      break;
    case 'cancelled':
      next = { ...answer, content: answer.content ? `${answer.content}\n\n${STOPPED_MARK}` : STOPPED_MARK, streaming: false };
      ended = true;
      break;
    default:
      return unchanged;
  }
  const out = messages.slice();
  out[index] = next;
  return kind === undefined ? { messages: out, ended } : { messages: out, ended, kind };
}

/** A stored history: the JSON array, else empty. */
export function readHistory(raw: string | null): ChatMessage[] {
  if (!raw) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((m): m is ChatMessage => !!m && typeof m === 'object' && typeof (m as ChatMessage).id === 'string' && typeof (m as ChatMessage).content === 'string');
  } catch {
    return [];
  }
}

/** What the chips of an answer need of its check: each citation's state, not the lists that
 * repeat them (the history of 40 answers stays small). */
function storedCheck(check: CitationCheckResult | null | undefined): CitationCheckResult | null | undefined {
  if (!check) return check;
  const { passed, status, verified_citation_count, error_count, unchecked_count, citations } = check;
  return { passed, status, verified_citation_count, error_count, unchecked_count, issues: [], citations };
}

/** The history as stored: the last 40 messages, none streaming. */
export function historyToStore(messages: readonly ChatMessage[]): string {
  return JSON.stringify(messages.slice(-HISTORY_KEEP).map((m) => (m.citationCheck ? { ...m, streaming: false, citationCheck: storedCheck(m.citationCheck) } : { ...m, streaming: false })));
}

export function readStoredWidth(raw: string | null): number {
  if (raw === null || raw.trim() === '') return WIDTH_DEFAULT;
  const value = Number(raw);
  return Number.isFinite(value) && value >= WIDTH_MIN && value <= WIDTH_STORED_MAX ? value : WIDTH_DEFAULT;
}

/** The widest the drawer may be dragged. */
export function maxWidth(containerWidth: number, windowWidth: number): number {
  const max = containerWidth > 440 ? Math.min(WIDTH_MAX, containerWidth - 360) : Math.min(WIDTH_MAX, windowWidth * 0.56);
  return Math.max(WIDTH_MIN, max);
}

/** The width the drawer shows for the stored width. */
export function shownWidth(stored: number, containerWidth: number): number {
  if (containerWidth <= 440) return stored;
  const upper = Math.max(WIDTH_MIN, Math.min(WIDTH_MAX, containerWidth - 360));
  return Math.min(upper, Math.max(WIDTH_MIN, stored));
}

/** The width button: back to the default from a wide drawer, else wide. */
export function toggledWidth(shown: number, max: number): number {
  return shown >= 540 ? WIDTH_DEFAULT : Math.min(620, max);
}

// ---- citation markers ----

const CITE_MARKER = /\[\[cite:([^|:\]\\]+)(?:\\?\||:)([^|:\]\\]*)(?:\\?\||:)([^\]]*)\]\]/g;
/** Placeholders that survive Markdown parsing: private-use characters around the marker's index. */
const OPEN = '\uE000';
const CLOSE = '\uE001';
const PLACEHOLDER = /\uE000(\d+)\uE001/g;

export interface CitationMarker {
  /** The marker as written. */
  raw: string;
  doc_id: string;
  /** The page when the marker names one plainly ("7"); null for anything else ("7-8", "p. 7"). */
  page_no: number | null;
  label: string;
}

/** The label's document title: the label less a trailing blank, "P" and digits. */
export function citationTitle(label: string): string {
  return label.replace(/\sP\d+$/, '');
}

/** Replaces each citation marker by a placeholder and lists the markers in order. */
export function extractCitationMarkers(text: string): { text: string; markers: CitationMarker[] } {
  const markers: CitationMarker[] = [];
  const replaced = text.replace(CITE_MARKER, (raw: string, doc: string, page: string, label: string) => {
    const plain = /^\s*\d+\s*$/.test(page) ? Number.parseInt(page, 10) : null;
    markers.push({ raw, doc_id: doc.trim(), page_no: plain, label: label.trim() });
    return `${OPEN}${markers.length - 1}${CLOSE}`;
  });
  return { text: replaced, markers };
}

/** Whether a marker is one of the answer's citations, which the chat agent keeps only when the
 * document belongs to the project, has that page, and nothing the answer says there was found
 * wanting. Being listed says the page is there; it says nothing verified. */
export function isListedMarker(marker: CitationMarker, citations: readonly ChatCitation[] | null | undefined): boolean {
  return marker.page_no !== null && (citations ?? []).some((c) => c.doc_id === marker.doc_id && c.page_no === marker.page_no);
}

/** Whether an answer has a citation marker to check. */
export function hasCitationMarkers(text: string): boolean {
  return /\[\[cite[:|]/.test(text);
}

/** The check's finding of each marker, in the order of the markers (null where the check has
 * none): the check lists every citation in the order of the text, markers among them. */
export function markerFindings(markers: readonly CitationMarker[], check: CitationCheckResult | null | undefined): (CitationEntry | null)[] {
  const entries = (check?.citations ?? []).filter((c) => c.form === 'marker');
  let next = 0;
  return markers.map((marker) => {
    for (let i = next; i < entries.length; i++) {
      if (entries[i].text === marker.raw) {
        next = i + 1;
        return entries[i];
      }
    }
    return null;
  });
}

/** The state of a listed page: verified only when every marker citing it was verified there. */
export function pageState(citation: ChatCitation, check: CitationCheckResult | null | undefined): 'verified' | 'unchecked' | null {
  const entries = (check?.citations ?? []).filter((c) => c.form === 'marker' && c.doc_id === citation.doc_id && c.page === citation.page_no);
  if (entries.length === 0) return null;
  if (entries.some((c) => c.state === 'flagged')) return null;
  return entries.every((c) => c.state === 'verified') ? 'verified' : 'unchecked';
}

/** Splits a rendered text into plain pieces and the citations its placeholders stand for. */
export function splitPlaceholders(text: string, markers: readonly CitationMarker[]): (string | CitationMarker)[] {
  const parts: (string | CitationMarker)[] = [];
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const at = match.index ?? 0;
    if (at > last) parts.push(text.slice(last, at));
    const marker = markers[Number(match[1])];
    if (marker) parts.push(marker);
    last = at + match[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

/** The kind and fields of a refused call, as an answer keeps them; null for a failure without one. */
export function keptFailure(reason: unknown): ChatMessage['failure'] {
  return reason instanceof CoreError ? { kind: reason.kind, fields: { ...reason.fields } } : null;
}

/** What an answer's error says, worded by its kind in `lang` (the stored text for an error without
 *  one); null when `notice`, the readiness notice shown above the answers, says the same thing (the
 *  same kind about the same level and plan): the answer then does not say it again. */
export function answerErrorText(message: ChatMessage, notice: unknown, lang: Lang): string | null {
  const error = message.error ?? '';
  if (!message.failure) return error;
  const failure = new CoreError(error, message.failure.kind, message.failure.fields ?? {});
  if (sameFailure(failure, notice)) return null;
  return failureMessage(failure, lang);
}

/** The chat input's placeholder. A project on this computer only whose chat cannot answer says
 *  why in the notice above: the level's own words only when the level is what stops the chat (a
 *  public plan it refuses), else a pointer to the notice (a local plan that does not answer is
 *  not a public chat). */
export function chatPlaceholder(blocked: boolean, failure: CoreError | null | undefined, lang: Lang): string {
  const at = lang === 'zh' ? 0 : lang === 'en' ? 1 : 2;
  if (!blocked) return ['就本课题文献提问…', "Ask about this project's sources…", 'この課題の文献について質問…'][at];
  if (failure && LEVEL_REFUSALS.includes(failure.kind)) {
    return ['本地绝密模式已禁用公网对话', 'Public chat is disabled in local-only mode', 'ローカル専用モードでは公開チャットは無効です'][at];
  }
  return ['对话暂不可用：原因见上方说明', 'The chat cannot answer now: the note above says why', 'チャットは現在使えません：理由は上の案内をご覧ください'][at];
}

// The readiness failures that are the level refusing a public plan.
const LEVEL_REFUSALS: readonly string[] = ['endpoint.no_route', 'endpoint.level_blocked'];
