// The companion panel's logic without React: cutting microphone blocks into in-memory PCM frames,
// their PCM16/Base64 form, and the segments made from matched utterances.

import { currentLang, type Lang, type Tr } from '../../core/lang';
import { failureMessage } from '../../core/coreError';
import type { LiveActionItemCode, LiveQuickExplain } from '../../core/generated/types';

export type LiveMode = 'macos_native' | 'pcm_endpoint';

export const DEFAULT_ENDPOINT_URL = 'http://127.0.0.1:8080/inference';
export const DEFAULT_ASR_MODEL = 'whisper-1';
/** Root-mean-square level from which a block counts as speech. */
export const SPEECH_LEVEL = 0.006;
export const FRAME_SECONDS = 4.5;
export const BLOCK_SAMPLES = 4096;
export const CAPTURE_RATE = 16000;
const BASE64_SLICE = 32768;

/** The native recognizer is the first choice only where the web view says it runs on a Mac. */
export function initialMode(platform: string | undefined, userAgent: string | undefined): LiveMode {
  const name = platform && platform.length > 0 ? platform : (userAgent ?? '');
  return name.toLowerCase().includes('mac') ? 'macos_native' : 'pcm_endpoint';
}

export function rmsLevel(block: Float32Array): number {
  if (block.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < block.length; i++) sum += block[i] * block[i];
  return Math.sqrt(sum / block.length);
}

/**
 * Kept microphone blocks: silence is dropped until speech starts, then everything is kept until a
 * frame is cut. Every copy is overwritten with zeros once it is joined or dropped.
 */
export class FrameAccumulator {
  private blocks: Float32Array[] = [];
  private samples = 0;

  get sampleCount(): number {
    return this.samples;
  }

  get blockCount(): number {
    return this.blocks.length;
  }

  /** Keeps a copy of the block when it is speech or when a frame is already being gathered. */
  push(block: Float32Array): boolean {
    if (this.samples === 0 && rmsLevel(block) < SPEECH_LEVEL) return false;
    this.blocks.push(new Float32Array(block));
    this.samples += block.length;
    return true;
  }

  /** A frame is due once the kept audio reaches 4.5 seconds and no request is in flight. */
  frameDue(sampleRate: number, inFlight: boolean): boolean {
    return !inFlight && this.samples > 0 && this.samples >= sampleRate * FRAME_SECONDS;
  }

  /** Joins the kept blocks into one array, zeroing each block once copied, and empties the list. */
  take(): Float32Array {
    const joined = new Float32Array(this.samples);
    let at = 0;
    for (const block of this.blocks) {
      joined.set(block, at);
      at += block.length;
      block.fill(0);
    }
    this.blocks = [];
    this.samples = 0;
    return joined;
  }

  /** Zeroes and drops everything kept. */
  clear(): void {
    for (const block of this.blocks) block.fill(0);
    this.blocks = [];
    this.samples = 0;
  }
}

/** Standard Base64 of bytes, the binary text built in slices so no single call handles it all. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, Math.min(at + BASE64_SLICE, bytes.length)));
  }
  return btoa(binary);
}

/**
 * Little-endian PCM16 in Base64 of float samples (clamped to -1..1; negative values times 32768,
 * others times 32767, fraction dropped). The 16-bit array and the samples are zeroed afterwards.
 */
export function pcm16Base64(samples: Float32Array): string {
  const pcm = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    pcm[i] = Math.trunc(s < 0 ? s * 32768 : s * 32767);
  }
  const bytes = new Uint8Array(pcm.buffer);
  // Int16Array uses the platform's byte order; every platform the interface runs on is little-endian,
  // but a big-endian one gets its bytes swapped here.
  if (new Uint8Array(new Uint16Array([1]).buffer)[0] !== 1) {
    for (let i = 0; i < bytes.length; i += 2) [bytes[i], bytes[i + 1]] = [bytes[i + 1], bytes[i]];
  }
  const text = bytesToBase64(bytes);
  pcm.fill(0);
  samples.fill(0);
  return text;
}

export interface LiveAnchor {
  doc_id: string;
  doc_title: string;
  seq_page_num: number;
  printed_page_label: string | null;
  display_badge: string;
  /** The passage shown: the block of the page holding most of the utterance's words. */
  block_id?: string;
  snippet?: string;
  snippet_ranges?: { start: number; end: number }[];
  match_texts?: string[];
  matched_terms?: string[];
  bbox?: unknown;
  [key: string]: unknown;
}

/** The passage a match names, as the reader is to mark it; null for an anchor without one. */
export function passageOf(target: Record<string, unknown>): { blockId: string; texts: string[]; term: string; bbox: unknown } | null {
  const blockId = target.block_id;
  if (typeof blockId !== 'string' || blockId === '') return null;
  const texts = Array.isArray(target.match_texts) ? target.match_texts.filter((t): t is string => typeof t === 'string') : [];
  const terms = Array.isArray(target.matched_terms) ? target.matched_terms.filter((t): t is string => typeof t === 'string') : [];
  return { blockId, texts, term: (terms.length > 0 ? terms : texts).join(' '), bbox: target.bbox ?? null };
}

export interface LiveSegment {
  id: string;
  ts_label: string;
  text: string;
  doc_id: string | null;
  doc_title: string | null;
  seq_page_num: number | null;
  printed_page_label: string | null;
  display_badge: string | null;
  anchor: LiveAnchor | null;
  flagged_blindspot: boolean;
  explaining?: boolean;
  quickExplainCard?: LiveQuickExplain;
  quick_explain?: string;
}

export type { LiveAudioStatus, LiveDigest } from '../../core/generated/types';

/** An action item in the interface's language; null for a code this interface does not know. */
export function actionItemText(item: LiveActionItemCode, tr: Tr): string | null {
  const n = item.count ?? 0;
  switch (item.code) {
    case 'rederive_flagged': {
      const first = item.first ?? '';
      return n > 1
        ? tr(`课后 24 小时内重新推导课堂疑难点「${first}」等 ${n} 处，写出自己的解释`, `Within 24 hours, re-derive the difficult points "${first}" and ${n - 1} more, and write your own explanation`, `24 時間以内に難所「${first}」など ${n} 件を導き直し、自分の説明を書く`)
        : tr(`课后 24 小时内重新推导课堂疑难点「${first}」，写出自己的解释`, `Within 24 hours, re-derive the difficult point "${first}" and write your own explanation`, `24 時間以内に難所「${first}」を導き直し、自分の説明を書く`);
    }
    case 'retell_core_page': {
      const page = item.page ?? '';
      return tr(`复述本次讲授的核心页 ${page}，用自己的话写三句总结`, `Retell the key page ${page} and sum it up in three sentences of your own`, `今回の中心ページ ${page} を言い直し、自分の言葉で 3 文にまとめる`);
    }
    case 'tidy_notes':
      return tr('整理本次课堂速记，补全老师口头提到但未匹配到教材的概念', 'Tidy up your session notes and fill in concepts mentioned aloud that matched no textbook page', '今回のメモを整理し、教材に結び付かなかった口頭の概念を補う');
    case 'read_pages': {
      const pages = item.pages ?? [];
      return tr(`精读教材原页 ${pages.join('、')}，在精读笔记中补充批注`, `Close-read the textbook pages ${pages.join(', ')} and annotate them in your reading notes`, `教材ページ ${pages.join('、')} を精読し、精読ノートに注釈を加える`);
    }
    case 'find_chapter':
      return tr('为本次内容找到对应的教材章节并导入课题，便于下次自动定位页码', 'Find the textbook chapter for this session and import it, so pages can be matched next time', '今回の内容に対応する教材の章を見つけて取り込み、次回ページを自動で特定できるようにする');
    case 'review_cards': {
      const deck = item.deck ?? '';
      return tr(`用「${deck}」复习新建的 ${n} 张闪卡（15 分钟后首轮自测）`, `Review the ${n} new flashcard(s) in "${deck}" (first self-test in 15 minutes)`, `「${deck}」で新しいフラッシュカード ${n} 枚を復習する（15 分後に最初の自己テスト）`);
    }
    case 'do_todo': {
      const todo = item.todo ?? '';
      return tr(`落实课堂提到的待办：${todo}`, `Follow up on the to-do mentioned in class: ${todo}`, `講義で出た ToDo に取り組む：${todo}`);
    }
    case 'teach_back':
      return tr('把最难的一页讲给同学听一遍（费曼复述）', 'Explain the hardest page to a classmate (Feynman teach-back)', 'いちばん難しいページを友人に説明する（ファインマン式）');
    default:
      return null;
  }
}

/** The digest's action items in the interface's language, where the codes allow it. */
export function actionItemTexts(digest: { action_items?: unknown; action_item_codes?: unknown }, tr: Tr): string[] {
  const items = Array.isArray(digest.action_items) ? digest.action_items.filter((x): x is string => typeof x === 'string') : [];
  const codes = Array.isArray(digest.action_item_codes) ? (digest.action_item_codes as LiveActionItemCode[]) : [];
  if (codes.length !== items.length) return items;
  return items.map((text, i) => (codes[i] && typeof codes[i].code === 'string' ? actionItemText(codes[i], tr) : null) ?? text);
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time of day as HH:MM:SS. */
export function timeLabel(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** "lseg_" + milliseconds, and for typed notes and native utterances "_" + four base-36 characters. */
export function segmentId(nowMs: number, withSuffix: boolean, random: () => number = Math.random): string {
  if (!withSuffix) return `lseg_${nowMs}`;
  let suffix = '';
  for (let i = 0; i < 4; i++) suffix += Math.floor(random() * 36).toString(36);
  return `lseg_${nowMs}_${suffix}`;
}

/** A usable anchor out of a reply's `primary_anchor` (anything else counts as none). */
export function toAnchor(value: unknown): LiveAnchor | null {
  if (!value || typeof value !== 'object') return null;
  const a = value as Record<string, unknown>;
  if (typeof a.doc_id !== 'string' || typeof a.seq_page_num !== 'number') return null;
  return a as LiveAnchor;
}

export function makeSegment(text: string, anchor: LiveAnchor | null, now: Date, withSuffix: boolean, random?: () => number): LiveSegment {
  return {
    id: segmentId(now.getTime(), withSuffix, random),
    ts_label: timeLabel(now),
    text,
    doc_id: anchor?.doc_id ?? null,
    doc_title: anchor?.doc_title ?? null,
    seq_page_num: anchor?.seq_page_num ?? null,
    printed_page_label: anchor?.printed_page_label ?? null,
    display_badge: anchor?.display_badge ?? null,
    anchor,
    flagged_blindspot: false,
  };
}

/** The text a transcription answer carries: `text`, else `utterance`, trimmed. */
export function answerText(reply: { text?: unknown; utterance?: unknown } | null | undefined): string {
  if (!reply) return '';
  const text = typeof reply.text === 'string' && reply.text.length > 0 ? reply.text : reply.utterance;
  return typeof text === 'string' ? text.trim() : '';
}

/** Whether a native event belongs to the active project (payloads without a project do). */
export function eventForProject(payload: { case_id?: unknown } | null | undefined, caseId: string | null): boolean {
  if (!caseId) return false;
  const named = payload?.case_id;
  return named === undefined || named === null || named === '' || named === caseId;
}

/** The explanation on the anchor card shows only while it is for the current anchor's page. */
export function explanationForAnchor(explanation: LiveQuickExplain | null, anchor: LiveAnchor | null): LiveQuickExplain | null {
  if (!explanation || !anchor) return null;
  return explanation.doc_id === anchor.doc_id && explanation.seq_page_num === anchor.seq_page_num ? explanation : null;
}

/** A trajectory entry's button: the title in 《 》 and the page badge (once, when the badge already names it). */
export function trajectoryLabel(entry: { doc_title: string; page_badge: string }): string {
  const title = `《${entry.doc_title}》`;
  const badge = String(entry.page_badge ?? '').trim();
  return badge.startsWith(title) ? badge : `${title} ${badge}`.trim();
}

/** A failure in the user's words; a speech service the project's level does not admit is a shared
 *  kind (its level's code on the detail line). */
export function errorText(reason: unknown, lang: Lang = currentLang()): string {
  return failureMessage(reason, lang);
}
