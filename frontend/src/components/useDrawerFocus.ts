// How a side drawer (the research chat, the live companion) answers the keyboard: opening it moves
// focus in (to the element `target` names, else the drawer itself), Escape closes it while no
// dialog is open, and closing it gives focus back to where it was before it opened.
import { useEffect, useRef, type RefObject } from 'react';
import { anyDialogOpen } from './Dialog';

export function useDrawerFocus(open: boolean, root: RefObject<HTMLElement | null>, onClose: () => void, target?: () => HTMLElement | null): void {
  const opener = useRef<Element | null>(null);
  const latest = useRef({ onClose, target });
  latest.current = { onClose, target };

  useEffect(() => {
    const drawer = root.current;
    if (!open || !drawer) return;
    const active = document.activeElement;
    opener.current = active && active !== document.body && !drawer.contains(active) ? active : null;
    const wanted = latest.current.target?.() ?? null;
    const usable = wanted && !(wanted as HTMLInputElement).disabled ? wanted : drawer;
    if (usable === drawer && !drawer.hasAttribute('tabindex')) drawer.setAttribute('tabindex', '-1');
    usable.focus();
    return () => {
      // Closed (or gone): focus that was inside goes back where it came from.
      const now = document.activeElement;
      const inside = !now || now === document.body || drawer.contains(now);
      const back = opener.current;
      opener.current = null;
      if (inside && back instanceof HTMLElement && back.isConnected) back.focus();
    };
  }, [open, root]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing || event.defaultPrevented) return;
      if (anyDialogOpen()) return;
      // A field outside the drawer keeps its own Escape (a search box clears itself).
      const from = event.target;
      const drawer = root.current;
      if (from instanceof HTMLElement && !drawer?.contains(from) && (from.isContentEditable || from.tagName === 'INPUT' || from.tagName === 'TEXTAREA' || from.tagName === 'SELECT')) return;
      event.preventDefault();
      latest.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, root]);
}
