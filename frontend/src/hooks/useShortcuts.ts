import { useEffect, useRef } from 'react';

export interface ShortcutHandlers {
  k: () => void;
  b: () => void;
  j: () => void;
}

/** Cmd or Ctrl with K, B or J, whatever has the focus; the browser's own action is suppressed. */
export function useShortcuts(handlers: ShortcutHandlers): void {
  const ref = useRef(handlers);
  ref.current = handlers;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.metaKey && !event.ctrlKey) return;
      const key = event.key.toLowerCase();
      if (key !== 'k' && key !== 'b' && key !== 'j') return;
      event.preventDefault();
      ref.current[key]();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
