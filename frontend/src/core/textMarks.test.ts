import { describe, expect, it } from 'vitest';
import { markedRuns, placeStoredTexts, unitRanges } from './textMarks';

const show = (runs: { text: string; highlight: boolean }[]) => runs.map((r) => (r.highlight ? `[${r.text}]` : r.text)).join('');

describe('the core stretches in a JavaScript string', () => {
  it.each([
    ['Apache License Version 2.0, January 2004', [{ start: 15, end: 35 }], 'Apache License [Version 2.0, January] 2004'],
    // Characters beyond the basic plane are one character to the core and two units here.
    ['𝑓 of x', [{ start: 2, end: 4 }], '𝑓 [of] x'],
    ['借款合同约定违约金', [{ start: 0, end: 2 }, { start: 6, end: 9 }], '[借款]合同约定[违约金]'],
    // Stretches past the end are cut, empty ones dropped.
    ['short', [{ start: 3, end: 99 }, { start: 2, end: 2 }], 'sho[rt]'],
  ])('%s', (text, ranges, want) => {
    expect(show(markedRuns(text, ranges))).toBe(want);
  });

  it('gives UTF-16 offsets', () => {
    expect(unitRanges('𝑓𝑓 ab', [{ start: 1, end: 4 }])).toEqual([[2, 6]]);
    expect(unitRanges('x', null)).toEqual([]);
  });

  it('places stored texts with any white space between their words, longest first', () => {
    expect(placeStoredTexts('Version\n  2.0 and Version', ['Version 2.0', 'Version'])).toEqual([
      [0, 13],
      [18, 25],
    ]);
    expect(placeStoredTexts('x', ['  '])).toEqual([]);
  });
});
