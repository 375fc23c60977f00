import { describe, expect, it } from 'vitest';
import { base64ToBytes, columnLetters, isNumericCell, LruCache, parseSheetRange, textLines } from './nativeOriginal';

describe('LruCache', () => {
  it('drops the least recently used entry of a full cache', () => {
    const cache = new LruCache<number>(8);
    for (let i = 1; i <= 8; i += 1) cache.set(`d${i}`, i);
    cache.get('d1'); // d1 is now the newest; d2 the oldest
    cache.set('d9', 9);
    expect(cache.has('d2')).toBe(false);
    expect(cache.has('d1')).toBe(true);
    expect(cache.size).toBe(8);
  });

  it('reads a ninth document again after the first fell out', () => {
    const cache = new LruCache<number>(8);
    for (let i = 1; i <= 9; i += 1) cache.set(`d${i}`, i);
    expect(cache.get('d1')).toBeUndefined();
  });
});

describe('columnLetters', () => {
  it.each([
    [0, 'A'],
    [1, 'B'],
    [25, 'Z'],
    [26, 'AA'],
    [701, 'ZZ'],
    [702, 'AAA'],
  ])('%i → %s', (index, want) => {
    expect(columnLetters(index)).toBe(want);
  });
});

describe('parseSheetRange', () => {
  it.each([
    ['Scores 第 2–40 行', { sheetHint: 'Scores', firstOffset: 1, lastOffset: 39 }],
    ['第1-1行', { sheetHint: '', firstOffset: 0, lastOffset: 0 }],
    ['数据表第 0 ~ 5 行', { sheetHint: '数据表', firstOffset: 0, lastOffset: 4 }],
    ['P3', null],
    [null, null],
  ])('%j', (label, want) => {
    expect(parseSheetRange(label)).toEqual(want);
  });
});

describe('isNumericCell', () => {
  it.each([
    ['91', true],
    ['-1,234.50', true],
    ['¥12', true],
    ['45%', true],
    ['+$3', true],
    ['12a', false],
    ['', false],
    ['123456789012345678901', false],
  ])('%j → %s', (text, want) => {
    expect(isNumericCell(text)).toBe(want);
  });
});

describe('base64ToBytes', () => {
  it('decodes standard padded Base64', () => {
    expect(Array.from(base64ToBytes('UEsDBA=='))).toEqual([0x50, 0x4b, 0x03, 0x04]);
  });
});

describe('textLines', () => {
  // As many rows as the header's line count: five lines ending in a line feed are five rows.
  it.each([
    ['a\nb\nc\nd\ne\n', ['a', 'b', 'c', 'd', 'e']],
    ['a\nb', ['a', 'b']],
    ['a\r\nb\r\n', ['a', 'b']],
    ['a\n\n', ['a', '']],
    ['\n', ['']],
    ['', []],
  ])('%j', (text, want) => {
    expect(textLines(text)).toEqual(want);
  });
});
