// @vitest-environment happy-dom
import { act, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { nextTask, pressKey, rootPerTest } from '../test/pageRoot';
import { anyDialogOpen, Dialog, DialogTitle } from './Dialog';

const root = rootPerTest();

// A parent dialog with a name field and a button that opens a nested prompt, as the create dialog does.
function Nested() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  const [name, setName] = useState('');
  return (
    <>
      <button type="button" id="opener" onClick={() => setOuter(true)}>
        open
      </button>
      <Dialog open={outer} onClose={() => setOuter(false)} testId="outer">
        <DialogTitle>Outer</DialogTitle>
        <input id="name" data-autofocus value={name} onChange={(e) => setName(e.target.value)} />
        <button type="button" id="pick" onClick={() => setInner(true)}>
          pick
        </button>
      </Dialog>
      <Dialog open={inner} onClose={() => setInner(false)} testId="inner">
        <DialogTitle>Inner</DialogTitle>
        <input id="path" data-autofocus />
      </Dialog>
    </>
  );
}


const shown = (id: string) => document.querySelector(`[data-testid="${id}"]`) !== null;

describe('shared dialog', () => {
  it('moves focus in, closes only the topmost on Escape and gives focus back to the opener', async () => {
    act(() => root().render(<Nested />));
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    act(() => opener.click());
    expect(shown('outer')).toBe(true);
    expect(document.activeElement?.id).toBe('name');
    expect(document.querySelector('[data-testid="outer"]')?.getAttribute('role')).toBe('dialog');

    const pick = document.getElementById('pick') as HTMLButtonElement;
    pick.focus();
    act(() => pick.click());
    expect(shown('inner')).toBe(true);
    expect(document.activeElement?.id).toBe('path');

    pressKey('Escape');
    expect(shown('inner')).toBe(false);
    expect(shown('outer')).toBe(true);
    await nextTask();
    expect(document.activeElement?.id).toBe('pick');

    pressKey('Escape');
    expect(shown('outer')).toBe(false);
    await nextTask();
    expect(document.activeElement).toBe(opener);
  });

  it('opened after its opener lost focus (a scan that opened the import review), gives focus back to the opener', async () => {
    act(() => root().render(<Nested />));
    const opener = document.getElementById('opener') as HTMLButtonElement;
    opener.focus();
    opener.blur(); // the button was busy while its work ran: focus fell to the page
    expect(document.activeElement).toBe(document.body);
    act(() => opener.click());
    expect(anyDialogOpen()).toBe(true);
    pressKey('Escape');
    await nextTask();
    expect(anyDialogOpen()).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it('a form dialog leaves field checks to its owner', () => {
    act(() =>
      root().render(
        <Dialog open onClose={() => {}} onSubmit={(e) => e.preventDefault()} testId="form">
          <DialogTitle>Form</DialogTitle>
          <input required />
        </Dialog>,
      ),
    );
    const form = document.querySelector('[data-testid="form"]');
    expect(form?.tagName).toBe('FORM');
    expect(form?.hasAttribute('novalidate')).toBe(true);
  });

  it('the owner may refuse to close', () => {
    act(() =>
      root().render(
        <Dialog open onClose={() => {}} testId="kept">
          <DialogTitle>Kept</DialogTitle>
          <button type="button">x</button>
        </Dialog>,
      ),
    );
    pressKey('Escape');
    expect(shown('kept')).toBe(true);
  });
});
