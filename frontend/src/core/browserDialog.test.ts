// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { answerDialog, isBrowserDialog } from './browserDialog';

function field(): HTMLInputElement | HTMLTextAreaElement {
  const node = document.querySelector<HTMLInputElement | HTMLTextAreaElement>('[name="path"]');
  if (!node) throw new Error('no path field');
  return node;
}

function press(label: string) {
  const target = [...document.querySelectorAll('button')].find((b) => b.textContent === label);
  if (!target) throw new Error(`no button ${label}`);
  target.click();
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('in-page dialogs', () => {
  it('answers only the shell dialog commands', () => {
    expect(isBrowserDialog('plugin:dialog|open')).toBe(true);
    expect(isBrowserDialog('plugin:dialog|save')).toBe(true);
    expect(isBrowserDialog('plugin:dialog|message')).toBe(true);
    expect(isBrowserDialog('plugin:window|set_title')).toBe(false);
  });

  it('open resolves the typed path and removes the dialog', async () => {
    const result = answerDialog('plugin:dialog|open', { options: { title: 'Pick' } });
    expect(document.querySelector('[role="dialog"] h2')?.textContent).toBe('Pick');
    field().value = '  /tmp/a.pdf ';
    press('确定');
    await expect(result).resolves.toBe('/tmp/a.pdf');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('open with multiple resolves a list of the lines', async () => {
    const result = answerDialog('plugin:dialog|open', { options: { multiple: true } });
    field().value = '/a\n\n /b \n';
    press('确定');
    await expect(result).resolves.toEqual(['/a', '/b']);
  });

  it('cancel resolves null, and so does an empty path', async () => {
    const cancelled = answerDialog('plugin:dialog|save', { options: { defaultPath: '/tmp/x.docx' } });
    expect(field().value).toBe('/tmp/x.docx');
    press('取消');
    await expect(cancelled).resolves.toBeNull();
    const empty = answerDialog('plugin:dialog|open', {});
    press('确定');
    await expect(empty).resolves.toBeNull();
  });

  it('message resolves true when accepted', async () => {
    const result = answerDialog('plugin:dialog|message', { message: '已完成', title: 'Done' });
    expect(document.body.textContent).toContain('已完成');
    press('确定');
    await expect(result).resolves.toBe(true);
  });
});
