import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { PathRequest } from './browserDialog';
import { CoreError } from './coreError';
import { acceptStep, fieldAfterFilePick, fieldInFolder, passesFilters, promptErrorText, promptStart, shownEntries, splitPath } from './fileBrowser';

const request = (over: Partial<PathRequest>): PathRequest => ({
  kind: 'path',
  id: 1,
  title: '',
  defaultPath: '',
  save: false,
  multiple: false,
  directory: false,
  filters: [],
  ...over,
});
const save = request({ save: true });
const folderPick = request({ directory: true });
const openOne = request({});
const openMany = request({ multiple: true });
const docs = '/home/u/Documents';
const tr = (zh: string, en: string) => `${zh}|${en}`;

describe('file prompt rules', () => {
  it('starts in the default path folder, else the documents folder, and never shows a bare name', () => {
    const cases: { req: PathRequest; folder: string; field: string }[] = [
      { req: { ...save, defaultPath: 'Thesis.docx' }, folder: docs, field: `${docs}/Thesis.docx` },
      { req: { ...save, defaultPath: '  ' }, folder: docs, field: docs },
      { req: { ...save, defaultPath: '/srv/out/a.md' }, folder: '/srv/out', field: '/srv/out/a.md' },
      { req: { ...save, defaultPath: '/a.md' }, folder: '/', field: '/a.md' },
      { req: { ...save, defaultPath: '~/x/a.md' }, folder: '~/x', field: '~/x/a.md' },
      { req: { ...folderPick, defaultPath: '/data/papers' }, folder: '/data/papers', field: '/data/papers' },
      { req: folderPick, folder: docs, field: docs },
      { req: { ...openOne, defaultPath: 'name.pdf' }, folder: docs, field: docs },
      { req: openMany, folder: docs, field: '' },
    ];
    for (const c of cases) expect(promptStart(c.req, docs), c.req.defaultPath).toEqual({ folder: c.folder, field: c.field });
  });

  it('moving between folders keeps a save prompt file name and follows the folder otherwise', () => {
    expect(fieldInFolder(save, '/a/b', '/x/Report.docx')).toBe('/a/b/Report.docx');
    expect(fieldInFolder(save, '/', '/x/Report.docx')).toBe('/Report.docx');
    expect(fieldInFolder(folderPick, '/a/b', '/x')).toBe('/a/b');
    expect(fieldInFolder(openOne, '/a', '/x/y.pdf')).toBe('/a');
    expect(fieldInFolder(openMany, '/a', '/x/1.pdf\n/x/2.pdf')).toBe('/x/1.pdf\n/x/2.pdf');
    expect(splitPath('/a/b/')).toEqual({ folder: '/a', name: 'b' });
    // A name keeps its spaces.
    expect(splitPath('/a/b.md  ')).toEqual({ folder: '/a', name: 'b.md  ' });
    expect(fieldInFolder(save, '/c', '/x/Report .docx ')).toBe('/c/Report .docx ');
    expect(promptStart({ ...save, defaultPath: '/srv/a.md ' }, docs)).toEqual({ folder: '/srv', field: '/srv/a.md ' });
    expect(promptStart({ ...save, defaultPath: ' a.md' }, docs)).toEqual({ folder: docs, field: `${docs}/ a.md` });
  });

  it('file clicks pick one path, or toggle a line of a multiple prompt', () => {
    expect(fieldAfterFilePick(save, '/a', 'r.docx', '/a/old.docx')).toBe('/a/r.docx');
    const once = fieldAfterFilePick(openMany, '/a', '1.pdf', '');
    const twice = fieldAfterFilePick(openMany, '/a', '2.pdf', once);
    expect(twice).toBe('/a/1.pdf\n/a/2.pdf');
    expect(fieldAfterFilePick(openMany, '/a', '1.pdf', twice)).toBe('/a/2.pdf');
    expect(fieldAfterFilePick(openMany, '/a', '1.pdf', '/b/x.pdf \n\n')).toBe('/b/x.pdf \n/a/1.pdf');
  });

  it('lists folders always, files by the filters, no hidden names, no files for a folder prompt', () => {
    const entries = [
      { name: 'sub', is_dir: true, is_link: false, size: 0, modified: 0 },
      { name: '.git', is_dir: true, is_link: false, size: 0, modified: 0 },
      { name: 'A.DOCX', is_dir: false, is_link: false, size: 1, modified: 0 },
      { name: 'b.md', is_dir: false, is_link: true, size: 1, modified: 0 },
      { name: 'noext', is_dir: false, is_link: false, size: 1, modified: 0 },
    ];
    const names = (r: PathRequest) => shownEntries(r, entries).map((e) => e.name);
    expect(names({ ...save, filters: [{ name: 'Word', extensions: ['docx'] }] })).toEqual(['sub', 'A.DOCX']);
    expect(names(openOne)).toEqual(['sub', 'A.DOCX', 'b.md', 'noext']);
    expect(names(folderPick)).toEqual(['sub']);
    expect(passesFilters('x.tar.gz', [{ name: 'any', extensions: ['*'] }])).toBe(true);
    expect(passesFilters('x.md', [{ name: 'md', extensions: ['.md'] }])).toBe(true);
  });

  it('OK answers, opens a folder, asks before overwriting or refuses, by what is there', () => {
    const info = (exists: boolean, is_dir: boolean) => ({ path: '/p', exists, is_dir });
    expect(acceptStep(save, info(false, false))).toEqual({ kind: 'answer', path: '/p' });
    expect(acceptStep(save, info(true, false))).toEqual({ kind: 'ask-overwrite', path: '/p' });
    expect(acceptStep(save, info(true, true))).toEqual({ kind: 'open-folder', folder: '/p' });
    expect(acceptStep(openOne, info(true, false))).toEqual({ kind: 'answer', path: '/p' });
    expect(acceptStep(openOne, info(false, false))).toEqual({ kind: 'answer', path: '/p' });
    expect(acceptStep(openOne, info(true, true))).toEqual({ kind: 'open-folder', folder: '/p' });
    expect(acceptStep(folderPick, info(true, true))).toEqual({ kind: 'answer', path: '/p' });
    expect(acceptStep(folderPick, info(true, false))).toEqual({ kind: 'refuse', reason: 'not_a_folder' });
    expect(acceptStep(folderPick, info(false, false))).toEqual({ kind: 'answer', path: '/p' });
  });

  it('words the core refusals in the interface language, with the detail on its own line', () => {
    const refused = (kind: string, detail: string) => new CoreError(`${kind}: ${detail}`, `browse.${kind}`, { detail });
    expect(promptErrorText(refused('unreadable', '/x (Permission denied)'), tr)).toBe(
      '无法读取这个文件夹（没有权限或无法访问）。|This folder cannot be read (no permission, or it cannot be reached).\n/x (Permission denied)',
    );
    expect(promptErrorText(refused('not_absolute', 'a.md'), tr).startsWith('请填写完整路径')).toBe(true);
    expect(promptErrorText(refused('exists', '/a/b'), tr)).toContain('已有同名');
    // The prompt's own refusal is its short kind.
    expect(promptErrorText('not_a_folder', tr)).toContain('这不是文件夹');
    // Decided by the kind: a text that only reads like a refusal, or another kind, is not worded as one.
    expect(promptErrorText('exists: /a/b', tr)).toContain('无法读取文件夹');
    expect(promptErrorText(new CoreError('Command x not found', 'shell.command_not_found', { name: 'x' }), tr)).toContain('无法读取文件夹');
  });
});

describe('the folder prompt\'s refusals of the shared table', () => {
  type Sample = { kind: string; fields: Record<string, string>; zh: string };
  const table = (
    JSON.parse(readFileSync(new URL('../../../tests/data/error_kinds.json', import.meta.url), 'utf8')).kinds as Sample[]
  ).filter((k) => k.kind.startsWith('browse.'));

  it('words every kind in each language, the detail on its own line', () => {
    expect(table.length).toBeGreaterThan(0);
    for (const lang of [0, 1, 2]) {
      const pick = (...words: string[]) => words[lang];
      for (const k of table) {
        const said = promptErrorText(new CoreError(k.zh, k.kind, k.fields), pick);
        const fallback = promptErrorText(new CoreError(k.zh, 'browse.unknown_kind', k.fields), pick);
        expect(said, k.kind).not.toBe(fallback);
        expect(said.split('\n'), k.kind).toEqual([expect.any(String), k.fields.detail]);
      }
    }
  });
});
