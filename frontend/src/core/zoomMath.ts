// The arithmetic of zooming around a point: limits and rounding, the wheel's zoom factor, and the
// scroll that keeps the point under the pointer in place.

export const ZOOM = {
  min: 0.5,
  max: 5,
  lineDelta: 18,
  pageDelta: 120,
  deltaClamp: 65,
  smallRate: 0.018,
  largeRate: 0.0065,
  smallBelow: 15,
  pinchAfterWheelMs: 260,
  pinchMinStep: 0.012,
} as const;

/** Clamped to the limits and rounded to three decimals. */
export function clampZoom(value: number, min: number = ZOOM.min, max: number = ZOOM.max): number {
  const clamped = Math.min(max, Math.max(min, value));
  return Math.round(clamped * 1000) / 1000;
}

/** The zoom a Ctrl-wheel event asks for, from the zoom it starts at; null for a negligible delta. */
export function wheelZoomTarget(base: number, deltaY: number, deltaMode: number): number | null {
  const pixels = deltaMode === 1 ? deltaY * ZOOM.lineDelta : deltaMode === 2 ? deltaY * ZOOM.pageDelta : deltaY;
  if (Math.abs(pixels) < 0.01) return null;
  const clamped = Math.max(-ZOOM.deltaClamp, Math.min(ZOOM.deltaClamp, pixels));
  const rate = Math.abs(pixels) < ZOOM.smallBelow ? ZOOM.smallRate : ZOOM.largeRate;
  return base * Math.exp(-clamped * rate);
}

export interface ZoomAnchor {
  prevZoom: number;
  nextZoom: number;
  x: number;
  y: number;
  scrollLeft: number;
  scrollTop: number;
}

/** The scroll after the new zoom is drawn, keeping the anchor point in place. */
export function anchoredScroll(anchor: ZoomAnchor): { left: number; top: number } {
  const ratio = anchor.nextZoom / anchor.prevZoom;
  return {
    left: Math.max(0, (anchor.scrollLeft + anchor.x) * ratio - anchor.x),
    top: Math.max(0, (anchor.scrollTop + anchor.y) * ratio - anchor.y),
  };
}
