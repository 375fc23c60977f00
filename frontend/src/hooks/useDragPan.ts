import { useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from 'react';

const PAN_START_PX = 4;

export interface DragPan {
  panning: boolean;
  onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerMove: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerUp: (event: ReactPointerEvent<HTMLElement>) => void;
  /** Swallows the click that ends a drag, so that it does not also act as a click. */
  onClickCapture: (event: ReactMouseEvent<HTMLElement>) => void;
}

/** Moving a scroll area's content by dragging it with the main button. */
export function useDragPan(enabled = true): DragPan {
  const [panning, setPanning] = useState(false);
  const dragRef = useRef<{ x: number; y: number; left: number; top: number; moved: boolean; el: HTMLElement } | null>(null);
  const swallowRef = useRef(false);

  return {
    panning,
    onPointerDown: (event) => {
      if (!enabled || event.button !== 0) return;
      const el = event.currentTarget;
      dragRef.current = { x: event.clientX, y: event.clientY, left: el.scrollLeft, top: el.scrollTop, moved: false, el };
      swallowRef.current = false;
    },
    onPointerMove: (event) => {
      const drag = dragRef.current;
      if (!drag) return;
      const dx = event.clientX - drag.x;
      const dy = event.clientY - drag.y;
      if (!drag.moved) {
        if (Math.hypot(dx, dy) < PAN_START_PX) return;
        drag.moved = true;
        setPanning(true);
        drag.el.setPointerCapture?.(event.pointerId);
      }
      drag.el.scrollLeft = drag.left - dx;
      drag.el.scrollTop = drag.top - dy;
    },
    onPointerUp: (event) => {
      const drag = dragRef.current;
      dragRef.current = null;
      if (!drag?.moved) return;
      swallowRef.current = true;
      setPanning(false);
      drag.el.releasePointerCapture?.(event.pointerId);
    },
    onClickCapture: (event) => {
      if (!swallowRef.current) return;
      swallowRef.current = false;
      event.stopPropagation();
      event.preventDefault();
    },
  };
}
