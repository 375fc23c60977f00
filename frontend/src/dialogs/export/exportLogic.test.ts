import { describe, expect, it } from 'vitest';
import { backupFileName, bundleFileName, bundleFolderPath, formatFor, reportFileName } from './exportLogic';

describe('export dialog names', () => {
  it('the combined report has no CSV', () => {
    expect(formatFor('dossier', 'csv')).toBe('docx');
    expect(formatFor('dossier', 'md')).toBe('md');
    expect(formatFor('timeline', 'csv')).toBe('csv');
  });

  it('names files from the cleaned project name, the title and the UTC date', () => {
    expect(reportFileName('A/B: 课题', '扫描瑕疵（复核）(v2)', '20261217', 'csv')).toBe('A_B_ 课题_扫描瑕疵_复核__v2__20261217.csv');
    expect(bundleFileName('x'.repeat(40), '20261217', 'single_md')).toBe(`${'x'.repeat(32)}_全课题脱敏文献集_20261217.md`);
    expect(bundleFileName('p', '20261217', 'single_docx')).toBe('p_全课题脱敏文献集_20261217.docx');
    expect(bundleFolderPath('/out///', 'p|q', '20261217')).toBe('/out/p_q_全课题脱敏文献集_20261217');
    expect(backupFileName('y'.repeat(30), '20261217')).toBe(`${'y'.repeat(24)}_脱敏还原对照表_20261217.json`);
  });
});
