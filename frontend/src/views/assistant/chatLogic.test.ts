import { describe, expect, it } from 'vitest';
import { CoreError } from '../../core/coreError';
import { computeReadiness } from '../../core/computeReadiness';
import type { PublicProfile, PublicSettings } from '../../core/settingsTypes';
import {
  answerErrorText,
  chatPlaceholder,
  keptFailure,
  applyChatEvent,
  citationTitle,
  extractCitationMarkers,
  isListedMarker,
  markerFindings,
  pageState,
  hasCitationMarkers,
  historyToStore,
  readHistory,
  readStoredWidth,
  requestHistory,
  shownWidth,
  splitPlaceholders,
  streamingAnswer,
  toggledWidth,
  userMessage,
  type ChatMessage,
  type ChatStreamEvent,
} from './chatLogic';
import type { CitationCheckResult, CitationEntry } from '../../core/studyCommands';

function ev(event: string, extra: Partial<ChatStreamEvent> = {}): ChatStreamEvent {
  return {
    job_id: 'chat_1',
    case_id: 'c1',
    event,
    content: null,
    reasoning: null,
    round: null,
    tool: null,
    args: null,
    summary: null,
    citations: null,
    tool_traces: null,
    total_tokens: null,
    cached_tokens: null,
    elapsed_ms: null,
    message: null,
    deliverable_kind: null,
    skill_title: null,
    ...extra,
  };
}

function run(events: ChatStreamEvent[], start: ChatMessage[] = [userMessage('q', 100), streamingAnswer(100, null)]) {
  let messages = start;
  const outcomes = events.map((e) => {
    const out = applyChatEvent(messages, 'chat_1', 'a_101', e);
    messages = out.messages;
    return out;
  });
  return { answer: messages[messages.length - 1], outcomes, messages };
}

describe('chat stream reducer', () => {
  it('streams deltas and reasoning, then takes the final record from done', () => {
    const { answer, outcomes } = run([
      ev('reasoning_delta', { content: 'think ' }),
      ev('delta', { content: 'Hello ' }),
      ev('delta', { content: 'world' }),
      ev('done', {
        content: '',
        citations: [{ doc_id: 'd1', doc_title: 'Paper', page_no: 3, label: 'Paper P3' }],
        tool_traces: [{ round: 1, tool: 'search_evidence', args: '{}', summary: '2 hits' }],
        total_tokens: 120,
        cached_tokens: 0,
        elapsed_ms: 1500,
      }),
    ]);
    expect(answer.content).toBe('Hello world');
    expect(answer.reasoning).toBe('think ');
    expect(answer.citations).toHaveLength(1);
    expect(answer.toolTraces?.[0].summary).toBe('2 hits');
    expect(answer.totalTokens).toBe(120);
    expect(answer.cachedTokens).toBe(0);
    expect(answer.streaming).toBe(false);
    expect(outcomes.map((o) => o.ended)).toEqual([false, false, false, true]);
  });

  it('done replaces the streamed text when it carries the whole answer', () => {
    const { answer } = run([ev('delta', { content: 'partial' }), ev('done', { content: 'full answer', reasoning: 'r' })]);
    expect(answer.content).toBe('full answer');
    expect(answer.reasoning).toBe('r');
  });

  it('a tool result for a tool called twice fills the later pending trace first', () => {
    const { answer } = run([
      ev('tool_call', { tool: 'search_evidence', args: 'a' }),
      ev('tool_call', { tool: 'search_evidence', round: 2, args: 'b' }),
      ev('tool_result', { tool: 'search_evidence', summary: 'second' }),
      ev('tool_result', { tool: 'search_evidence' }),
    ]);
    expect(answer.toolTraces).toEqual([
      { round: 1, tool: 'search_evidence', args: 'a', summary: 'OK' },
      { round: 2, tool: 'search_evidence', args: 'b', summary: 'second' },
    ]);
  });

  it.each([
    ['empty answer', [], '*(Stopped)*'],
    ['answer with text', [ev('delta', { content: 'Some text' })], 'Some text\n\n*(Stopped)*'],
  ])('cancelling an %s', (_name, before, expected) => {
    const { answer, outcomes } = run([...before, ev('cancelled', { message: '已停止生成' })]);
    expect(answer.content).toBe(expected);
    expect(answer.streaming).toBe(false);
    expect(outcomes[outcomes.length - 1].ended).toBe(true);
  });

  it('an error shows its message, "Error" when absent', () => {
    expect(run([ev('error', { message: 'model refused' })]).answer.error).toBe('model refused');
    expect(run([ev('error')]).answer.error).toBe('Error');
  });

  it('an error of the core\'s own is worded by its kind in the language shown, the engine\'s text on the detail line', () => {
    const early = run([ev('error', { message: '对话边车提前退出，未返回完整结果', error_kind: 'chat.ended_early', error_fields: {} })]).answer;
    expect(answerErrorText(early, null, 'zh')).toBe('对话边车提前退出，未返回完整结果');
    expect(answerErrorText(early, null, 'en')).toBe('The chat engine stopped before the answer was complete; ask again');
    expect(answerErrorText(early, null, 'ja')).toBe('回答が完了する前にチャットエンジンが終了しました。もう一度質問してください');
    const crashed = run([
      ev('error', { message: '对话边车异常: ValueError: x', error_kind: 'chat.engine_failed', error_fields: { detail: 'ValueError: x' } }),
    ]).answer;
    expect(answerErrorText(crashed, null, 'en')?.split('\n')).toEqual(['The chat engine failed while answering; ask again', 'Details: ValueError: x']);
    expect(answerErrorText(crashed, null, 'ja')?.split('\n')[1]).toBe('詳細：ValueError: x');
  });

  it('an answer cut off before its end keeps the text received and ends as an error', () => {
    const cut = 'The answer was cut off: the model\'s reply ended before its end marker.';
    const { answer, outcomes } = run([ev('delta', { content: 'First half ' }), ev('delta', { content: 'of it' }), ev('error', { message: cut })]);
    expect(answer.content).toBe('First half of it');
    expect(answer.error).toBe(cut);
    expect(answer.streaming).toBe(false);
    expect(outcomes[outcomes.length - 1].ended).toBe(true);
  });

  it('events of another job, and unknown or info events, change nothing', () => {
    const start = [userMessage('q', 100), streamingAnswer(100, null)];
    const other = applyChatEvent(start, 'chat_1', 'a_101', { ...ev('delta', { content: 'x' }), job_id: 'chat_2' });
    expect(other.messages).toBe(start);
    expect(applyChatEvent(start, 'chat_1', 'a_101', ev('info')).messages).toBe(start);
    expect(applyChatEvent(start, null, 'a_101', ev('delta', { content: 'x' })).messages).toBe(start);
  });

  it('a final event of the job ends the stream even when its answer is no longer listed', () => {
    const other = [userMessage('elsewhere', 5)];
    for (const final of ['done', 'error', 'cancelled']) {
      const out = applyChatEvent(other, 'chat_1', 'a_101', ev(final));
      expect(out.ended).toBe(true);
      expect(out.messages).toBe(other);
    }
    expect(applyChatEvent(other, 'chat_1', 'a_101', ev('delta', { content: 'x' })).ended).toBe(false);
  });

  it('an activated skill sets the answer kind and reports it to the drawer', () => {
    const { answer, outcomes } = run([ev('skill_activated', { deliverable_kind: 'reading_notes', skill_title: 'Notes' })]);
    expect(answer.deliverableKind).toBe('reading_notes');
    expect(answer.skillTitle).toBe('Notes');
    expect(outcomes[0].kind).toBe('reading_notes');
  });
});

describe('request history', () => {
  it('sends the last 16 good earlier messages and the new question', () => {
    const earlier: ChatMessage[] = [];
    for (let i = 0; i < 30; i++) earlier.push({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: `m${i}`, error: i === 25 ? 'boom' : null });
    earlier.push({ id: 'blank', role: 'assistant', content: '   ' });
    const sent = requestHistory(earlier, 'new');
    expect(sent).toHaveLength(17);
    expect(sent.map((m) => m.content)).not.toContain('m25');
    expect(sent[0].content).toBe('m13');
    expect(sent[15].content).toBe('m29');
    expect(sent[16]).toEqual({ role: 'user', content: 'new' });
  });
});

describe('stored history and widths', () => {
  it('keeps the last 40 messages, none streaming; unreadable data is empty', () => {
    const many: ChatMessage[] = Array.from({ length: 45 }, (_, i) => ({ id: `m${i}`, role: 'user', content: `${i}`, streaming: true }));
    const back = readHistory(historyToStore(many));
    expect(back).toHaveLength(40);
    expect(back[0].id).toBe('m5');
    expect(back.every((m) => m.streaming === false)).toBe(true);
    expect(readHistory('{"a":1}')).toEqual([]);
    expect(readHistory('not json')).toEqual([]);
    expect(readHistory(null)).toEqual([]);
  });

  it("keeps an answer's citation states with it, without the lists that repeat them", () => {
    const entry: CitationEntry = { form: 'marker', text: '[[cite:d1|2|a]]', doc_id: 'd1', page: 2, state: 'unchecked', code: 'claim_unchecked', message: 'x', args: { title: 'T', page: '2' } };
    const check: CitationCheckResult = {
      passed: false,
      status: 'unchecked',
      verified_citation_count: 0,
      error_count: 0,
      unchecked_count: 1,
      issues: [],
      unchecked: [{ code: 'claim_unchecked', message: 'x'.repeat(500), args: {} }],
      citations: [entry],
    };
    const [back] = readHistory(historyToStore([{ id: 'a1', role: 'assistant', content: 'c [[cite:d1|2|a]]', citationCheck: check }]));
    expect(back.citationCheck?.citations).toEqual([entry]);
    expect(back.citationCheck?.status).toBe('unchecked');
    expect(back.citationCheck?.unchecked).toBeUndefined();
    const { markers } = extractCitationMarkers(back.content);
    expect(markerFindings(markers, back.citationCheck)[0]?.state).toBe('unchecked');
  });

  it.each([
    ['1000', 430],
    ['319', 430],
    ['abc', 430],
    [null, 430],
    ['500', 500],
    ['900', 900],
  ])('stored width %s opens at %d', (raw, width) => {
    expect(readStoredWidth(raw)).toBe(width);
  });

  it('limits the shown width to the container and toggles between default and wide', () => {
    expect(shownWidth(900, 1200)).toBe(820);
    expect(shownWidth(700, 900)).toBe(540);
    expect(shownWidth(700, 400)).toBe(700);
    expect(toggledWidth(560, 820)).toBe(430);
    expect(toggledWidth(430, 820)).toBe(620);
    expect(toggledWidth(430, 500)).toBe(500);
  });
});

describe('citation markers', () => {
  it('finds markers in every separator form and keeps the text around them', () => {
    const { text, markers } = extractCitationMarkers('A [[cite:d1|3|Paper P3]] B [[cite:d2:x:Other]] C [[cite:d3\\|7\\|Third P7]]');
    expect(markers).toEqual([
      { raw: '[[cite:d1|3|Paper P3]]', doc_id: 'd1', page_no: 3, label: 'Paper P3' },
      { raw: '[[cite:d2:x:Other]]', doc_id: 'd2', page_no: null, label: 'Other' },
      { raw: '[[cite:d3\\|7\\|Third P7]]', doc_id: 'd3', page_no: 7, label: 'Third P7' },
    ]);
    const parts = splitPlaceholders(text, markers);
    expect(parts[0]).toBe('A ');
    expect(parts[1]).toEqual(markers[0]);
    expect(parts[parts.length - 1]).toEqual(markers[2]);
  });

  it('a marker is listed only when the answer citations hold its document and plain page', () => {
    const cites = [{ doc_id: 'd1', doc_title: 'Paper', page_no: 2, label: 'Paper P2' }];
    const { markers } = extractCitationMarkers('[[cite:d1|2|a]] [[cite:d1|99|b]] [[cite:zz|2|c]] [[cite:d1|2-3|d]] [[cite:d1|p. 2|e]] [[cite:d1||f]]');
    expect(markers.map((m) => isListedMarker(m, cites))).toEqual([true, false, false, false, false, false]);
    expect(markers.map((m) => m.page_no)).toEqual([2, 99, 2, null, null, null]);
    expect(isListedMarker(markers[0], null)).toBe(false);
  });

  it("each marker takes the check's finding of that marker, in order; a page is verified only when every citation of it is", () => {
    const entry = (text: string, page: number, state: CitationEntry['state'], code: string | null = null): CitationEntry => ({ form: 'marker', text, doc_id: 'd1', page, state, code, message: null, args: null });
    const check: CitationCheckResult = {
      passed: false,
      verified_citation_count: 1,
      error_count: 1,
      issues: [],
      citations: [
        entry('[[cite:d1|2|a]]', 2, 'verified'),
        { form: 'apa', text: '(Doe, 2020, p. 3)', doc_id: 'd1', page: 3, state: 'unchecked', code: 'claim_unchecked', message: null, args: null },
        entry('[[cite:d1|2|a]]', 2, 'unchecked', 'claim_unchecked'),
        entry('[[cite:d1|9|b]]', 9, 'flagged', 'page_out_of_range'),
      ],
    };
    const { markers } = extractCitationMarkers('“x y” [[cite:d1|2|a]] (Doe, 2020, p. 3) claim [[cite:d1|2|a]] [[cite:d1|9|b]] [[cite:d1|5|unknown to the check]]');
    expect(markerFindings(markers, check).map((f) => f?.state ?? null)).toEqual(['verified', 'unchecked', 'flagged', null]);
    expect(markerFindings(markers, null)).toEqual([null, null, null, null]);
    const page2 = { doc_id: 'd1', doc_title: 'Paper', page_no: 2, label: 'Paper P2' };
    expect(pageState(page2, check)).toBe('unchecked');
    expect(pageState(page2, { ...check, citations: [entry('[[cite:d1|2|a]]', 2, 'verified')] })).toBe('verified');
    expect(pageState(page2, null)).toBeNull();
    expect(hasCitationMarkers('see [[cite:d1|2|a]]')).toBe(true);
    expect(hasCitationMarkers('no citation')).toBe(false);
  });

  it('the title is the label less its page', () => {
    expect(citationTitle('Paper P3')).toBe('Paper');
    expect(citationTitle('Paper')).toBe('Paper');
  });
});

describe('a refused question under the readiness notice', () => {
  const cloud = { id: 'prof_public', name: 'Public Cloud', mode: 'byok', provider: 'custom', base_url: 'https://models.example.com/v1', has_api_key: true, requires_api_key: true, network_scope: 'public', vlm_model: 'v', llm_model: 'c' } as PublicProfile;
  const settings = { profiles: [cloud], active_profile_id: cloud.id, auto_route_by_security: true, compute_routing_mode: 'unified' } as PublicSettings;
  const coreRefusal = (level: string) =>
    new CoreError(`当前课题保密级别为「实验室节点」，禁止连接公网端点「Public Cloud」…\n详情：保密级别 ${level}`, 'endpoint.no_route', { level, name: 'Public Cloud' });
  const answer = (reason: unknown) => ({ id: 'a_1', role: 'assistant' as const, content: '', error: typeof reason === 'string' ? reason : (reason as Error).message, failure: keptFailure(reason) });

  it.each(['zh', 'en', 'ja'] as const)('in %s is not said again when the notice above says it, and in its words when it is not', (lang) => {
    const notice = computeReadiness({ security_level: 'on_premise' }, settings, 'llm', lang);
    expect(notice.ready).toBe(false);
    const refused = answer(coreRefusal('on_premise'));
    expect(refused.failure).toEqual({ kind: 'endpoint.no_route', fields: { level: 'on_premise', name: 'Public Cloud' } });
    expect(answerErrorText(refused, notice.failure, lang)).toBeNull();
    // Without the notice (the settings changed since), the answer says it, in the notice's words.
    const alone = answerErrorText(refused, null, lang) ?? '';
    expect(alone.split('\n')[0]).toBe(notice.reason);
    expect(alone.split('\n')[1]).toBe({ zh: '详情：保密级别 on_premise', en: 'Details: level on_premise', ja: '詳細：機密レベル on_premise' }[lang]);
    // Another refusal than the notice's is said in full.
    expect(answerErrorText(answer(coreRefusal('local_only')), notice.failure, lang)).not.toBeNull();
  });

  it.each([
    ['the plan the level blocks, auto-routing off', 'on_premise', { auto_route_by_security: false }, 'endpoint.level_blocked', { level: 'on_premise', name: 'Public Cloud', url: 'https://models.example.com/v1' }],
    ['a plan without its key', 'byok', { profiles: [{ ...cloud, has_api_key: false }] }, 'endpoint.missing_key', { name: 'Public Cloud' }],
    ['a plan without a model', 'byok', { profiles: [{ ...cloud, vlm_model: ' ', llm_model: '' }] }, 'endpoint.no_model', { name: 'Public Cloud' }],
  ] as const)('is not said twice for %s either', (_what, level, over, kind, fields) => {
    const notice = computeReadiness({ security_level: level }, { ...settings, ...over } as PublicSettings, 'llm', 'en');
    expect(notice.failure?.kind).toBe(kind);
    const refused = answer(new CoreError('…', kind, fields));
    expect(answerErrorText(refused, notice.failure, 'en')).toBeNull();
    expect(answerErrorText(refused, null, 'en')?.split('\n')[0]).toBe(notice.reason);
  });

  it('keeps a failure without a kind as it came, and survives the stored history', () => {
    expect(keptFailure('模型服务连接失败')).toBeNull();
    expect(answerErrorText(answer('模型服务连接失败'), null, 'en')).toBe('模型服务连接失败');
    const [back] = readHistory(historyToStore([answer(coreRefusal('on_premise'))]));
    expect(answerErrorText(back, null, 'en')?.split('\n')[1]).toBe('Details: level on_premise');
  });
});

describe('the chat input placeholder of a project on this computer only', () => {
  const cloud = { id: 'prof_public', name: 'Public Cloud', mode: 'byok', provider: 'custom', base_url: 'https://models.example.com/v1', has_api_key: true, requires_api_key: true, network_scope: 'public', vlm_model: 'v', llm_model: 'c' } as PublicProfile;
  const PUBLIC = { zh: '本地绝密模式已禁用公网对话', en: 'Public chat is disabled in local-only mode', ja: 'ローカル専用モードでは公開チャットは無効です' };
  const POINTER = { zh: '对话暂不可用：原因见上方说明', en: 'The chat cannot answer now: the note above says why', ja: 'チャットは現在使えません：理由は上の案内をご覧ください' };
  const ASK = { zh: '就本课题文献提问…', en: "Ask about this project's sources…", ja: 'この課題の文献について質問…' };

  it.each(['zh', 'en', 'ja'] as const)('in %s names public chat only when the level refuses a public plan', (lang) => {
    const settings = { profiles: [cloud], active_profile_id: cloud.id, auto_route_by_security: true, compute_routing_mode: 'unified' } as PublicSettings;
    const refused = computeReadiness({ security_level: 'local_only' }, settings, 'llm', lang);
    expect(refused.failure?.kind).toBe('endpoint.no_route');
    expect(chatPlaceholder(true, refused.failure, lang)).toBe(PUBLIC[lang]);
    const offRoute = computeReadiness({ security_level: 'local_only' }, { ...settings, auto_route_by_security: false } as PublicSettings, 'llm', lang);
    expect(chatPlaceholder(true, offRoute.failure, lang)).toBe(PUBLIC[lang]);
    // A local plan that does not answer, or any other reason: the notice above says it.
    expect(chatPlaceholder(true, null, lang)).toBe(POINTER[lang]);
    expect(chatPlaceholder(true, new CoreError('…', 'endpoint.no_model', { name: 'Here' }), lang)).toBe(POINTER[lang]);
    expect(chatPlaceholder(false, null, lang)).toBe(ASK[lang]);
  });
});
