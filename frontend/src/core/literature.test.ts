import { describe, expect, it } from 'vitest';
import {
  fileExtension,
  fileIconKind,
  folderLabelsByDoc,
  formatFileSize,
  matchDocumentName,
  sectionClasses,
} from './literature';
import { nameMatchesOf, type NameMatches } from './nameMatches';

const labels = { folderLabel: '根目录', typeLabel: '期刊论文' };

/** A core answer: the words of the query, and for each text which of them it holds. */
function answer(words: number, found: Record<string, boolean[]>): NameMatches {
  const texts = Object.keys(found);
  return nameMatchesOf('q', texts, { words, texts: texts.map((t) => ({ found: found[t], ranges: [] })) });
}

describe('matchDocumentName, from the core answer for its texts', () => {
  it('takes a title that holds every word as a title match', () => {
    expect(matchDocumentName({ doc_title: 'Attention Models' }, answer(1, { 'Attention Models': [true] }), labels)).toEqual({
      matched: true,
      matchedInTitle: true,
      matchedInFileNameOnly: false,
    });
  });

  it('tells a file-name-only match from a folder or type match', () => {
    const doc = { doc_title: 'Survey', file_name: 'scan_0042.pdf', file_rel_path: 'sources/x/scan_0042.pdf' };
    const byFile = answer(1, { Survey: [false], 'scan_0042.pdf': [true], 'sources/x/scan_0042.pdf': [true], 根目录: [false], 期刊论文: [false] });
    expect(matchDocumentName(doc, byFile, labels)).toEqual({ matched: true, matchedInTitle: false, matchedInFileNameOnly: true });
    const byType = answer(1, { Survey: [false], 'scan_0042.pdf': [false], 'sources/x/scan_0042.pdf': [false], 根目录: [false], 期刊论文: [true] });
    expect(matchDocumentName(doc, byType, labels)).toEqual({ matched: true, matchedInTitle: false, matchedInFileNameOnly: false });
    // Every word must be held somewhere; one held by the title and one by nothing is no match.
    const missing = answer(2, { Survey: [true, false], 'scan_0042.pdf': [false, false] });
    expect(matchDocumentName(doc, missing, labels).matched).toBe(false);
    // The words may be held by different texts.
    const spread = answer(2, { Survey: [true, false], 期刊论文: [false, true] });
    expect(matchDocumentName(doc, spread, labels)).toEqual({ matched: true, matchedInTitle: false, matchedInFileNameOnly: false });
  });

  it('accepts everything for a query without words and before any answer', () => {
    expect(matchDocumentName({ doc_title: 'x' }, answer(0, {}), labels)).toEqual({ matched: true, matchedInTitle: false, matchedInFileNameOnly: false });
    expect(matchDocumentName({ doc_title: 'x' }, null, labels).matched).toBe(true);
  });
});

describe('folderLabelsByDoc', () => {
  it('drops the folders all documents share', () => {
    const map = folderLabelsByDoc(
      [
        { doc_id: 'a', file_rel_path: 'a/b/c.pdf' },
        { doc_id: 'b', file_rel_path: 'a\\b\\d\\e.pdf' },
        { doc_id: 'c', file_rel_path: 'top.pdf' },
      ],
      '根目录',
    );
    expect(Object.fromEntries(map)).toEqual({ a: '根目录', b: 'd', c: '根目录' });
  });

  it('keeps the last folder of a single document with folders', () => {
    expect(folderLabelsByDoc([{ doc_id: 'z', file_rel_path: '/x/y/z.pdf/' }], 'Root').get('z')).toBe('y');
    expect(folderLabelsByDoc([{ doc_id: 'z', file_rel_path: 'only/z.pdf' }], 'Root').get('z')).toBe('only');
  });
});

describe('file helpers', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048576, '1.0 MB'],
    [0, ''],
    [null, ''],
  ])('formatFileSize(%s) = %s', (bytes, want) => {
    expect(formatFileSize(bytes)).toBe(want);
  });

  it.each([
    [{ file_name: 'report.PDF' }, 'pdf'],
    [{ file_name: '.bashrc' }, ''],
    [{ file_name: 'ends.' }, ''],
    [{ file_name: '  ', file_rel_path: 'x/y.Docx' }, 'docx'],
    [{ doc_title: 'no extension' }, ''],
  ])('fileExtension(%j) = %s', (doc, want) => {
    expect(fileExtension(doc)).toBe(want);
  });

  it('picks icons by extension', () => {
    expect(fileIconKind({ file_name: 'a.HEIC' })).toBe('image');
    expect(fileIconKind({ file_name: 'a.csv' })).toBe('sheet');
    expect(fileIconKind({ file_name: 'a.opus' })).toBe('music');
    expect(fileIconKind({ file_name: 'a.webm' })).toBe('film');
    expect(fileIconKind({ file_name: 'a.pdf' })).toBe('text');
  });

  it('frames unknown sections plainly', () => {
    expect(sectionClasses('table')).toBe('border-indigo-200/80 bg-indigo-50/20');
    expect(sectionClasses('whatever')).toBe('border-slate-200 bg-white');
    expect(sectionClasses(null)).toBe('border-slate-200 bg-white');
  });
});
