import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { anchoredScroll, clampZoom, wheelZoomTarget, ZOOM, type ZoomAnchor } from '../core/zoomMath';

export interface AnchoredZoomControls {
  zoom: number;
  /** A value or a function of the current zoom, anchored at the middle of the view. */
  setZoom: (value: number | ((current: number) => number)) => void;
  reset: () => void;
  /** Applies a zoom anchored at a pointer position, or at the middle without one. */
  applyZoomAt: (value: number, clientX?: number, clientY?: number) => void;
}

interface GestureLike extends Event {
  scale?: number;
  clientX?: number;
  clientY?: number;
}

/** Zoom by Ctrl+wheel, pinch and buttons that keeps the point under the pointer in place. */
export function useAnchoredZoom(container: HTMLElement | null, min: number = ZOOM.min, max: number = ZOOM.max, rebindKey = ''): AnchoredZoomControls {
  const [zoom, setZoomState] = useState(1);
  const zoomRef = useRef(1);
  zoomRef.current = zoom;
  const anchorRef = useRef<ZoomAnchor | null>(null);
  const pendingRef = useRef<{ value: number; x?: number; y?: number } | null>(null);
  const frameRef = useRef<number | null>(null);
  const pinchBaseRef = useRef<number | null>(null);
  const lastWheelRef = useRef(-Infinity);
  const containerRef = useRef(container);
  containerRef.current = container;

  const applyZoomAt = useCallback(
    (value: number, clientX?: number, clientY?: number) => {
      const next = clampZoom(value, min, max);
      const prev = zoomRef.current;
      if (Math.abs(next - prev) < 0.0005) return;
      const el = containerRef.current;
      if (el) {
        const box = el.getBoundingClientRect();
        const x = clientX === undefined ? box.width / 2 : Math.min(box.width, Math.max(0, clientX - box.left));
        const y = clientY === undefined ? box.height / 2 : Math.min(box.height, Math.max(0, clientY - box.top));
        anchorRef.current = { prevZoom: prev, nextZoom: next, x, y, scrollLeft: el.scrollLeft, scrollTop: el.scrollTop };
      }
      zoomRef.current = next;
      setZoomState(next);
    },
    [min, max],
  );

  // Right after the new zoom is drawn, scroll so that the anchor stays in place.
  useLayoutEffect(() => {
    const anchor = anchorRef.current;
    const el = containerRef.current;
    anchorRef.current = null;
    if (!anchor || !el || anchor.nextZoom !== zoom) return;
    const { left, top } = anchoredScroll(anchor);
    el.scrollLeft = left;
    el.scrollTop = top;
  }, [zoom]);

  const cancelFrame = () => {
    if (frameRef.current !== null) cancelAnimationFrame(frameRef.current);
    frameRef.current = null;
  };

  const schedule = useCallback(() => {
    if (frameRef.current !== null) return;
    frameRef.current = requestAnimationFrame(() => {
      frameRef.current = null;
      const pending = pendingRef.current;
      pendingRef.current = null;
      if (pending) applyZoomAt(pending.value, pending.x, pending.y);
    });
  }, [applyZoomAt]);

  useEffect(() => {
    if (!container) return;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      event.stopPropagation();
      lastWheelRef.current = performance.now();
      const base = pendingRef.current?.value ?? zoomRef.current;
      const target = wheelZoomTarget(base, event.deltaY, event.deltaMode);
      if (target === null) return;
      pendingRef.current = { value: clampZoom(target, min, max), x: event.clientX, y: event.clientY };
      schedule();
    };
    const onGestureStart = (event: Event) => {
      event.preventDefault();
      pinchBaseRef.current = pendingRef.current?.value ?? zoomRef.current;
    };
    const onGestureChange = (event: Event) => {
      const gesture = event as GestureLike;
      if (performance.now() - lastWheelRef.current < ZOOM.pinchAfterWheelMs) return;
      const scale = gesture.scale ?? 1;
      if (!(scale > 0) || !Number.isFinite(scale) || Math.abs(scale - 1) <= ZOOM.pinchMinStep) return;
      event.preventDefault();
      event.stopPropagation();
      const base = pinchBaseRef.current ?? zoomRef.current;
      pendingRef.current = { value: clampZoom(base * scale, min, max), x: gesture.clientX, y: gesture.clientY };
      schedule();
    };
    const onGestureEnd = () => {
      pinchBaseRef.current = null;
    };
    container.addEventListener('wheel', onWheel, { passive: false });
    container.addEventListener('gesturestart', onGestureStart);
    container.addEventListener('gesturechange', onGestureChange);
    container.addEventListener('gestureend', onGestureEnd);
    return () => {
      container.removeEventListener('wheel', onWheel);
      container.removeEventListener('gesturestart', onGestureStart);
      container.removeEventListener('gesturechange', onGestureChange);
      container.removeEventListener('gestureend', onGestureEnd);
      cancelFrame();
      pendingRef.current = null;
    };
  }, [container, min, max, rebindKey, schedule]);

  const setZoom = useCallback(
    (value: number | ((current: number) => number)) => {
      const next = typeof value === 'function' ? value(zoomRef.current) : value;
      applyZoomAt(next);
    },
    [applyZoomAt],
  );

  const reset = useCallback(() => {
    cancelFrame();
    pendingRef.current = null;
    anchorRef.current = null;
    zoomRef.current = 1;
    setZoomState(1);
  }, []);

  return { zoom, setZoom, reset, applyZoomAt };
}
