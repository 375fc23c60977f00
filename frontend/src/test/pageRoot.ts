// The page set-up of component tests that render into the document itself: a React root on a
// fresh element for each test, unmounted, the page emptied and the globals a test stubbed given
// back after it, and the keyboard and timing steps those tests share.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Registers the per-test root of the calling file; the answer gives the current test's root. */
export function rootPerTest(): () => Root {
  let root: Root | null = null;
  beforeEach(() => {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = '';
    vi.unstubAllGlobals();
  });
  return () => {
    if (root === null) throw new Error('the root exists only while a test runs');
    return root;
  };
}

/** A key pressed on the focused element (the page when none is), as the browser sends it. */
export function pressKey(key: string, target: Element = document.activeElement ?? document.body): void {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
}

/** Lets the work queued for the next task run: focus goes back after a closing dialog has left
 *  the page, one task later. */
export async function nextTask(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
}
