// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EVENT_FOCUS_EVIDENCE, on } from '../../core/eventBus';
import type { Lang } from '../../core/lang';
import { LangContext, langContextValue } from '../../hooks/useLang';

type Handler = (payload: Record<string, unknown>) => void;
const listeners: Record<string, Handler[]> = { utterance: [], error: [] };

const client = vi.hoisted(() => ({
  matchLiveCompanionUtterance: vi.fn(),
  generateLiveFeynmanQuickExplain: vi.fn(),
  finalizeLiveCompanionSession: vi.fn(),
  stopLiveAudioSession: vi.fn(),
  startLiveAudioSession: vi.fn(),
  startNativeLiveSpeech: vi.fn(),
  transcribeAndMatchLiveAudioFrame: vi.fn(),
  onLiveNativeUtterance: vi.fn(),
  onLiveNativeError: vi.fn(),
}));
vi.mock('../../core/client', () => ({ client }));

import LiveCompanionPanel from './LiveCompanionPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const anchor = (page: number) => ({ doc_id: 'doc_1', doc_title: 'Attention', seq_page_num: page, printed_page_label: String(page), display_badge: `《Attention》 p.${page}` });
const PAGE_TEXT = 'Scaled dot product attention divides the scores by the key dimension.';
const status = (zeroized: number) => ({ active: false, session_id: '', case_id: 'case_a', buffered_frames: 0, zeroized_frames: zeroized });

let host: HTMLElement;
let root: Root;
let focused: { caseId: string; docId: string; pageNo: number }[];
let offFocus: () => void;

beforeEach(() => {
  for (const fn of Object.values(client)) fn.mockReset();
  listeners.utterance = [];
  listeners.error = [];
  client.onLiveNativeUtterance.mockImplementation((h: Handler) => {
    listeners.utterance.push(h);
    return Promise.resolve(() => (listeners.utterance = listeners.utterance.filter((x) => x !== h)));
  });
  client.onLiveNativeError.mockImplementation((h: Handler) => {
    listeners.error.push(h);
    return Promise.resolve(() => (listeners.error = listeners.error.filter((x) => x !== h)));
  });
  client.stopLiveAudioSession.mockResolvedValue(status(0));
  focused = [];
  offFocus = on(EVENT_FOCUS_EVIDENCE, (p) => focused.push({ caseId: p.caseId, docId: p.docId, pageNo: p.pageNo }));
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  offFocus();
});

const byId = (id: string) => host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const all = (id: string) => Array.from(host.querySelectorAll(`[data-testid="${id}"]`)) as HTMLElement[];

async function render(caseId: string | null, open = true, lang?: Lang) {
  const panel = <LiveCompanionPanel open={open} caseId={caseId} onClose={() => {}} />;
  await act(async () => {
    root.render(lang ? <LangContext.Provider value={langContextValue(lang, () => {}, () => {})}>{panel}</LangContext.Provider> : panel);
  });
}

async function typeNote(text: string, key = 'Enter') {
  const input = byId('live-note') as HTMLInputElement;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => {
    input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });
}

async function click(el: HTMLElement | null) {
  await act(async () => el!.click());
}

describe('LiveCompanionPanel', () => {
  it('matches a typed note, adds its segment and turns the reader to the page', async () => {
    client.matchLiveCompanionUtterance.mockResolvedValue({ primary_anchor: anchor(2), matches: [anchor(2)] });
    await render('case_a');
    await typeNote('  scaled dot product  ');
    expect(client.matchLiveCompanionUtterance).toHaveBeenCalledWith({ caseId: 'case_a', utteranceText: 'scaled dot product', limit: 3 });
    expect((byId('live-note') as HTMLInputElement).value).toBe('');
    expect(byId('live-segment-text')?.textContent).toBe('scaled dot product');
    expect(byId('live-segment-badge')?.textContent).toBe('《Attention》 p.2');
    expect(byId('live-anchor-badge')?.textContent).toBe('《Attention》 p.2');
    expect(byId('live-segment')?.dataset.segmentId).toMatch(/^lseg_\d+_[0-9a-z]{4}$/);
    expect(focused).toEqual([{ caseId: 'case_a', docId: 'doc_1', pageNo: 2 }]);
  });

  it('with auto page sync off sets the anchor but leaves the reader until a badge is clicked', async () => {
    client.matchLiveCompanionUtterance.mockResolvedValue({ primary_anchor: anchor(3), matches: [] });
    await render('case_a');
    await click(byId('live-auto-sync'));
    await typeNote('positional encodings');
    expect(byId('live-anchor-badge')?.textContent).toBe('《Attention》 p.3');
    expect(focused).toEqual([]);
    await click(byId('live-segment-badge'));
    expect(focused).toEqual([{ caseId: 'case_a', docId: 'doc_1', pageNo: 3 }]);
  });

  it('without a project disables Start and send, and Enter only clears the note', async () => {
    await render(null);
    expect((byId('live-start') as HTMLButtonElement).disabled).toBe(true);
    await typeNote('anything');
    expect((byId('live-note') as HTMLInputElement).value).toBe('');
    expect((byId('live-note-send') as HTMLButtonElement).disabled).toBe(true);
    expect(client.matchLiveCompanionUtterance).not.toHaveBeenCalled();
    expect(byId('live-empty')).not.toBeNull();
  });

  it('a failed match shows its error and adds no segment', async () => {
    client.matchLiveCompanionUtterance.mockRejectedValue(new Error('研究课题不存在: case_a'));
    await render('case_a');
    await typeNote('attention');
    expect(byId('live-error')?.textContent).toBe('研究课题不存在: case_a');
    expect(all('live-segment')).toHaveLength(0);
  });

  it('draws an error as every screen does: its words, then the cause on a details line of its own', async () => {
    const cases: { lang?: Lang; event: Record<string, unknown>; head: string; detail: string | null }[] = [
      {
        lang: 'en',
        event: { error_kind: 'live_audio.speech_error', error_fields: { code: 'recognizer 1101' }, message: '语音识别出错（recognizer 1101）' },
        head: 'Speech recognition stopped with an error.',
        detail: 'Details: recognizer 1101',
      },
      {
        lang: 'ja',
        event: { error_kind: 'live_audio.start_failed', error_fields: { code: 'pa_open -3' }, message: '语音引擎无法启动（pa_open -3）' },
        head: '音声エンジンを起動できませんでした。',
        detail: '詳細：pa_open -3',
      },
      // The core's words alone have no details line.
      { event: { message: '未找到中文语音模型' }, head: '未找到中文语音模型', detail: null },
      // A raw library text is not shown as the words: the screen's own words lead, the text is the detail.
      {
        lang: 'en',
        event: { message: 'Traceback (most recent call last):\n  File "asr.py", line 3' },
        head: 'The action did not complete: something went wrong inside the program. Please try again; if it happens again, send us the details below.',
        detail: 'Traceback (most recent call last):\n  File "asr.py", line 3',
      },
    ];
    for (const c of cases) {
      await render('case_a', true, c.lang);
      await act(async () => listeners.error[0]({ case_id: 'case_a', audio_status: status(0), ...c.event }));
      const box = byId('live-error');
      expect(box?.getAttribute('role')).toBe('alert');
      expect(box?.querySelector('[data-testid="error-head"]')?.textContent).toBe(c.head);
      expect(box?.querySelector('[data-testid="error-detail"]')?.textContent ?? null).toBe(c.detail);
      act(() => root.unmount());
      root = createRoot(host);
    }
  });

  it.each([
    ['zh', '硬盘上 0 份录音 · 声音只在内存中，用后即清除', '声音只在内存中，送往语音转写服务'],
    ['en', '0 recordings on disk · audio stays in memory only and is cleared after use', 'Audio in memory only, sent to a speech service'],
    ['ja', 'ディスク上の録音 0 件 · 音声はメモリ内のみ、使用後すぐに消去', '音声はメモリ内のみ、音声認識サービスへ送信'],
  ] as const)('says in %s where the sound goes in plain words, without the engine\'s names', async (lang, note, mode) => {
    await render('case_a', true, lang);
    expect(byId('live-memory-note')?.textContent).toBe(note);
    await click(byId('live-settings-toggle'));
    expect(byId('live-mode-pcm')?.textContent).toBe(mode);
    for (const text of [note, mode]) expect(text).not.toMatch(/RAM|PCM|Whisper|API|Scrub|ゼロ化|清零/);
  });

  it.each([
    ['zh', '已清除 3 段声音', '声音只在内存中转写，用后即清除', '语音来源设置'],
    ['en', '3 audio clips cleared', 'audio is transcribed in memory only and cleared at once', 'Speech source settings'],
    ['ja', '音声 3 区間を消去済み', '使用後すぐに消去されます', '音声ソースの設定'],
  ] as const)('counts in %s the sound cleared from memory in plain words, without the engine\'s names', async (lang, counter, help, gear) => {
    await render('case_a', true, lang);
    const shown = [byId('live-empty')?.textContent ?? '', byId('live-settings-toggle')?.getAttribute('title') ?? ''];
    expect(shown[0]).toContain(help);
    expect(shown[1]).toBe(gear);
    await act(async () => listeners.utterance[0]({ case_id: 'case_a', text: '   ', audio_status: status(3) }));
    expect(byId('live-scrubbed')?.textContent).toBe(counter);
    for (const text of [...shown, counter]) expect(text).not.toMatch(/ASR|Whisper|SenseVoice|[Ss]crub|zeroed|ゼロ化|清零|帧|フレーム/);
  });

  it('takes native utterances of the active project only, and a native error stops listening', async () => {
    await render('case_a');
    expect(listeners.utterance).toHaveLength(1);
    await act(async () => listeners.utterance[0]({ case_id: 'case_b', text: 'other', primary_anchor: anchor(1), audio_status: status(9) }));
    expect(all('live-segment')).toHaveLength(0);
    expect(byId('live-scrubbed')).toBeNull();
    await act(async () => listeners.utterance[0]({ case_id: 'case_a', text: '  go forward ten meters ', primary_anchor: null, audio_status: status(1) }));
    expect(byId('live-segment-text')?.textContent).toBe('go forward ten meters');
    expect(byId('live-scrubbed')?.textContent).toBe('已清除 1 段声音');
    await act(async () => listeners.utterance[0]({ case_id: 'case_a', text: '   ', audio_status: status(2) }));
    expect(all('live-segment')).toHaveLength(1);
    expect(byId('live-scrubbed')?.textContent).toBe('已清除 2 段声音');

    await act(async () => listeners.error[0]({ case_id: 'case_a', code: 'AUDIO_INPUT_DEVICE_UNAVAILABLE', message: '未检测到可用的麦克风输入设备', error_kind: 'live_audio.no_input_device', error_fields: {}, audio_status: status(2) }));
    expect(byId('live-error')?.textContent).toBe('未检测到可用的麦克风输入设备');

    // Closing drops the subscriptions.
    await render('case_a', false);
    expect(listeners.utterance).toHaveLength(0);
    expect(client.stopLiveAudioSession).toHaveBeenCalled();
  });

  it('a native error that arrives before the start answers wins: listening stays off', async () => {
    const platform = Object.getOwnPropertyDescriptor(Navigator.prototype, 'platform');
    Object.defineProperty(navigator, 'platform', { value: 'MacIntel', configurable: true });
    try {
      let answer: (s: unknown) => void = () => {};
      client.startNativeLiveSpeech.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
      await render('case_a');
      await click(byId('live-start'));
      expect(client.startNativeLiveSpeech).toHaveBeenCalledWith({ caseId: 'case_a', language: 'zh' });
      await act(async () => listeners.error[0]({ case_id: 'case_a', message: '未找到中文语音模型', audio_status: status(0) }));
      await act(async () => answer({ ...status(0), active: true }));
      expect(byId('live-pause')).toBeNull();
      expect(byId('live-start')).not.toBeNull();
      expect(byId('live-error')?.textContent).toBe('未找到中文语音模型');

      // Without an error the session's own state decides.
      client.startNativeLiveSpeech.mockResolvedValue({ ...status(0), active: true });
      await click(byId('live-start'));
      expect(byId('live-pause')).not.toBeNull();
    } finally {
      delete (navigator as unknown as Record<string, unknown>).platform;
      if (platform) Object.defineProperty(Navigator.prototype, 'platform', platform);
    }
  });

  it('a segment explanation flags it; the anchor explanation disappears when the anchor moves', async () => {
    client.matchLiveCompanionUtterance.mockResolvedValueOnce({ primary_anchor: anchor(2), matches: [] });
    client.generateLiveFeynmanQuickExplain.mockImplementation(({ docId, pageNo: page }: { docId: string; pageNo: number }) =>
      Promise.resolve({ quick_explain: `page ${page} in short`, doc_id: docId, seq_page_num: page }),
    );
    await render('case_a');
    await typeNote('scaled');
    await click(byId('live-segment-explain'));
    expect(client.generateLiveFeynmanQuickExplain).toHaveBeenLastCalledWith({ caseId: 'case_a', docId: 'doc_1', pageNo: 2, utteranceText: 'scaled', useLlm: true });
    expect(byId('live-segment-flag')?.getAttribute('aria-pressed')).toBe('true');
    expect(byId('live-segment')?.textContent).toContain('page 2 in short');

    await click(byId('live-anchor-explain'));
    expect(client.generateLiveFeynmanQuickExplain).toHaveBeenLastCalledWith({ caseId: 'case_a', docId: 'doc_1', pageNo: 2, utteranceText: '', useLlm: true });
    expect(byId('live-anchor')?.textContent).toContain('page 2 in short');

    client.matchLiveCompanionUtterance.mockResolvedValueOnce({ primary_anchor: anchor(3), matches: [] });
    await typeNote('positional');
    expect(byId('live-anchor-badge')?.textContent).toBe('《Attention》 p.3');
    expect(byId('live-anchor')?.querySelector('[data-testid="live-explanation"]')).toBeNull();

    // Flag toggles.
    await click(all('live-segment-flag')[1]);
    expect(all('live-segment-flag')[1].textContent).toBe('已标疑难');
    await click(all('live-segment-flag')[1]);
    expect(all('live-segment-flag')[1].textContent).toBe('标疑难');
  });

  it('wrap-up stops the session, sends the segment list and shows the digest', async () => {
    client.matchLiveCompanionUtterance.mockResolvedValue({ primary_anchor: anchor(2), matches: [] });
    client.finalizeLiveCompanionSession.mockResolvedValue({
      page_trajectory: [{ doc_id: 'doc_1', doc_title: 'Attention', seq_page_num: 2, page_badge: 'p.2' }],
      created_flashcard_count: 1,
      action_items: ['one', 'two', 'three'],
      deck_name: '课堂伴学疑难卡组',
    });
    await render('case_a');
    expect(byId('live-wrap-up')).toBeNull();
    await typeNote('scaled');
    await click(byId('live-segment-flag'));
    await click(byId('live-wrap-up'));
    expect(client.stopLiveAudioSession).toHaveBeenCalled();
    const req = client.finalizeLiveCompanionSession.mock.calls[0][0];
    expect(req).toMatchObject({ caseId: 'case_a', saveToReadingNotes: true, autoCreateFlashcards: true });
    expect(req.sessionTitle).toBeUndefined();
    expect(req.segments).toHaveLength(1);
    expect(req.segments[0]).toMatchObject({ text: 'scaled', flagged_blindspot: true, doc_id: 'doc_1', seq_page_num: 2 });
    expect(byId('live-digest-trajectory-title')?.textContent).toBe('① 教材原页讲授轨迹 (1)');
    expect(byId('live-digest-cards')?.textContent).toBe('② 疑难盲点转闪卡：1 张（已存入「课堂伴学疑难卡组」）');
    expect(all('live-digest-item')).toHaveLength(3);
    expect(host.textContent).toContain('two');
    // The segments stay.
    expect(all('live-segment')).toHaveLength(1);
    focused = [];
    await click(byId('live-digest-page'));
    expect(focused).toEqual([{ caseId: 'case_a', docId: 'doc_1', pageNo: 2 }]);
  });

  it('cuts speech into 4.5 s frames, sends each once, and a blank answer still updates the counter', async () => {
    const tracks = [{ stop: vi.fn() }];
    let node: { onaudioprocess: ((e: unknown) => void) | null; connect: () => void; disconnect: ReturnType<typeof vi.fn> } | null = null;
    const close = vi.fn(() => Promise.resolve());
    class FakeAudioContext {
      sampleRate = 16000;
      state = 'running';
      destination = {};
      constructor(public options: { sampleRate: number }) {}
      createMediaStreamSource() {
        return { connect: () => {} };
      }
      createScriptProcessor(size: number, inputs: number, outputs: number) {
        expect([size, inputs, outputs]).toEqual([4096, 1, 1]);
        node = { onaudioprocess: null, connect: () => {}, disconnect: vi.fn() };
        return node;
      }
      close = close;
    }
    const getUserMedia = vi.fn(() => Promise.resolve({ getTracks: () => tracks }));
    vi.stubGlobal('AudioContext', FakeAudioContext);
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    client.startLiveAudioSession.mockResolvedValue({ ...status(0), active: true });
    let answer: (v: unknown) => void = () => {};
    client.transcribeAndMatchLiveAudioFrame.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    try {
      await render('case_a');
      await click(byId('live-start'));
      expect(getUserMedia).toHaveBeenCalledWith({ audio: { channelCount: 1, sampleRate: 16000, echoCancellation: true, noiseSuppression: true } });
      expect(byId('live-pause')).not.toBeNull();
      const feed = (level: number) => node!.onaudioprocess!({ inputBuffer: { getChannelData: () => new Float32Array(4096).fill(level) } });

      feed(0.001); // silence before speech is dropped
      for (let i = 0; i < 17; i++) feed(0.1);
      expect(client.transcribeAndMatchLiveAudioFrame).not.toHaveBeenCalled();
      feed(0);
      expect(client.transcribeAndMatchLiveAudioFrame).toHaveBeenCalledTimes(1);
      const req = client.transcribeAndMatchLiveAudioFrame.mock.calls[0][0];
      expect(req).toMatchObject({ caseId: 'case_a', sampleRate: 16000, channels: 1, asrEndpointUrl: 'http://127.0.0.1:8080/inference', asrApiKey: null, asrModel: 'whisper-1', language: 'zh' });
      expect(Buffer.from(req.pcm16Base64, 'base64').length).toBe(18 * 4096 * 2);
      expect(Buffer.from(req.pcm16Base64, 'base64').readInt16LE(0)).toBe(3276);

      // While the request is in flight, blocks go on accumulating into the next frame.
      for (let i = 0; i < 20; i++) feed(0.1);
      expect(client.transcribeAndMatchLiveAudioFrame).toHaveBeenCalledTimes(1);
      await act(async () => answer({ text: '   ', audio_status: { ...status(1), active: true } }));
      expect(all('live-segment')).toHaveLength(0);
      expect(byId('live-scrubbed')?.textContent).toBe('已清除 1 段声音');
      feed(0.1);
      expect(client.transcribeAndMatchLiveAudioFrame).toHaveBeenCalledTimes(2);
      expect(Buffer.from(client.transcribeAndMatchLiveAudioFrame.mock.calls[1][0].pcm16Base64, 'base64').length).toBe(21 * 4096 * 2);
      await act(async () => answer({ text: PAGE_TEXT, primary_anchor: anchor(2), audio_status: { ...status(2), active: true } }));
      expect(byId('live-segment-text')?.textContent).toBe(PAGE_TEXT);
      expect(byId('live-segment')?.dataset.segmentId).toMatch(/^lseg_\d+$/);

      await click(byId('live-pause'));
      expect(tracks[0].stop).toHaveBeenCalled();
      expect(close).toHaveBeenCalled();
      expect(node!.disconnect).toHaveBeenCalled();
      expect(client.stopLiveAudioSession).toHaveBeenCalled();
      expect(byId('live-start')).not.toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
