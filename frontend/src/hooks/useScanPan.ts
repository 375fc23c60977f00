import { useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import type { OverscrollFlipControls } from './useOverscrollFlip';

const PAN_START_PX = 7;
const DOUBLE_MS = 320;
const DOUBLE_PX = 18;
const TOGGLE_GAP_MS = 360;

export interface ScanPanHandlers {
  panning: boolean;
  onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerMove: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerUp: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerLeave: (event: ReactPointerEvent<HTMLElement>) => void;
  onDoubleClick: (event: ReactMouseEvent<HTMLElement>) => void;
}

/**
 * Dragging a scan around its scroller, handing each move to the overscroll page flip, and the
 * double click (native, or two quick releases in one place) that toggles the zoom, once per gesture.
 */
export function useScanPan(scroller: HTMLElement | null, flip: OverscrollFlipControls, onToggleZoom: (clientX: number, clientY: number) => void, enabled = true): ScanPanHandlers {
  const [panning, setPanning] = useState(false);
  const panRef = useRef<{ x: number; y: number; left: number; top: number; moved: boolean } | null>(null);
  const lastReleaseRef = useRef<{ t: number; x: number; y: number } | null>(null);
  const lastToggleRef = useRef(-Infinity);

  const toggle = (x: number, y: number) => {
    const now = performance.now();
    if (now - lastToggleRef.current < TOGGLE_GAP_MS) return;
    lastToggleRef.current = now;
    onToggleZoom(x, y);
  };

  const end = (allowed: boolean, event: { clientX: number; clientY: number }) => {
    const pan = panRef.current;
    panRef.current = null;
    if (!pan) return;
    if (pan.moved) {
      setPanning(false);
      flip.dragFinish(allowed);
      lastReleaseRef.current = null;
      return;
    }
    if (!allowed) return;
    const now = performance.now();
    const last = lastReleaseRef.current;
    if (last && now - last.t <= DOUBLE_MS && Math.hypot(event.clientX - last.x, event.clientY - last.y) <= DOUBLE_PX) {
      lastReleaseRef.current = null;
      toggle(event.clientX, event.clientY);
    } else {
      lastReleaseRef.current = { t: now, x: event.clientX, y: event.clientY };
    }
  };

  return {
    panning,
    onPointerDown: (event) => {
      if (!enabled || event.button !== 0 || !scroller) return;
      if ((event.target as HTMLElement).closest('button')) return;
      panRef.current = { x: event.clientX, y: event.clientY, left: scroller.scrollLeft, top: scroller.scrollTop, moved: false };
    },
    onPointerMove: (event) => {
      const pan = panRef.current;
      if (!pan || !scroller) return;
      const dx = event.clientX - pan.x;
      const dy = event.clientY - pan.y;
      if (!pan.moved) {
        if (Math.hypot(dx, dy) < PAN_START_PX) return;
        pan.moved = true;
        setPanning(true);
      }
      const maxTop = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
      const wantedTop = pan.top - dy;
      scroller.scrollLeft = Math.max(0, pan.left - dx);
      scroller.scrollTop = Math.min(maxTop, Math.max(0, wantedTop));
      flip.dragUpdate(wantedTop, maxTop, pan.top);
    },
    onPointerUp: (event) => end(true, event),
    onPointerLeave: (event) => {
      if (panRef.current?.moved) end(false, event);
      else panRef.current = null;
    },
    onDoubleClick: (event) => {
      if (enabled) toggle(event.clientX, event.clientY);
    },
  };
}
