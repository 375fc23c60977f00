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
    expect(backupFileName('y'.repeat(30), '20261217')).toBe(`${'y'.repeat(24)}_脱敏还原对照表_20261217.json`);
  });

  it('proposes bundle names without the project name, which may be a participant\'s', () => {
    expect(bundleFileName('20261217', 'single_md')).toBe('全课题脱敏文献集_20261217.md');
    expect(bundleFileName('20261217', 'single_docx')).toBe('全课题脱敏文献集_20261217.docx');
    expect(bundleFolderPath('/out///', '20261217')).toBe('/out/全课题脱敏文献集_20261217');
    expect(bundleFolderPath('/', '20261217')).toBe('/全课题脱敏文献集_20261217');
  });
});
