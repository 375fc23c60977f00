// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerDialog, isBrowserDialog, pathAnswer } from '../core/browserDialog';
import { forgetPlaces, type FolderEntry } from '../core/fileBrowser';
import { installFakeCore, settle, type FakeCore } from '../test/fakeCore';
import { BrowserDialogHost } from './BrowserDialogHost';
import { CoreError } from '../core/coreError';

// A refusal of the core's folder calls, as the core sends it.
const refused = (kind: string, detail: string) => new CoreError(`${kind}: ${detail}`, `browse.${kind}`, { detail });

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
let core: FakeCore;

// A small folder tree behind the fake core: folder path → its entries.
let tree: Record<string, FolderEntry[]>;
const dir = (name: string): FolderEntry => ({ name, is_dir: true, is_link: false, size: 0, modified: 0 });
const file = (name: string, size = 10): FolderEntry => ({ name, is_dir: false, is_link: false, size, modified: 0 });
const parentOf = (p: string) => (p.lastIndexOf('/') <= 0 ? '/' : p.slice(0, p.lastIndexOf('/')));
const expand = (p: string) => p.replace(/^~(?=\/|$)/, '/home/u');

beforeEach(() => {
  forgetPlaces();
  tree = {
    '/': [dir('home'), dir('tmp')],
    '/home': [dir('u')],
    '/home/u': [dir('Documents')],
    '/home/u/Documents': [dir('thesis'), file('old.docx'), file('notes.md'), file('.hidden.docx')],
    '/home/u/Documents/thesis': [dir('locked')],
    '/tmp': [],
  };
  core = installFakeCore({
    'browser:files|places': () => ({ documents: '/home/u/Documents', home: '/home/u', can_reveal: false }),
    'browser:files|list': ({ path }) => {
      const p = expand(String(path));
      if (p.endsWith('/locked')) throw refused('unreadable', '/locked (Permission denied)');
      if (!(p in tree)) throw refused('not_found', p);
      return { path: p, parent: p === '/' ? '' : parentOf(p), entries: tree[p], truncated: false, limit: 2000 };
    },
    'browser:files|inspect': ({ path }) => {
      const p = expand(String(path));
      if (p in tree) return { path: p, exists: true, is_dir: true };
      const exists = (tree[parentOf(p)] ?? []).some((e) => e.name === p.slice(p.lastIndexOf('/') + 1));
      return { path: p, exists, is_dir: false };
    },
    'browser:files|create_folder': ({ parent, name }) => {
      const n = String(name).trim();
      if (n.includes('/') || n === '' || n === '..') throw refused('bad_name', n);
      if (tree[String(parent)].some((e) => e.name === n)) throw refused('exists', `${parent}/${n}`);
      tree[String(parent)] = [...tree[String(parent)], dir(n)];
      tree[`${parent}/${n}`] = [];
      return { path: `${parent}/${n}` };
    },
  });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<BrowserDialogHost />));
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

function listed(): string[] {
  return [...document.querySelectorAll('[data-testid="browser-dialog-list"] button')].map((b) => b.textContent ?? '');
}

function clickEntry(name: string) {
  const target = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="browser-dialog-list"] button')].find((b) => b.textContent?.startsWith(name));
  if (!target) throw new Error(`no entry ${name}`);
  act(() => target.click());
}

function typeInto(selector: string, value: string) {
  const node = document.querySelector<HTMLInputElement>(selector);
  if (!node) throw new Error(`no ${selector}`);
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(node, value);
    node.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const folderShown = () => document.querySelector('[data-testid="browser-dialog-folder"]')?.textContent;

function ask(name: string, args: Record<string, unknown>): Promise<unknown> {
  let result!: Promise<unknown>;
  act(() => {
    result = answerDialog(name, args);
  });
  return result;
}

function field(): HTMLInputElement | HTMLTextAreaElement {
  const node = document.querySelector<HTMLInputElement | HTMLTextAreaElement>('[name="path"]');
  if (!node) throw new Error('no path field');
  return node;
}

// Types into a React-controlled field the way a user does.
function type(value: string) {
  const node = field();
  const proto = node instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(node, value);
    node.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function press(label: string) {
  const target = [...document.querySelectorAll('button')].find((b) => b.textContent === label);
  if (!target) throw new Error(`no button ${label}`);
  act(() => target.click());
}

describe('in-page dialogs', () => {
  it('answers only the shell dialog commands', () => {
    expect(isBrowserDialog('plugin:dialog|open')).toBe(true);
    expect(isBrowserDialog('plugin:dialog|save')).toBe(true);
    expect(isBrowserDialog('plugin:dialog|message')).toBe(true);
    expect(isBrowserDialog('plugin:window|set_title')).toBe(false);
  });

  it('open resolves the typed path and removes the dialog', async () => {
    tree['/tmp'] = [file('a.pdf')];
    const result = ask('plugin:dialog|open', { options: { title: 'Pick' } });
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe('Pick');
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    type('/tmp/a.pdf');
    press('确定');
    await expect(result).resolves.toBe('/tmp/a.pdf');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('the field takes typing only once its starting value is in, also when the places fail', async () => {
    let release!: () => void;
    const places = core.handlers['browser:files|places'];
    core.handlers['browser:files|places'] = (args) => new Promise((resolve) => (release = () => resolve(places(args))));
    const result = ask('plugin:dialog|open', { options: { directory: true } });
    expect(field().readOnly).toBe(true);
    release();
    await settle(() => expect(field().readOnly).toBe(false));
    expect(field().value).toBe('/home/u/Documents');
    type('/tmp');
    press('确定');
    await expect(result).resolves.toBe('/tmp');

    core.handlers['browser:files|places'] = () => {
      throw refused('unreadable', 'places');
    };
    forgetPlaces();
    const again = ask('plugin:dialog|open', { options: { directory: true } });
    await settle(() => expect(field().readOnly).toBe(false));
    type('/tmp');
    press('确定');
    await expect(again).resolves.toBe('/tmp');
  });

  it('a save answers the path as typed, spaces at its end included, and asks only when that name is there', async () => {
    const spaced = ask('plugin:dialog|save', { options: { defaultPath: '/home/u/Documents/old.docx' } });
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    type('/home/u/Documents/old.docx  ');
    press('确定');
    await expect(spaced).resolves.toBe('/home/u/Documents/old.docx  ');
    const same = ask('plugin:dialog|save', { options: { defaultPath: '/home/u/Documents/old.docx' } });
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    press('确定');
    await settle(() => expect(document.querySelector('[data-testid="browser-dialog-overwrite"]')?.textContent).toContain('「old.docx」已存在'));
    press('取消');
    await expect(same).resolves.toBeNull();
  });

  it('open with multiple resolves a list of the lines', async () => {
    const result = ask('plugin:dialog|open', { options: { multiple: true } });
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    type('/a\n\n /b \n/c \n');
    press('确定');
    await expect(result).resolves.toEqual(['/a', ' /b ', '/c ']);
  });

  it('cancel resolves null, and so does an empty path', async () => {
    const cancelled = ask('plugin:dialog|save', { options: { defaultPath: '/tmp/x.docx' } });
    await settle(() => expect(folderShown()).toBe('/tmp'));
    expect(field().value).toBe('/tmp/x.docx');
    press('取消');
    await expect(cancelled).resolves.toBeNull();
    const empty = ask('plugin:dialog|open', {});
    await settle(() => expect(field().value).toBe('/home/u/Documents'));
    type('');
    press('确定');
    await expect(empty).resolves.toBeNull();
  });

  it('message resolves true when accepted', async () => {
    const result = ask('plugin:dialog|message', { message: '已完成', title: 'Done' });
    expect(document.body.textContent).toContain('已完成');
    press('确定');
    await expect(result).resolves.toBe(true);
  });

  it('the typed text becomes paths by one rule', () => {
    const cases: { typed: string; multiple: boolean; want: string | string[] | null }[] = [
      { typed: '/a', multiple: false, want: '/a' },
      { typed: '/tmp/报告.docx  ', multiple: false, want: '/tmp/报告.docx  ' },
      { typed: ' /a', multiple: false, want: ' /a' },
      { typed: '   ', multiple: false, want: null },
      { typed: '/a\n/b', multiple: true, want: ['/a', '/b'] },
      { typed: '/a \n\t\n/b', multiple: true, want: ['/a ', '/b'] },
      { typed: '\n \n', multiple: true, want: null },
    ];
    for (const c of cases) expect(pathAnswer(c.typed, c.multiple)).toEqual(c.want);
  });

  it('a save with a bare name starts in the documents folder with the full path, filtered by extension', async () => {
    const result = ask('plugin:dialog|save', { defaultPath: 'Thesis.docx', filters: [{ name: 'Word', extensions: ['docx'] }] });
    await settle(() => expect(field().value).toBe('/home/u/Documents/Thesis.docx'));
    // Folders, then the files the filter admits; hidden names are not listed.
    expect(listed()).toEqual(['thesis', 'old.docx10 B']);
    clickEntry('thesis');
    await settle(() => expect(folderShown()).toBe('/home/u/Documents/thesis'));
    expect(field().value).toBe('/home/u/Documents/thesis/Thesis.docx');
    press('上一级');
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    expect(field().value).toBe('/home/u/Documents/Thesis.docx');
    press('确定');
    await expect(result).resolves.toBe('/home/u/Documents/Thesis.docx');
  });

  it('a save over an existing file asks first, and keeping it answers nothing yet', async () => {
    const result = ask('plugin:dialog|save', { defaultPath: '/home/u/Documents/new.docx' });
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    clickEntry('old.docx');
    expect(field().value).toBe('/home/u/Documents/old.docx');
    press('确定');
    await settle(() => expect(document.querySelector('[data-testid="browser-dialog-overwrite"]')?.textContent).toContain('「old.docx」已存在'));
    press('不替换');
    expect(document.querySelector('[data-testid="browser-dialog-overwrite"]')).toBeNull();
    press('确定');
    await settle(() => expect(document.querySelector('[data-testid="browser-dialog-overwrite"]')).not.toBeNull());
    press('替换');
    await expect(result).resolves.toBe('/home/u/Documents/old.docx');
  });

  it('typing a folder path with ~ and pressing OK opens that folder', async () => {
    const result = ask('plugin:dialog|save', { defaultPath: 'a.md' });
    await settle(() => expect(field().value).toBe('/home/u/Documents/a.md'));
    type('~');
    press('确定');
    await settle(() => expect(folderShown()).toBe('/home/u'));
    expect(field().value).toBe('/home/u/a.md');
    type('~/Documents/thesis/b.md');
    press('确定');
    await expect(result).resolves.toBe('/home/u/Documents/thesis/b.md');
  });

  it('creates a folder and goes into it; a bad name and an unreadable folder show in plain words', async () => {
    const result = ask('plugin:dialog|open', { options: { directory: true } });
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    expect(listed()).toEqual(['thesis']);
    press('新建文件夹');
    typeInto('[name="new-folder"]', 'a/b');
    press('创建');
    await settle(() => expect(document.querySelector('[role="alert"]')?.textContent).toContain('文件夹名称无效'));
    typeInto('[name="new-folder"]', 'thesis');
    press('创建');
    await settle(() => expect(document.querySelector('[role="alert"]')?.textContent).toContain('已有同名'));
    typeInto('[name="new-folder"]', 'chapter 1');
    press('创建');
    await settle(() => expect(folderShown()).toBe('/home/u/Documents/chapter 1'));
    expect(core.callsOf('browser:files|create_folder').at(-1)).toEqual({ parent: '/home/u/Documents', name: 'chapter 1' });
    expect(document.querySelector('[role="alert"]')).toBeNull();
    // A folder that cannot be read: the prompt says so and stays where it was.
    press('上一级');
    await settle(() => expect(folderShown()).toBe('/home/u/Documents'));
    clickEntry('thesis');
    await settle(() => expect(folderShown()).toBe('/home/u/Documents/thesis'));
    clickEntry('locked');
    await settle(() => expect(document.querySelector('[role="alert"]')?.textContent).toContain('无法读取这个文件夹'));
    expect(folderShown()).toBe('/home/u/Documents/thesis');
    type('/home/u/Documents/chapter 1');
    press('确定');
    await expect(result).resolves.toBe('/home/u/Documents/chapter 1');
  });
});
