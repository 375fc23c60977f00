import { Brain, Maximize2, Minimize2, Send, Settings, Sparkles, Square, Trash2, X, Zap } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { client } from '../../core/client';
import { EVENT_ASK_CHAT, on } from '../../core/eventBus';
import { failureMessage } from '../../core/coreError';
import { errorString } from '../../core/readerCommands';
import type { PublicSettings } from '../../core/settingsTypes';
import { CHAT_PREFIX_KEY, CHAT_SEND_KEY_KEY, CHAT_WIDTH_KEY } from '../../core/storageKeys';
import { listen } from '../../core/transport';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { useSubscription } from '../../hooks/useSubscription';
import { ChatAnswer } from './ChatAnswer';
import { useAnswerCitationChecks } from './useAnswerCitationChecks';
import { ChatCitationTools, useChatCitationChecks } from '../deliverables/ChatCitationTools';
import {
  answerErrorText,
  applyChatEvent,
  chatPlaceholder,
  historyToStore,
  keptFailure,
  maxWidth,
  readHistory,
  readStoredWidth,
  requestHistory,
  shownWidth,
  streamingAnswer,
  toggledWidth,
  userMessage,
  WIDTH_DEFAULT,
  WIDTH_MIN,
  type ChatMessage,
  type ChatStreamEvent,
} from './chatLogic';
import { DELIVERABLE_KINDS, kindPrompt, suggestions } from './chatTexts';
import { planName } from '../../core/planNames';
import { useDrawerFocus } from '../../components/useDrawerFocus';
import { ErrorText } from '../../components/ErrorText';
import { useRoutedReadiness } from '../../hooks/useRoutedReadiness';

type SendKey = 'enter' | 'mod_enter';
type Thinking = 'disabled' | 'enabled';

function storageGet(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string | null): void {
  try {
    if (value === null) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, value);
  } catch {
    // storage full or denied: the chat still works for this session
  }
}

function initialSendKey(settings: PublicSettings | null): SendKey {
  const fromSettings = settings?.chat_send_key;
  if (fromSettings === 'enter' || fromSettings === 'mod_enter') return fromSettings;
  return storageGet(CHAT_SEND_KEY_KEY) === 'mod_enter' ? 'mod_enter' : 'enter';
}

export interface ChatDrawerProps {
  open: boolean;
  activeCase: CaseSummary | null;
  settings: PublicSettings | null;
  docId: string | null;
  docTitle: string | null;
  pageNo: number | null;
  onClose: () => void;
  onOpenSettings: () => void;
  /** A question asked before the drawer was first mounted. */
  takePendingAsk?: () => { prompt: string; autoSend: boolean } | null;
}

/** The research chat beside the reader: questions, streamed answers with traces and citations. */
export default function ChatDrawer({ open, activeCase, settings, docId, docTitle, pageNo, onClose, onOpenSettings, takePendingAsk }: ChatDrawerProps) {
  const { tr, lang } = useLang();
  const caseId = activeCase?.id ?? null;
  const citationChecks = useChatCitationChecks();
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [input, setInput] = useState('');
  const [jobId, setJobId] = useState<string | null>(null);
  const [answerId, setAnswerId] = useState<string | null>(null);
  const [kind, setKind] = useState<string | null>(null);
  const [thinking, setThinking] = useState<Thinking>('disabled');
  const [sendKey, setSendKey] = useState<SendKey>(() => initialSendKey(settings));
  const [storedWidth, setStoredWidth] = useState(() => readStoredWidth(storageGet(CHAT_WIDTH_KEY)));
  const [containerWidth, setContainerWidth] = useState(() => globalThis.innerWidth ?? 1280);
  const [traceToggles, setTraceToggles] = useState<Record<string, boolean>>({});
  const [composing, setComposing] = useState(false);
  const rootRef = useRef<HTMLElement | null>(null);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const answerChecks = useAnswerCitationChecks(caseId, messages, setMessages);
  const state = useRef({ jobId, answerId, messages });
  state.current = { jobId, answerId, messages };
  const streaming = answerId !== null;

  useEffect(() => {
    const fromSettings = settings?.chat_send_key;
    if (fromSettings === 'enter' || fromSettings === 'mod_enter') setSendKey(fromSettings);
  }, [settings?.chat_send_key]);

  // Another project: its stored history, no selected kind, no expanded panels.
  useEffect(() => {
    setMessages(caseId ? readHistory(storageGet(CHAT_PREFIX_KEY + caseId)) : []);
    setKind(null);
    setTraceToggles({});
  }, [caseId]);

  useEffect(() => {
    if (!caseId || streaming) return;
    storageSet(CHAT_PREFIX_KEY + caseId, historyToStore(messages));
  }, [caseId, messages, streaming]);

  useEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages]);

  // The container is the frame the drawer sits in.
  useEffect(() => {
    const parent = rootRef.current?.parentElement;
    if (!parent || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setContainerWidth(parent.clientWidth));
    observer.observe(parent);
    setContainerWidth(parent.clientWidth);
    return () => observer.disconnect();
  }, []);

  useDrawerFocus(open, rootRef, onClose, () => inputRef.current);

  const readiness = useRoutedReadiness(activeCase, settings, 'llm', lang);
  const blocked = !readiness.ready && activeCase?.security_level === 'local_only';

  const endStream = useCallback(() => {
    setJobId(null);
    setAnswerId(null);
  }, []);

  const early = useRef<ChatStreamEvent[]>([]);
  const apply = useCallback(
    (ev: ChatStreamEvent) => {
      const { jobId: job, answerId: answer, messages: current } = state.current;
      const out = applyChatEvent(current, job, answer, ev);
      if (out.messages !== current) {
        state.current = { ...state.current, messages: out.messages };
        setMessages(out.messages);
      }
      if (out.kind) {
        setKind(out.kind);
        setStoredWidth((w) => (w < 560 ? 580 : w));
      }
      if (out.ended) {
        state.current = { ...state.current, jobId: null, answerId: null };
        endStream();
      }
    },
    [endStream],
  );

  useSubscription(
    () =>
      listen('chat-event', (payload) => {
        const ev = payload as ChatStreamEvent;
        if (!ev || typeof ev !== 'object') return;
        // Events that arrive before start_case_chat has answered wait for the job id.
        if (state.current.answerId !== null && state.current.jobId === null) {
          early.current.push(ev);
          return;
        }
        apply(ev);
      }),
    [apply],
  );

  const send = useCallback(
    async (raw: string, chosenKind: string | null = kind) => {
      const text = raw.trim();
      if (!text || !caseId || state.current.answerId !== null || blocked) return;
      const now = Date.now();
      const earlier = state.current.messages;
      const question = userMessage(text, now);
      const answer = streamingAnswer(now, chosenKind);
      const next = [...earlier, question, answer];
      early.current = [];
      state.current = { ...state.current, messages: next, answerId: answer.id };
      setMessages(next);
      setAnswerId(answer.id);
      setInput('');
      try {
        const job = await client.startCaseChat({
          req: {
            case_id: caseId,
            messages: requestHistory(earlier, text),
            thinking,
            current_doc_id: docId ?? null,
            current_page_no: docId ? (pageNo ?? null) : null,
            deliverable_kind: chosenKind,
            ui_lang: lang,
          },
        });
        if (state.current.answerId === answer.id) {
          state.current = { ...state.current, jobId: job };
          setJobId(job);
          const waiting = early.current;
          early.current = [];
          for (const ev of waiting) if (state.current.jobId === job) apply(ev);
        }
      } catch (reason) {
        early.current = [];
        const message = errorString(reason);
        const failure = keptFailure(reason);
        setMessages((list) => list.map((m) => (m.id === answer.id ? { ...m, error: message, failure, streaming: false } : m)));
        state.current = { ...state.current, jobId: null, answerId: null };
        endStream();
      }
    },
    [kind, caseId, blocked, thinking, docId, pageNo, lang, endStream, apply],
  );

  const stop = useCallback(() => {
    const job = state.current.jobId;
    if (job) void client.cancelChat({ jobId: job }).catch(() => {});
  }, []);

  // Questions asked from elsewhere in the interface.
  const ask = useCallback(
    ({ prompt, autoSend }: { prompt: string; autoSend: boolean }) => {
      if (!prompt || prompt.trim() === '') return;
      if (autoSend !== false && readiness.ready && state.current.answerId === null && !blocked) void send(prompt);
      else setInput(prompt);
    },
    [readiness.ready, blocked, send],
  );
  useEffect(() => on(EVENT_ASK_CHAT, ask), [ask]);
  useEffect(() => {
    if (!caseId) return;
    const pending = takePendingAsk?.();
    if (pending) ask(pending);
    // only once the project is known, on mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [caseId]);

  // The input grows with its text.
  useEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    el.style.height = '44px';
    el.style.height = `${Math.min(220, Math.max(44, el.scrollHeight))}px`;
  }, [input]);

  const onKeyDown = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || composing || e.nativeEvent.isComposing) return;
    const mod = e.ctrlKey || e.metaKey;
    if (sendKey === 'enter' ? !e.shiftKey && !mod : mod) {
      e.preventDefault();
      void send(input);
    }
  };

  const toggleSendKey = () => {
    const next: SendKey = sendKey === 'enter' ? 'mod_enter' : 'enter';
    setSendKey(next);
    storageSet(CHAT_SEND_KEY_KEY, next);
    void client.updateSettings({ payload: { chat_send_key: next } }).catch(() => {});
  };

  const max = maxWidth(containerWidth, globalThis.innerWidth ?? containerWidth);
  const width = shownWidth(storedWidth, containerWidth);
  const setWidth = (value: number) => {
    setStoredWidth(value);
    storageSet(CHAT_WIDTH_KEY, String(Math.round(value)));
  };

  const onDragStart = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    const move = (ev: PointerEvent) => setWidth(Math.min(max, Math.max(WIDTH_MIN, startWidth + (startX - ev.clientX))));
    const up = () => {
      globalThis.removeEventListener('pointermove', move);
      globalThis.removeEventListener('pointerup', up);
    };
    globalThis.addEventListener('pointermove', move);
    globalThis.addEventListener('pointerup', up);
  };

  const clear = () => {
    setMessages([]);
    if (caseId) storageSet(CHAT_PREFIX_KEY + caseId, null);
  };

  const wide = width >= 540;
  const currentDoc = docId && docTitle ? { title: docTitle, page: pageNo ?? 1 } : null;
  const iconButton = 'rounded-md p-1.5 text-slate-500 hover:bg-slate-100 hover:text-slate-800 disabled:opacity-40';
  const closeLabel = tr('收起对话栏 (Ctrl+J)', 'Collapse chat (Ctrl+J)', 'チャットを閉じる (Ctrl+J)');

  return (
    <aside
      ref={rootRef}
      hidden={!open}
      className="relative flex min-h-0 shrink-0 flex-col overflow-hidden rounded-xl border"
      style={{ width, borderColor: 'var(--pm-border)', background: 'var(--pm-surface)', boxShadow: 'var(--pm-panel-shadow)' }}
      aria-label={tr('研究助手', 'Research assistant', '研究アシスタント')}
      data-testid="chat-drawer"
      data-wide={wide || undefined}
    >
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={tr('拖动调整宽度', 'Drag to resize', 'ドラッグで幅を調整')}
        className="absolute inset-y-0 left-0 z-10 w-1.5 cursor-col-resize hover:bg-indigo-300/50"
        onPointerDown={onDragStart}
        onDoubleClick={() => setWidth(WIDTH_DEFAULT)}
      />
      <header className="flex items-center gap-1.5 border-b px-3 py-2" style={{ borderColor: 'var(--pm-border)' }}>
        <Sparkles className="h-4 w-4 text-indigo-500" aria-hidden />
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-[13px] font-semibold">{tr('研究助手', 'Research assistant', '研究アシスタント')}</h2>
          <p className="truncate text-[11px] text-slate-500">
            {activeCase?.name ?? tr('课题', 'Project', '課題')}
            {settings?.advanced_mode && readiness.ready && readiness.model ? ` · ${readiness.model}` : ''}
          </p>
        </div>
        {messages.length > 0 && !streaming && (
          <button type="button" className={iconButton} onClick={clear} title={tr('清空本课题对话记录', "Clear this project's chat history", 'この課題の会話履歴を消去')} aria-label={tr('清空本课题对话记录', "Clear this project's chat history", 'この課題の会話履歴を消去')}>
            <Trash2 className="h-3.5 w-3.5" aria-hidden />
          </button>
        )}
        <button type="button" className={iconButton} onClick={() => setWidth(toggledWidth(width, max))} title={wide ? tr('恢复默认宽度', 'Default width', '標準の幅') : tr('加宽对话栏', 'Widen', '幅を広げる')} aria-label={wide ? tr('恢复默认宽度', 'Default width', '標準の幅') : tr('加宽对话栏', 'Widen', '幅を広げる')}>
          {wide ? <Minimize2 className="h-3.5 w-3.5" aria-hidden /> : <Maximize2 className="h-3.5 w-3.5" aria-hidden />}
        </button>
        <button type="button" className={iconButton} onClick={onClose} title={closeLabel} aria-label={closeLabel}>
          <X className="h-4 w-4" aria-hidden />
        </button>
      </header>

      {!readiness.ready && (
        <div
          role="alert"
          className={`mx-3 mt-2 rounded-lg border px-2.5 py-2 text-[12px] ${blocked ? 'border-rose-200 bg-rose-50 text-rose-800' : 'border-amber-200 bg-amber-50 text-amber-900'}`}
          data-testid="chat-readiness"
        >
          {/* A refusal the core would give is said in its words, its cause on the details line. */}
          <ErrorText text={readiness.failure ? failureMessage(readiness.failure, lang) : (readiness.reason ?? '')} />
          <button type="button" onClick={onOpenSettings} className="mt-1 inline-flex items-center gap-1 font-medium underline">
            <Settings className="h-3 w-3" aria-hidden />
            {tr('前往设置', 'Open Settings', '設定を開く')}
          </button>
        </div>
      )}
      {settings?.advanced_mode && readiness.ready && readiness.autoRouted && readiness.profile && (
        <p className="mx-3 mt-2 rounded-md bg-sky-50 px-2 py-1 text-[11px] text-sky-800">
          {tr(
            `已按保密级别自动切换本地算力：${planName(readiness.profile, lang)}（${readiness.model}）`,
            `Switched to local compute by security level: ${planName(readiness.profile, lang)} (${readiness.model})`,
            `機密レベルに応じてローカル計算に自動切替：${planName(readiness.profile, lang)}（${readiness.model}）`,
          )}
        </p>
      )}

      <div ref={listRef} className="min-h-0 flex-1 space-y-3 overflow-y-auto px-3 py-3" data-testid="chat-messages">
        {messages.length === 0 ? (
          <div className="space-y-3">
            <div>
              <h3 className="text-[13px] font-semibold">{tr('向本课题文献提问', "Ask about this project's literature", 'この課題の文献に質問')}</h3>
              <p className="mt-0.5 text-[11.5px] text-slate-500">
                {tr('回答基于本地入库文献，并附原页引注。', "Answers draw on the project's local sources, with page citations.", '回答はローカル取込文献に基づき、原頁の引用を付けます。')}
              </p>
            </div>
            <div className={`grid gap-1.5 ${wide ? 'grid-cols-3' : 'grid-cols-2'}`}>
              {DELIVERABLE_KINDS.map((k) => (
                <button
                  key={k.kind}
                  type="button"
                  disabled={!readiness.ready || streaming}
                  onClick={() => {
                    setKind(k.kind);
                    void send(kindPrompt(k, lang), k.kind);
                  }}
                  className="rounded-lg border border-slate-200 px-2 py-1.5 text-left text-[12px] font-medium hover:border-indigo-300 hover:bg-indigo-50 disabled:cursor-not-allowed disabled:opacity-50"
                >
                  {tr(...k.short)}
                </button>
              ))}
            </div>
            <ul className="space-y-1.5">
              {suggestions(lang, currentDoc).map((s) => (
                <li key={s}>
                  <button
                    type="button"
                    disabled={!readiness.ready || streaming}
                    onClick={() => void send(s)}
                    className="w-full rounded-lg bg-slate-50 px-2.5 py-1.5 text-left text-[12px] text-slate-700 hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-50"
                    data-testid="chat-suggestion"
                  >
                    {s}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ) : (
          messages.map((m) =>
            m.role === 'user' ? (
              <div key={m.id} className="pm-user-bubble ml-8 rounded-xl px-3 py-2 text-[13px] whitespace-pre-wrap" data-testid="chat-question">
                {m.content}
              </div>
            ) : (
              <div key={m.id}>
                <ChatAnswer
                  caseId={caseId ?? ''}
                  message={m}
                  advancedMode={!!settings?.advanced_mode}
                  tracesOpen={traceToggles[m.id] ?? !!m.streaming}
                  onToggleTraces={() => setTraceToggles((t) => ({ ...t, [m.id]: !(t[m.id] ?? !!m.streaming) }))}
                  checkStatus={answerChecks.failed.has(m.id) && !answerChecks.checking.has(m.id) ? 'not_checked' : 'checking'}
                  errorText={m.error ? answerErrorText(m, readiness.ready ? null : readiness.failure, lang) : undefined}
                />
                {!m.error && <ChatCitationTools caseId={caseId} activeCase={activeCase} message={m} checks={citationChecks} />}
              </div>
            ),
          )
        )}
      </div>

      <div className="border-t px-3 py-2" style={{ borderColor: 'var(--pm-border)' }}>
        <textarea
          ref={inputRef}
          value={input}
          disabled={blocked || !caseId}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
          onCompositionStart={() => setComposing(true)}
          onCompositionEnd={() => setComposing(false)}
          rows={1}
          placeholder={chatPlaceholder(blocked, readiness.failure, lang)}
          aria-label={tr('提问', 'Question', '質問')}
          className="w-full resize-none rounded-lg border border-slate-200 bg-transparent px-2.5 py-2 text-[13px] outline-none focus:border-indigo-400 disabled:cursor-not-allowed disabled:opacity-60"
          style={{ height: 44 }}
          data-testid="chat-input"
        />
        <div className="mt-1.5 flex items-center gap-1.5">
          <button
            type="button"
            onClick={() => setThinking((t) => (t === 'disabled' ? 'enabled' : 'disabled'))}
            aria-pressed={thinking === 'enabled'}
            className="inline-flex items-center gap-1 rounded-full border border-slate-200 px-2 py-0.5 text-[11px] text-slate-600"
          >
            {thinking === 'enabled' ? <Brain className="h-3 w-3" aria-hidden /> : <Zap className="h-3 w-3" aria-hidden />}
            {thinking === 'enabled' ? tr('深度推理', 'Deep reasoning', '深い推論') : tr('极速', 'Fast', '高速')}
          </button>
          <button type="button" onClick={toggleSendKey} className="rounded-full border border-slate-200 px-2 py-0.5 text-[11px] text-slate-600" data-testid="chat-send-key">
            {sendKey === 'enter' ? tr('Enter 发送', 'Enter to send', 'Enter で送信') : tr('Ctrl+Enter 发送', 'Ctrl+Enter to send', 'Ctrl+Enter で送信')}
          </button>
          <span className="flex-1" />
          {streaming ? (
            <button type="button" onClick={stop} disabled={!jobId} className="inline-flex items-center gap-1 rounded-lg bg-rose-600 px-2.5 py-1 text-[12px] font-medium text-white disabled:opacity-60" data-testid="chat-stop">
              <Square className="h-3 w-3" aria-hidden />
              {tr('停止', 'Stop', '停止')}
            </button>
          ) : (
            <button
              type="button"
              onClick={() => void send(input)}
              disabled={blocked || !caseId || input.trim() === ''}
              className="inline-flex items-center gap-1 rounded-lg bg-indigo-600 px-2.5 py-1 text-[12px] font-medium text-white disabled:opacity-50"
              data-testid="chat-send"
            >
              <Send className="h-3 w-3" aria-hidden />
              {tr('发送', 'Send', '送信')}
            </button>
          )}
        </div>
      </div>
    </aside>
  );
}
