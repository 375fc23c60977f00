import { useCallback, useEffect, useRef, useState } from 'react';
import { OverscrollFlip, type OverscrollIndicator } from '../core/overscrollFlip';

export interface OverscrollFlipControls {
  indicator: OverscrollIndicator | null;
  /** A pan drag wants this scroll top (possibly beyond either end). */
  dragUpdate: (wantedTop: number, maxScroll: number, startTop: number | null) => void;
  dragFinish: (turningAllowed: boolean) => void;
  clear: () => void;
}

/** Page turning by pulling past the ends of the scroller; the host draws the indicator. */
export function useOverscrollFlip(
  container: HTMLElement | null,
  prevPage: number | null,
  nextPage: number | null,
  onTurn: (page: number) => void,
  enabled = true,
  rebindKey = '',
): OverscrollFlipControls {
  const [indicator, setIndicator] = useState<OverscrollIndicator | null>(null);
  const turnRef = useRef(onTurn);
  turnRef.current = onTurn;
  const flipRef = useRef<OverscrollFlip | null>(null);
  if (flipRef.current === null) {
    flipRef.current = new OverscrollFlip(
      {
        now: () => performance.now(),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
      },
      setIndicator,
      (page) => turnRef.current(page),
    );
  }
  const flip = flipRef.current;
  flip.prevPage = prevPage;
  flip.nextPage = nextPage;
  flip.enabled = enabled;

  useEffect(() => {
    flip.clear();
  }, [flip, rebindKey]);

  useEffect(() => {
    if (!container || !enabled) return;
    const metrics = () => ({ scrollTop: container.scrollTop, scrollHeight: container.scrollHeight, clientHeight: container.clientHeight });
    const onScroll = () => flip.onScroll(metrics());
    const onWheel = (event: WheelEvent) =>
      flip.onWheel({ deltaX: event.deltaX, deltaY: event.deltaY, deltaMode: event.deltaMode, ctrlKey: event.ctrlKey, metaKey: event.metaKey }, metrics());
    container.addEventListener('scroll', onScroll, { passive: true });
    container.addEventListener('wheel', onWheel, { passive: true });
    return () => {
      container.removeEventListener('scroll', onScroll);
      container.removeEventListener('wheel', onWheel);
      flip.dispose();
    };
  }, [container, enabled, flip, rebindKey]);

  const dragUpdate = useCallback((wanted: number, max: number, start: number | null) => flip.dragUpdate(wanted, max, start), [flip]);
  const dragFinish = useCallback((allowed: boolean) => flip.dragFinish(allowed), [flip]);
  const clear = useCallback(() => flip.clear(), [flip]);
  return { indicator, dragUpdate, dragFinish, clear };
}
