import { describe, expect, it } from 'vitest';
import { makeTr } from '../../core/lang';
import { microphoneErrorText } from './useLiveCompanion';

function domError(name: string, message: string): Error {
  const e = new Error(message);
  e.name = name;
  return e;
}

describe('microphoneErrorText', () => {
  it.each([
    ['NotFoundError', 'Requested device not found', 'ja', 'マイクを開けません：使用できるマイクが見つかりません'],
    ['NotFoundError', 'Requested device not found', 'en', 'no microphone was found'],
    ['NotAllowedError', 'Permission denied', 'zh', '没有获得使用麦克风的许可'],
    ['NotReadableError', 'Could not start audio source', 'en', 'in use by another program'],
    ['TypeError', 'something else', 'zh', '无法打开麦克风。请检查麦克风连接与权限后重试。'],
  ] as const)('%s (%s) in %s', (name, message, lang, words) => {
    const text = microphoneErrorText(domError(name, message), makeTr(lang));
    const [head, detail] = text.split('\n');
    expect(head).toContain(words);
    expect(head).not.toContain(message);
    expect(detail).toContain(message);
  });
});
