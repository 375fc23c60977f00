// The interface runs on Linux: no text sends the user to a macOS place or key.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { handWrittenSources, SRC } from '../testSupport/sourceFiles';

const FORBIDDEN = ['⌘', 'Dock', '程序坞', 'macOS', 'Mac Vision', 'Finder', '访达', 'RapidOCR', 'apple_vision', 'Pages /'];

describe('Linux wording', () => {
  it('no interface source names a macOS place, key or engine', () => {
    const found: string[] = [];
    for (const file of handWrittenSources()) {
      // The command that shows a file in the file manager keeps its stored name.
      const text = readFileSync(file, 'utf8').replaceAll('revealInFinder', '');
      for (const word of FORBIDDEN) if (text.includes(word)) found.push(`${path.relative(SRC, file)}: ${word}`);
    }
    expect(found).toEqual([]);
  });
});
