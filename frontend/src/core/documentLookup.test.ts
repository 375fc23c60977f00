import { describe, expect, it } from 'vitest';
import { documentForImportedFile } from './documentLookup';

const docs = [
  { doc_id: 'a', file_name: 'paper.pdf', file_rel_path: 'data/sources/case_1/aaaaaaaaaaaa/paper.pdf' },
  { doc_id: 'b', file_name: 'paper.pdf', file_rel_path: 'data/sources/case_1/bbbbbbbbbbbb/paper.pdf' },
  { doc_id: 'c', file_name: 'notes.txt', file_rel_path: null },
];

describe('documentForImportedFile', () => {
  it.each([
    [{ file_name: 'paper.pdf', sha256: 'b'.repeat(64) }, 'b'],
    [{ file_name: 'paper.pdf', sha256: 'c'.repeat(64) }, 'a'],
    [{ file_name: 'paper.pdf' }, 'a'],
    [{ file_name: 'notes.txt', sha256: 'meta_123' }, 'c'],
    [{ file_name: 'missing.docx', sha256: 'd'.repeat(64) }, null],
  ])('%j → %s', (file, want) => {
    expect(documentForImportedFile(file, docs)?.doc_id ?? null).toBe(want);
  });
});
