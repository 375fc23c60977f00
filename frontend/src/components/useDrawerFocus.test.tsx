// @vitest-environment happy-dom
import { act, useRef, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { nextTask, pressKey, rootPerTest } from '../test/pageRoot';
import { anyDialogOpen, Dialog, DialogTitle } from './Dialog';
import { useDrawerFocus } from './useDrawerFocus';

const root = rootPerTest();

// A frame with a rail button that toggles a drawer holding a text box, a search field outside it,
// and a button that opens a dialog.
function Frame({ inputDisabled = false }: { inputDisabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState(false);
  const drawer = useRef<HTMLElement | null>(null);
  const input = useRef<HTMLTextAreaElement | null>(null);
  useDrawerFocus(open, drawer, () => setOpen(false), () => input.current);
  return (
    <>
      <button type="button" id="rail" onClick={() => setOpen((o) => !o)}>
        chat
      </button>
      <input id="search" />
      <button type="button" id="open-dialog" onClick={() => setDialog(true)}>
        settings
      </button>
      <aside ref={drawer} hidden={!open} id="drawer">
        <button type="button" id="widen">
          widen
        </button>
        <textarea ref={input} id="question" disabled={inputDisabled} />
      </aside>
      <Dialog open={dialog} onClose={() => setDialog(false)} testId="dialog">
        <DialogTitle>Settings</DialogTitle>
        <input id="field" data-autofocus />
      </Dialog>
    </>
  );
}

const el = (id: string) => document.getElementById(id) as HTMLElement;
const drawerOpen = () => !el('drawer').hidden;


describe('a side drawer and the keyboard', () => {
  it('takes focus into its text box on open and gives it back on close', () => {
    act(() => root().render(<Frame />));
    el('rail').focus();
    act(() => el('rail').click());
    expect(drawerOpen()).toBe(true);
    expect(document.activeElement).toBe(el('question'));
    pressKey('Escape');
    expect(drawerOpen()).toBe(false);
    expect(document.activeElement).toBe(el('rail'));
  });

  it('focuses the drawer itself when its text box cannot take input', () => {
    act(() => root().render(<Frame inputDisabled />));
    el('rail').focus();
    act(() => el('rail').click());
    expect(document.activeElement).toBe(el('drawer'));
    expect(el('drawer').getAttribute('tabindex')).toBe('-1');
  });

  it('closes on Escape from the page, but a field outside keeps its own Escape', () => {
    act(() => root().render(<Frame />));
    act(() => el('rail').click());
    el('search').focus();
    pressKey('Escape');
    expect(drawerOpen()).toBe(true);
    el('widen').focus();
    pressKey('Escape');
    expect(drawerOpen()).toBe(false);
  });

  it('leaves Escape to an open dialog: the dialog closes, the drawer stays', async () => {
    act(() => root().render(<Frame />));
    act(() => el('rail').click());
    expect(anyDialogOpen()).toBe(false);
    act(() => el('open-dialog').click());
    await nextTask();
    expect(anyDialogOpen()).toBe(true);
    pressKey('Escape');
    await nextTask();
    expect(anyDialogOpen()).toBe(false);
    expect(drawerOpen()).toBe(true);
  });
});
