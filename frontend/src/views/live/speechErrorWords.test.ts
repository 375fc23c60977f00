import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { SHARED_KIND_NAMES } from '../../core/coreError';
import { makeTr } from '../../core/lang';
import { LIVE_WORDS } from './liveWords';
import { SPEECH_ERROR_KINDS, speechErrorText } from './speechErrorWords';

type Sample = { kind: string; fields: Record<string, string>; zh: string };
// The refusals of a speech service's address (its level, its scheme, a key over plain http) are
// shared kinds (core/coreError.ts).
const table = (
  JSON.parse(readFileSync(path.resolve(import.meta.dirname, '../../../../tests/data/error_kinds.json'), 'utf8')).kinds as Sample[]
).filter((k) => k.kind.startsWith('live_audio.') && !SHARED_KIND_NAMES.includes(k.kind));

describe('the speech engine\'s errors, worded by their kind', () => {
  it('word every kind of the shared table: the core\'s text in Chinese, English and Japanese words with the code on a details line', () => {
    expect(table.map((k) => k.kind).sort()).toEqual([...SPEECH_ERROR_KINDS].sort());
    for (const k of table) {
      expect(speechErrorText(k.kind, k.fields, k.zh, makeTr('zh')), k.kind).toBe(k.zh);
      for (const [lang, label] of [['en', 'Details: '], ['ja', '詳細：']] as const) {
        const lines = (speechErrorText(k.kind, k.fields, k.zh, makeTr(lang)) ?? '').split('\n');
        expect(lines[0], `${k.kind} ${lang}`).not.toMatch(/请|麦克风|语音识别提示/);
        if (lang === 'en') expect(lines[0], k.kind).toMatch(/^[\x20-\x7e“”’→-]+$/);
        else expect(lines[0], k.kind).toMatch(/[\u3040-\u30ff]/);
        expect(lines.slice(1), `${k.kind} ${lang}`).toEqual(k.fields.code ? [`${label}${k.fields.code}`] : []);
      }
    }
  });

  it.each(['live_audio.on_device_speech_unavailable', 'live_audio.recognizer_unavailable'])(
    'names the mode to switch to by its label in every language, never by an engine: %s',
    (kind) => {
      const k = table.find((entry) => entry.kind === kind);
      expect(k, kind).toBeDefined();
      (['zh', 'en', 'ja'] as const).forEach((lang, i) => {
        const words = speechErrorText(kind, k?.fields ?? {}, k?.zh ?? '', makeTr(lang)) ?? '';
        expect(words, lang).toContain(LIVE_WORDS.pcmMode[i]);
        expect(words, lang).not.toMatch(/Whisper|内存流|ストリーム/);
      });
    },
  );

  it('says a missing microphone in English, never the core\'s Chinese', () => {
    expect(speechErrorText('live_audio.no_input_device', {}, '未检测到可用的麦克风输入设备，请检查系统声音输入设置。', makeTr('en'))).toBe(
      'No microphone input was found. Check the sound input in the system settings.',
    );
    expect(speechErrorText('live_audio.something_else', {}, 'x', makeTr('en'))).toBeNull();
  });
});
