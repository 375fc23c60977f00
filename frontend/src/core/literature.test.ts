import { describe, expect, it } from 'vitest';
import {
  fileExtension,
  fileIconKind,
  folderLabelsByDoc,
  formatFileSize,
  highlightSegments,
  matchDocumentName,
  normalizeSearchText,
  sectionClasses,
} from './literature';

const labels = { folderLabel: '根目录', typeLabel: '期刊论文' };

describe('normalizeSearchText', () => {
  it.each([
    ['ＡＢＣ１２３', 'abc123'],
    ['【注】「引」', '[注]"引"'],
    ['a\u3000b', 'a b'],
    ['甲、乙。', '甲,乙.'],
    ['x—y–z―w', 'x-y-z-w'],
    ['‘Q’', "'q'"],
  ])('%s → %s', (input, want) => {
    expect(normalizeSearchText(input)).toBe(want);
  });
});

describe('matchDocumentName', () => {
  it('finds a half-width title from a full-width query, ignoring case', () => {
    expect(matchDocumentName({ doc_title: 'Attention Models' }, 'ＡＴＴＥＮＴＩＯＮ', labels)).toEqual({
      matched: true,
      matchedInTitle: true,
      matchedInFileNameOnly: false,
    });
  });

  it('finds a token across spaces of the title', () => {
    expect(matchDocumentName({ doc_title: '因果 识别' }, '因果识别', labels).matchedInTitle).toBe(true);
  });

  it('tells a file-name-only match from a folder or type match', () => {
    const doc = { doc_title: 'Survey', file_name: 'scan_0042.pdf', file_rel_path: 'sources/x/scan_0042.pdf' };
    expect(matchDocumentName(doc, '0042', labels)).toEqual({ matched: true, matchedInTitle: false, matchedInFileNameOnly: true });
    expect(matchDocumentName(doc, '期刊', labels)).toEqual({ matched: true, matchedInTitle: false, matchedInFileNameOnly: false });
    expect(matchDocumentName(doc, 'survey missing', labels).matched).toBe(false);
  });

  it('accepts everything for an empty query', () => {
    expect(matchDocumentName({ doc_title: 'x' }, '   ', labels)).toEqual({ matched: true, matchedInTitle: false, matchedInFileNameOnly: false });
  });
});

describe('highlightSegments', () => {
  const marked = (text: string, query: string) =>
    highlightSegments(text, query)
      .map((s) => (s.highlight ? `[${s.text}]` : s.text))
      .join('');

  it.each([
    ['Deep Learning', 'learn', 'Deep [Learn]ing'],
    ['因果 识别方法', '因果识别', '[因果 识别]方法'],
    ['ａｂ ab', 'ab', '[ａｂ] [ab]'],
    ['plain', '', 'plain'],
  ])('%s / %s', (text, query, want) => {
    expect(marked(text, query)).toBe(want);
  });

  it('gives no runs for no text', () => {
    expect(highlightSegments('', 'x')).toEqual([]);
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
