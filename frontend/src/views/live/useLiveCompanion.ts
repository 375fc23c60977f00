// The companion panel's state and actions: listening through the microphone (in-memory PCM frames
// sent to the transcription command) or through the offline recognizer (utterances as events),
// typed notes, explanations, flags and the wrap-up.
import { useCallback, useEffect, useRef, useState } from 'react';
import { client } from '../../core/client';
import { emit, EVENT_FOCUS_EVIDENCE } from '../../core/eventBus';
import { passageOf } from './liveLogic';
import type { LiveQuickExplain } from '../../core/generated/types';
import type { Lang, Tr } from '../../core/lang';
import {
  answerText,
  BLOCK_SAMPLES,
  CAPTURE_RATE,
  DEFAULT_ASR_MODEL,
  DEFAULT_ENDPOINT_URL,
  errorText,
  eventForProject,
  FrameAccumulator,
  initialMode,
  makeSegment,
  pcm16Base64,
  toAnchor,
  type LiveAnchor,
  type LiveAudioStatus,
  type LiveDigest,
  type LiveMode,
  type LiveSegment,
} from './liveLogic';
import { speechErrorText } from './speechErrorWords';

interface Capture {
  stream: MediaStream | null;
  context: AudioContext | null;
  node: ScriptProcessorNode | null;
  frames: FrameAccumulator;
  inFlight: boolean;
}

function detectMode(): LiveMode {
  if (typeof navigator === 'undefined') return 'pcm_endpoint';
  return initialMode(navigator.platform, navigator.userAgent);
}

export function useLiveCompanion(open: boolean, caseId: string | null, lang: Lang, tr: Tr) {
  const [listening, setListening] = useState(false);
  const [mode, setMode] = useState<LiveMode>(detectMode);
  const [endpointUrl, setEndpointUrl] = useState(DEFAULT_ENDPOINT_URL);
  const [apiKey, setApiKey] = useState('');
  const [model, setModel] = useState(DEFAULT_ASR_MODEL);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [autoSync, setAutoSync] = useState(true);
  const [audioStatus, setAudioStatus] = useState<LiveAudioStatus | null>(null);
  const [anchor, setAnchor] = useState<LiveAnchor | null>(null);
  const [explanation, setExplanation] = useState<LiveQuickExplain | null>(null);
  const [explainingCurrent, setExplainingCurrent] = useState(false);
  const [segments, setSegments] = useState<LiveSegment[]>([]);
  const [noteInput, setNoteInput] = useState('');
  const [wrappingUp, setWrappingUp] = useState(false);
  const [digest, setDigest] = useState<LiveDigest | null>(null);
  const [checkedItems, setCheckedItems] = useState<Record<number, boolean>>({});
  const [error, setError] = useState<string | null>(null);

  // What each frame reads when it is sent, and what event handlers read when they run.
  const latest = useRef({ caseId, lang, endpointUrl, apiKey, model, autoSync, segments });
  latest.current = { caseId, lang, endpointUrl, apiKey, model, autoSync, segments };
  // Native error events received so far: a start compares it around its call.
  const nativeErrors = useRef(0);
  const capture = useRef<Capture>({ stream: null, context: null, node: null, frames: new FrameAccumulator(), inFlight: false });

  const focus = useCallback((target: { doc_id: string | null; seq_page_num: number | null }) => {
    const project = latest.current.caseId;
    if (!project || !target.doc_id || target.seq_page_num === null) return;
    // A match opens its page with its passage's matched words marked as the core found them.
    const passage = passageOf(target as unknown as Record<string, unknown>);
    emit(EVENT_FOCUS_EVIDENCE, {
      caseId: project,
      docId: target.doc_id,
      pageNo: target.seq_page_num,
      ...(passage ? { highlightTerm: passage.term, marks: { blockId: passage.blockId, texts: passage.texts }, ...(passage.bbox ? { bbox: passage.bbox } : {}) } : {}),
    });
  }, []);

  const addSegment = useCallback(
    (text: string, primaryAnchor: unknown, withSuffix: boolean) => {
      const found = toAnchor(primaryAnchor);
      if (found) {
        setAnchor(found);
        if (latest.current.autoSync) focus(found);
      }
      const segment = makeSegment(text, found, new Date(), withSuffix);
      setSegments((list) => [...list, segment]);
    },
    [focus],
  );

  const stopCapture = useCallback(() => {
    const c = capture.current;
    if (c.node) {
      c.node.onaudioprocess = null;
      c.node.disconnect();
    }
    if (c.context) void c.context.close().catch(() => {});
    c.stream?.getTracks().forEach((track) => track.stop());
    c.frames.clear();
    c.node = null;
    c.context = null;
    c.stream = null;
  }, []);

  // Leaving the page stops the microphone and zeroes what was kept.
  useEffect(() => stopCapture, [stopCapture]);

  const sendFrame = useCallback((sampleRate: number) => {
    const c = capture.current;
    const project = latest.current.caseId;
    if (!project) {
      c.frames.clear();
      return;
    }
    const samples = c.frames.take();
    const pcm16 = pcm16Base64(samples);
    const settings = latest.current;
    c.inFlight = true;
    client
      .transcribeAndMatchLiveAudioFrame({
        caseId: project,
        pcm16Base64: pcm16,
        sampleRate: Math.round(sampleRate),
        channels: 1,
        asrEndpointUrl: settings.endpointUrl,
        asrApiKey: settings.apiKey.length > 0 ? settings.apiKey : null,
        asrModel: settings.model.length > 0 ? settings.model : DEFAULT_ASR_MODEL,
        language: settings.lang,
      })
      .then((reply) => {
        if (reply?.audio_status) setAudioStatus(reply.audio_status);
        const text = answerText(reply);
        if (text.length > 0) addSegment(text, reply.primary_anchor, false);
      })
      .catch((reason) => setError(errorText(reason)))
      .finally(() => {
        c.inFlight = false;
      });
  }, [addSegment]);

  const onBlock = useCallback(
    (block: Float32Array, sampleRate: number) => {
      const c = capture.current;
      c.frames.push(block);
      if (c.frames.frameDue(sampleRate, c.inFlight)) sendFrame(sampleRate);
    },
    [sendFrame],
  );

  const pause = useCallback(async () => {
    stopCapture();
    setListening(false);
    try {
      setAudioStatus(await client.stopLiveAudioSession());
    } catch {
      // A failed stop on pause is ignored.
    }
  }, [stopCapture]);

  // Closing the panel (its own button, the project bar or the chat drawer) pauses as Pause does.
  const wasOpen = useRef(open);
  useEffect(() => {
    if (wasOpen.current && !open) void pause();
    wasOpen.current = open;
  }, [open, pause]);

  const start = useCallback(async () => {
    const project = latest.current.caseId;
    if (!project) return;
    setError(null);
    setDigest(null);
    if (mode === 'macos_native') {
      const errorsBefore = nativeErrors.current;
      try {
        const status = await client.startNativeLiveSpeech({ caseId: project, language: latest.current.lang });
        // The recognizer may fail at once: its error event can arrive before this answer, and then
        // it has the last word (and the newer status); otherwise the session's own state decides.
        if (nativeErrors.current !== errorsBefore) return;
        setAudioStatus(status);
        setListening(status?.active !== false);
      } catch (reason) {
        setError(errorText(reason));
      }
      return;
    }
    try {
      setAudioStatus(await client.startLiveAudioSession({ caseId: project }));
    } catch (reason) {
      setError(errorText(reason));
      return;
    }
    const c = capture.current;
    try {
      c.stream = await navigator.mediaDevices.getUserMedia({
        audio: { channelCount: 1, sampleRate: CAPTURE_RATE, echoCancellation: true, noiseSuppression: true },
      });
      const context = new AudioContext({ sampleRate: CAPTURE_RATE });
      c.context = context;
      const source = context.createMediaStreamSource(c.stream);
      const node = context.createScriptProcessor(BLOCK_SAMPLES, 1, 1);
      c.node = node;
      node.onaudioprocess = (event) => onBlock(event.inputBuffer.getChannelData(0), context.sampleRate);
      source.connect(node);
      node.connect(context.destination);
      if (context.state === 'suspended') await context.resume();
      setListening(true);
    } catch (reason) {
      // Without a microphone the session has nothing to hear: it ends with the capture.
      stopCapture();
      setError(microphoneErrorText(reason, tr));
      client.stopLiveAudioSession().then(setAudioStatus, () => {});
    }
  }, [mode, onBlock, stopCapture, tr]);

  const sendNote = useCallback(() => {
    const text = noteInput.trim();
    setNoteInput('');
    const project = latest.current.caseId;
    if (!project || text.length === 0) return;
    client
      .matchLiveCompanionUtterance({ caseId: project, utteranceText: text, limit: 3 })
      .then((reply) => addSegment(text, reply?.primary_anchor, true))
      .catch((reason) => setError(errorText(reason)));
  }, [noteInput, addSegment]);

  const explainAnchor = useCallback(() => {
    const project = latest.current.caseId;
    if (!project || !anchor) return;
    setExplainingCurrent(true);
    client
      .generateLiveFeynmanQuickExplain({ caseId: project, docId: anchor.doc_id, pageNo: anchor.seq_page_num, utteranceText: '', useLlm: true })
      .then(setExplanation)
      .catch((reason) => setError(errorText(reason)))
      .finally(() => setExplainingCurrent(false));
  }, [anchor]);

  const patchSegment = useCallback((id: string, patch: (s: LiveSegment) => Partial<LiveSegment>) => {
    setSegments((list) => list.map((s) => (s.id === id ? { ...s, ...patch(s) } : s)));
  }, []);

  const explainSegment = useCallback(
    (segment: LiveSegment) => {
      const project = latest.current.caseId;
      if (!project || !segment.anchor) return;
      patchSegment(segment.id, () => ({ explaining: true, flagged_blindspot: true }));
      client
        .generateLiveFeynmanQuickExplain({ caseId: project, docId: segment.anchor.doc_id, pageNo: segment.anchor.seq_page_num, utteranceText: segment.text, useLlm: true })
        .then((reply) => patchSegment(segment.id, () => ({ quickExplainCard: reply, quick_explain: reply.quick_explain })))
        .catch((reason) => setError(errorText(reason)))
        .finally(() => patchSegment(segment.id, () => ({ explaining: false })));
    },
    [patchSegment],
  );

  const toggleFlag = useCallback((id: string) => patchSegment(id, (s) => ({ flagged_blindspot: !s.flagged_blindspot })), [patchSegment]);

  const wrapUp = useCallback(async () => {
    const project = latest.current.caseId;
    if (!project || latest.current.segments.length === 0) return;
    await pause();
    setWrappingUp(true);
    setError(null);
    try {
      const reply = await client.finalizeLiveCompanionSession({
        caseId: project,
        segments: latest.current.segments,
        saveToReadingNotes: true,
        autoCreateFlashcards: true,
      });
      setDigest(reply);
      setCheckedItems({});
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setWrappingUp(false);
    }
  }, [pause]);

  // Native utterances and errors, while the panel is open on a project.
  useEffect(() => {
    if (!open || !caseId) return;
    let closed = false;
    const offs: Promise<() => void>[] = [
      client.onLiveNativeUtterance((payload) => {
        if (closed || !eventForProject(payload, latest.current.caseId)) return;
        if (payload.audio_status) setAudioStatus(payload.audio_status as LiveAudioStatus);
        const text = typeof payload.text === 'string' ? payload.text.trim() : '';
        if (text.length > 0) addSegment(text, payload.primary_anchor, true);
      }),
      client.onLiveNativeError((payload) => {
        if (closed || !eventForProject(payload, latest.current.caseId)) return;
        nativeErrors.current += 1;
        if (payload.audio_status) setAudioStatus(payload.audio_status as LiveAudioStatus);
        setListening(false);
        const message = typeof payload.message === 'string' && payload.message.length > 0 ? payload.message : null;
        const kind = typeof payload.error_kind === 'string' ? payload.error_kind : '';
        const fields: Record<string, string> = {};
        if (typeof payload.error_fields === 'object' && payload.error_fields !== null) for (const [key, value] of Object.entries(payload.error_fields)) if (typeof value === 'string') fields[key] = value;
        setError(
          speechErrorText(kind, fields, message ?? '', tr) ??
          message ??
            tr(
              '请在系统设置中开启麦克风与语音识别权限后重试。',
              'Please allow microphone access in the system sound settings and try again.',
              'システムのサウンド設定でマイクへのアクセスを許可してから再試行してください。',
            ),
        );
      }),
    ];
    return () => {
      closed = true;
      offs.forEach((off) => off.then((unlisten) => unlisten()).catch(() => {}));
    };
  }, [open, caseId, autoSync, lang, addSegment, tr]);

  return {
    listening,
    mode,
    setMode,
    endpointUrl,
    setEndpointUrl,
    apiKey,
    setApiKey,
    model,
    setModel,
    settingsOpen,
    setSettingsOpen,
    autoSync,
    setAutoSync,
    audioStatus,
    anchor,
    explanation,
    explainingCurrent,
    segments,
    noteInput,
    setNoteInput,
    wrappingUp,
    digest,
    checkedItems,
    setCheckedItems,
    error,
    focus,
    start,
    pause,
    sendNote,
    explainAnchor,
    explainSegment,
    toggleFlag,
    wrapUp,
  };
}

export type LiveCompanion = ReturnType<typeof useLiveCompanion>;

/** Why the microphone did not open, in the user's words; the browser's own text follows as a detail line. */
export function microphoneErrorText(reason: unknown, tr: Tr): string {
  const name = reason instanceof Error || (typeof reason === 'object' && reason !== null && 'name' in reason) ? String((reason as { name?: unknown }).name ?? '') : '';
  let words: string;
  if (name === 'NotFoundError' || name === 'OverconstrainedError') {
    words = tr('无法打开麦克风：没有找到可用的麦克风。请接上麦克风，或在系统设置中启用它后重试。', 'Cannot open the microphone: no microphone was found. Connect one, or enable it in the system settings, then try again.', 'マイクを開けません：使用できるマイクが見つかりません。マイクを接続するか、システム設定で有効にしてから再試行してください。');
  } else if (name === 'NotAllowedError' || name === 'SecurityError') {
    words = tr('无法打开麦克风：没有获得使用麦克风的许可。请在浏览器或系统设置中允许本程序使用麦克风。', 'Cannot open the microphone: permission to use it was not given. Allow this program to use the microphone in the browser or system settings.', 'マイクを開けません：マイクの使用が許可されていません。ブラウザーまたはシステム設定でこのプログラムにマイクの使用を許可してください。');
  } else if (name === 'NotReadableError' || name === 'AbortError') {
    words = tr('无法打开麦克风：麦克风正被其他程序占用或无法读取。请关闭占用它的程序后重试。', 'Cannot open the microphone: it is in use by another program or cannot be read. Close the other program and try again.', 'マイクを開けません：他のプログラムが使用中か、読み取れません。そのプログラムを閉じてから再試行してください。');
  } else {
    words = tr('无法打开麦克风。请检查麦克风连接与权限后重试。', 'Cannot open the microphone. Check its connection and permission, then try again.', 'マイクを開けません。接続と権限を確認してから再試行してください。');
  }
  const detail = errorText(reason).trim();
  return detail ? `${words}\n${tr('详情：', 'Details: ', '詳細：')}${detail}` : words;
}
