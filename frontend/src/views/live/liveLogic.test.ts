import { asCoreFailure } from '../../core/coreError';
import { describe, expect, it } from 'vitest';
import {
  errorText,
  actionItemTexts,
  answerText,
  bytesToBase64,
  eventForProject,
  explanationForAnchor,
  FrameAccumulator,
  initialMode,
  makeSegment,
  pcm16Base64,
  segmentId,
  timeLabel,
  trajectoryLabel,
  type LiveAnchor,
} from './liveLogic';

const block = (level: number, n = 4096) => new Float32Array(n).fill(level);
const anchor: LiveAnchor = { doc_id: 'doc_1', doc_title: 'Attention', seq_page_num: 2, printed_page_label: '2', display_badge: '《Attention》 p.2' };

describe('initialMode', () => {
  it.each([
    ['MacIntel', '', 'macos_native'],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos_native'],
    ['Linux x86_64', 'Mozilla/5.0 (Macintosh)', 'pcm_endpoint'],
    ['Linux x86_64', '', 'pcm_endpoint'],
    [undefined, undefined, 'pcm_endpoint'],
  ])('platform %j, agent %j -> %s', (platform, agent, mode) => {
    expect(initialMode(platform, agent)).toBe(mode);
  });
});

describe('FrameAccumulator', () => {
  it('drops silence before speech, then keeps everything until the frame is cut at 18 blocks', () => {
    const frames = new FrameAccumulator();
    expect(frames.push(block(0.001))).toBe(false);
    expect(frames.sampleCount).toBe(0);
    expect(frames.push(block(0.006))).toBe(true);
    // Once speech started, silent blocks are kept too.
    for (let i = 0; i < 16; i++) expect(frames.push(block(0))).toBe(true);
    expect(frames.blockCount).toBe(17);
    expect(frames.frameDue(16000, false)).toBe(false);
    frames.push(block(0));
    expect(frames.frameDue(16000, false)).toBe(true);
    expect(frames.frameDue(16000, true)).toBe(false);

    const joined = frames.take();
    expect(joined.length).toBe(18 * 4096);
    expect(joined[0]).toBeCloseTo(0.006);
    expect(frames.sampleCount).toBe(0);
    // After a cut, silence is dropped again until the level is reached anew.
    expect(frames.push(block(0.002))).toBe(false);
  });

  it('keeps copies and zeroes them when joined or cleared', () => {
    const frames = new FrameAccumulator();
    const source = block(0.5, 4);
    frames.push(source);
    source.fill(0.25);
    const kept = (frames as unknown as { blocks: Float32Array[] }).blocks[0];
    expect(Array.from(kept)).toEqual([0.5, 0.5, 0.5, 0.5]);
    expect(Array.from(frames.take())).toEqual([0.5, 0.5, 0.5, 0.5]);
    expect(Array.from(kept)).toEqual([0, 0, 0, 0]);

    frames.push(block(0.5, 4));
    const second = (frames as unknown as { blocks: Float32Array[] }).blocks[0];
    frames.clear();
    expect(Array.from(second)).toEqual([0, 0, 0, 0]);
    expect(frames.sampleCount).toBe(0);
  });
});

describe('pcm16Base64', () => {
  it('clamps, scales negative by 32768 and others by 32767, drops the fraction, little-endian, and zeroes the samples', () => {
    const samples = new Float32Array([-1, 1, 0.5, -0.5, 2, -2, 0]);
    const text = pcm16Base64(samples);
    const bytes = Buffer.from(text, 'base64');
    const values = Array.from({ length: bytes.length / 2 }, (_, i) => bytes.readInt16LE(i * 2));
    expect(values).toEqual([-32768, 32767, 16383, -16384, 32767, -32768, 0]);
    expect(Array.from(samples).every((v) => v === 0)).toBe(true);
  });

  it('encodes frames larger than one slice exactly like standard Base64', () => {
    const bytes = new Uint8Array(100_003);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xff;
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(bytesToBase64(new Uint8Array(0))).toBe('');
  });
});

describe('segments', () => {
  it('names segments by time, with a random suffix for typed notes and native utterances', () => {
    expect(segmentId(1700000000123, false)).toBe('lseg_1700000000123');
    expect(segmentId(1700000000123, true, () => 0.5)).toBe('lseg_1700000000123_iiii');
    expect(segmentId(5, true)).toMatch(/^lseg_5_[0-9a-z]{4}$/);
  });

  it('copies the anchor fields, or nulls without one', () => {
    const at = new Date(2026, 0, 2, 9, 5, 7);
    expect(timeLabel(at)).toBe('09:05:07');
    const s = makeSegment('scaled dot product', anchor, at, false);
    expect(s).toMatchObject({ ts_label: '09:05:07', text: 'scaled dot product', doc_id: 'doc_1', seq_page_num: 2, display_badge: '《Attention》 p.2', anchor, flagged_blindspot: false });
    expect(makeSegment('x', null, at, true)).toMatchObject({ doc_id: null, doc_title: null, seq_page_num: null, printed_page_label: null, display_badge: null, anchor: null });
  });

  it.each([
    [{ text: '  hi  ' }, 'hi'],
    [{ text: '', utterance: ' said ' }, 'said'],
    [{ text: '   ' }, ''],
    [{}, ''],
    [null, ''],
  ])('answer %j -> %j', (reply, text) => {
    expect(answerText(reply as Record<string, unknown> | null)).toBe(text);
  });

  it('takes native events for the active project only', () => {
    expect(eventForProject({ case_id: 'case_a' }, 'case_a')).toBe(true);
    expect(eventForProject({ case_id: 'case_b' }, 'case_a')).toBe(false);
    expect(eventForProject({}, 'case_a')).toBe(true);
    expect(eventForProject({ case_id: 'case_a' }, null)).toBe(false);
  });

  it('shows the anchor card explanation only for the anchor page', () => {
    const reply = { quick_explain: 'why', doc_id: 'doc_1', seq_page_num: 2, display_badge: '《A》 p.2', source: 'page' as const };
    expect(explanationForAnchor(reply, anchor)).toBe(reply);
    expect(explanationForAnchor(reply, { ...anchor, seq_page_num: 3 })).toBeNull();
    expect(explanationForAnchor(reply, null)).toBeNull();
  });
});

describe('trajectoryLabel', () => {
  it.each([
    [{ doc_title: 'Attention', page_badge: 'p.2' }, '《Attention》 p.2'],
    [{ doc_title: 'Attention', page_badge: '《Attention》 p.2' }, '《Attention》 p.2'],
    [{ doc_title: 'Attention', page_badge: '' }, '《Attention》'],
  ])('%j -> %s', (entry, label) => {
    expect(trajectoryLabel(entry)).toBe(label);
  });
});

describe('wrap-up action items', () => {
  const en = (_zh: string, e: string) => e;
  const zh = (z: string) => z;
  const digest = {
    action_items: ['课后 24 小时内重新推导课堂疑难点「奇异值」等 2 处，写出自己的解释', '精读教材原页 p.2、p.3，在精读笔记中补充批注', '未知'],
    action_item_codes: [
      { code: 'rederive_flagged', first: '奇异值', count: 2 },
      { code: 'read_pages', pages: ['p.2', 'p.3'] },
      { code: 'something_new' },
    ],
  };
  it('follow the interface language, and keep the sidecar text for a code they do not know', () => {
    expect(actionItemTexts(digest, en)).toEqual([
      'Within 24 hours, re-derive the difficult points "奇异值" and 1 more, and write your own explanation',
      'Close-read the textbook pages p.2, p.3 and annotate them in your reading notes',
      '未知',
    ]);
    expect(actionItemTexts(digest, zh).slice(0, 2)).toEqual(digest.action_items.slice(0, 2));
  });
  it('without codes (an older sidecar) are shown as sent', () => {
    expect(actionItemTexts({ action_items: ['a', 'b'] }, en)).toEqual(['a', 'b']);
    expect(actionItemTexts({ action_items: ['a'], action_item_codes: [] }, en)).toEqual(['a']);
  });
});

describe('a speech service the level does not admit', () => {
  const local = '当前课题的保密级别为「本地绝密」，实时伴学仅允许连接本机离线语音服务 (127.0.0.1 / localhost)，已拦截外网请求。\n详情：保密级别 local_only';
  const lab = '当前课题的保密级别为「实验室节点」，实时伴学仅允许连接本机或局域网语音服务。\n详情：保密级别 on_premise';
  // The refusal as the desktop bridge rejects: its kind and level beside the core's text.
  const refused = (text: string, level: string) => Object.assign(new Error(text), { kind: 'live_audio.level_refused', fields: { level } });
  const cases = [
    { core: local, level: 'local_only', lang: 'zh', first: local.split('\n')[0], detail: '详情：保密级别 local_only' },
    { core: local, level: 'local_only', lang: 'en', first: 'This project\'s level is "Local Only": the live companion may reach only a speech service on this computer (127.0.0.1 / localhost). The request to an outside address was blocked.', detail: 'Details: level local_only' },
    { core: local, level: 'local_only', lang: 'ja', first: 'この課題の機密レベルは「完全ローカル」のため、ライブ伴走はこの端末の音声サービス（127.0.0.1 / localhost）にのみ接続できます。外部への送信は遮断しました。', detail: '詳細：機密レベル local_only' },
    { core: lab, level: 'on_premise', lang: 'en', first: 'This project\'s level is "Campus / Lab LAN": the live companion may reach only a speech service on this computer or the local network.', detail: 'Details: level on_premise' },
    { core: lab, level: 'on_premise', lang: 'ja', first: 'この課題の機密レベルは「研究室内ノード」のため、ライブ伴走はこの端末または LAN 内の音声サービスにのみ接続できます。', detail: '詳細：機密レベル on_premise' },
  ] as const;
  for (const c of cases) {
    it(`${c.level} in ${c.lang}: the level in words, its code only on the detail line`, () => {
      const [first, detail, ...rest] = errorText(asCoreFailure(refused(c.core, c.level)), c.lang).split('\n');
      expect(first).toBe(c.first);
      expect(detail).toBe(c.detail);
      expect(rest).toEqual([]);
      expect(first).not.toMatch(/local_only|on_premise|LOCAL_ONLY|ON_PREMISE/);
    });
  }
  it('is read from the kind, never from the text', () => {
    expect(errorText(new Error(local), 'en')).toBe(local);
  });
  it('any other failure reads as it came', () => {
    expect(errorText(new Error('未找到中文语音模型'), 'en')).toBe('未找到中文语音模型');
    expect(errorText('详情：保密级别 secret', 'en')).toBe('详情：保密级别 secret');
  });
});
