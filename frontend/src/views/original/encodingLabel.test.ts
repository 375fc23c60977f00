import { describe, expect, it } from 'vitest';
import { encodingLabelText, encodingLabelTitle } from './encodingLabel';

const zh = (a: string) => a;
const en = (_a: string, b: string) => b;
const ja = (_a: string, _b: string, c: string) => c;

describe('encoding labels', () => {
  it('words the doubt of a doubtful choice in each language and leaves sure labels alone', () => {
    const cases: [string, string, string, string][] = [
      ['EUC-KR (存疑)', 'EUC-KR (存疑)', 'EUC-KR (uncertain)', 'EUC-KR (推定)'],
      ['GB18030 (存疑)', 'GB18030 (存疑)', 'GB18030 (uncertain)', 'GB18030 (推定)'],
      ['Big5', 'Big5', 'Big5', 'Big5'],
      ['Excel Workbook', 'Excel Workbook', 'Excel Workbook', 'Excel Workbook'],
    ];
    for (const [label, z, e, j] of cases) {
      expect([encodingLabelText(label, zh), encodingLabelText(label, en), encodingLabelText(label, ja)]).toEqual([z, e, j]);
    }
    expect(encodingLabelTitle('CP949', en)).toBeNull();
    expect(encodingLabelTitle('CP949 (存疑)', en)).toMatch(/another encoding/);
  });
});
