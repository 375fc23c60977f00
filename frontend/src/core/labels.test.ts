import { describe, expect, it } from 'vitest';
import { joinValue, labelText, withValue } from './labels';

describe('labels around a missing value', () => {
  it('turns every empty value into no text', () => {
    const cases: [unknown, string][] = [
      [null, ''],
      [undefined, ''],
      [Number.NaN, ''],
      [Number.POSITIVE_INFINITY, ''],
      ['', ''],
      ['   ', ''],
      [0, '0'],
      [12, '12'],
      ['chapter 1', 'chapter 1'],
      [false, 'false'],
      [{}, ''],
      [[], ''],
    ];
    for (const [value, want] of cases) expect(labelText(value), String(value)).toBe(want);
  });

  it('drops the brackets and separators of an empty value', () => {
    const cases: { got: string; want: string }[] = [
      { got: withValue('待归位', ''), want: '待归位' },
      { got: withValue('待归位', undefined), want: '待归位' },
      { got: withValue('待归位', 'inbox'), want: '待归位 (inbox)' },
      { got: withValue('Plan', Number.NaN), want: 'Plan' },
      { got: withValue('计划', 'qwen', '（', '）'), want: '计划（qwen）' },
      { got: withValue('计划', null, '（', '）'), want: '计划' },
      { got: joinValue('目录锁定', ''), want: '目录锁定' },
      { got: joinValue('目录锁定', 'ch1'), want: '目录锁定: ch1' },
      { got: joinValue('v', null, ''), want: 'v' },
    ];
    for (const c of cases) {
      expect(c.got).toBe(c.want);
      expect(c.got).not.toMatch(/\(\)|（）|undefined|null|NaN/);
    }
  });
});
