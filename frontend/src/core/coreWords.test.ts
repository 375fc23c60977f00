import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { CoreError } from './coreError';
import { failureMessage, wordedFailure, WORDED_KINDS } from './coreWords';

type Sample = { kind: string; fields: Record<string, string>; zh: string };
const table = (
  JSON.parse(readFileSync(new URL('../../../tests/data/error_kinds.json', import.meta.url), 'utf8')).kinds as Sample[]
).filter((k) => WORDED_KINDS.includes(k.kind));

// The fields a worded text names as they came: places and names the user chose.
const SHOWN = ['path', 'folder', 'name'];

describe('the failures any view can meet', () => {
  it('word every kind of the shared table that they own, in English and Japanese from its fields', () => {
    expect(table.map((k) => k.kind).sort()).toEqual([...WORDED_KINDS].sort());
    const han = /[\u4e00-\u9fff]/;
    const kana = /[\u3040-\u30ff]/;
    for (const k of table) {
      const failure = new CoreError(k.zh, k.kind, k.fields);
      expect(wordedFailure(failure, 'zh'), k.kind).toBe(k.zh);
      for (const lang of ['en', 'ja'] as const) {
        const worded = wordedFailure(failure, lang) ?? '';
        let rest = worded;
        for (const key of SHOWN) {
          const value = k.fields[key];
          if (value === undefined) continue;
          expect(worded, `${k.kind} ${lang}`).toContain(value);
          rest = rest.replace(value, '');
        }
        if (lang === 'en') expect(han.test(rest), `${k.kind}: ${worded}`).toBe(false);
        else expect(kana.test(rest), `${k.kind}: ${worded}`).toBe(true);
      }
    }
  });

  it('say what stands where a file was asked for, and why a file there is kept', () => {
    const at = (target: string) => new CoreError('x', 'output.not_a_file', { path: '/d/p', target });
    expect(wordedFailure(at('fifo'), 'en')).toBe('Not saved: the chosen place is a pipe (FIFO), not a regular file: /d/p');
    expect(wordedFailure(at('device'), 'ja')).toContain('デバイス');
    expect(wordedFailure(at('broken_link'), 'en')).toContain('a link to nothing');
    const kept = (reason: string) => new CoreError('x', 'output.protected_file', { path: '/d/f', reason });
    expect(wordedFailure(kept('read_only'), 'en')).toBe('Not replaced: it is read-only: /d/f');
    expect(wordedFailure(kept('other_owner'), 'ja')).toContain('別のユーザー');
    const crop = new CoreError('x', 'ai.crop_invalid', { rect: '0.5,0.5,0.5,0.6', reason: 'empty' });
    expect(wordedFailure(crop, 'en')).toContain('empty');
  });

  it('leave other failures to the caller, and give their text as it came', () => {
    expect(wordedFailure(new CoreError('词', 'updater.busy'), 'en')).toBeNull();
    expect(wordedFailure('文件不存在: /x', 'en')).toBeNull();
    expect(failureMessage('文件不存在: /x', 'en')).toBe('文件不存在: /x');
    expect(failureMessage(new Error('boom'), 'ja')).toBe('boom');
    expect(failureMessage(new CoreError('分组不存在: A', 'case_groups.not_found', { name: 'A' }), 'en')).toBe(
      'There is no group named "A"',
    );
  });
});
