// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answerDialog, isBrowserDialog, pathAnswer } from '../core/browserDialog';
import { BrowserDialogHost } from './BrowserDialogHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<BrowserDialogHost />));
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
});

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
    const result = ask('plugin:dialog|open', { options: { title: 'Pick' } });
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe('Pick');
    type('  /tmp/a.pdf ');
    press('确定');
    await expect(result).resolves.toBe('/tmp/a.pdf');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('open with multiple resolves a list of the lines', async () => {
    const result = ask('plugin:dialog|open', { options: { multiple: true } });
    type('/a\n\n /b \n');
    press('确定');
    await expect(result).resolves.toEqual(['/a', '/b']);
  });

  it('cancel resolves null, and so does an empty path', async () => {
    const cancelled = ask('plugin:dialog|save', { options: { defaultPath: '/tmp/x.docx' } });
    expect(field().value).toBe('/tmp/x.docx');
    press('取消');
    await expect(cancelled).resolves.toBeNull();
    const empty = ask('plugin:dialog|open', {});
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
      { typed: ' /a ', multiple: false, want: '/a' },
      { typed: '   ', multiple: false, want: null },
      { typed: '/a\n/b', multiple: true, want: ['/a', '/b'] },
      { typed: '\n \n', multiple: true, want: null },
    ];
    for (const c of cases) expect(pathAnswer(c.typed, c.multiple)).toEqual(c.want);
  });
});
