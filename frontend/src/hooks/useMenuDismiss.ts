import { useEffect, type RefObject } from 'react';

/**
 * While `active`, a mouse press outside every given element, or Escape, calls `onDismiss`, as a
 * desktop menu closes. The first element is the menu's button: Escape gives it focus back when
 * focus was inside the menu.
 */
export function useMenuDismiss(active: boolean, refs: RefObject<HTMLElement | null>[], onDismiss: () => void): void {
  useEffect(() => {
    if (!active) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && refs.some((ref) => ref.current !== null && ref.current.contains(target));
    const onDown = (event: MouseEvent) => {
      if (!inside(event.target)) onDismiss();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const hadFocus = inside(document.activeElement);
      onDismiss();
      if (hadFocus) refs[0]?.current?.focus();
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [active, refs, onDismiss]);
}
