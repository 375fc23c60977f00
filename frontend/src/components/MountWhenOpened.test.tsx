// @vitest-environment happy-dom
import { act, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { MountWhenOpened } from './MountWhenOpened';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it('mounts nothing before the first opening and keeps the dialog mounted after it closes', () => {
  const mounts: string[] = [];
  function Dialog({ open }: { open: boolean }) {
    useEffect(() => {
      mounts.push('mount');
      return () => void mounts.push('unmount');
    }, []);
    return open ? <p>open</p> : null;
  }
  const host = document.createElement('div');
  const root = createRoot(host);
  const render = (open: boolean) => act(() => root.render(<MountWhenOpened open={open}><Dialog open={open} /></MountWhenOpened>));

  render(false);
  expect(mounts).toEqual([]);
  render(true);
  expect(host.textContent).toBe('open');
  render(false);
  render(true);
  render(false);
  expect(mounts).toEqual(['mount']);
  expect(host.textContent).toBe('');
  act(() => root.unmount());
});
