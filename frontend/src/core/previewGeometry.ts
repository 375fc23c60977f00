// Where the floating evidence preview sits, and how far it may be moved or resized.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function initialPreviewRect(winW: number, winH: number): Rect {
  const width = Math.min(720, Math.floor(winW * 0.62));
  const height = Math.min(720, Math.floor(winH * 0.8));
  return { width, height, left: Math.max(24, winW - width - 36), top: Math.max(48, Math.floor((winH - height) / 2)) };
}

/** A dragged title bar keeps part of the window on screen. */
export function movedPreviewRect(rect: Rect, left: number, top: number, winW: number, winH: number): Rect {
  return { ...rect, left: Math.min(winW - 160, Math.max(8, left)), top: Math.min(winH - 60, Math.max(8, top)) };
}

/** The corner grip keeps the window at least 420 × 360 and inside the screen. */
export function resizedPreviewRect(rect: Rect, width: number, height: number, winW: number, winH: number): Rect {
  return {
    ...rect,
    width: Math.max(420, Math.min(winW - rect.left - 12, width)),
    height: Math.max(360, Math.min(winH - rect.top - 12, height)),
  };
}

export function maximisedPreviewRect(winW: number, winH: number): Rect {
  return { left: 20, top: 20, width: winW - 40, height: winH - 40 };
}

/** Zoom buttons of the preview: steps of 0.35, two decimals, within 0.5 and 5. */
export function stepPreviewZoom(zoom: number, delta: number): number {
  return Math.min(5, Math.max(0.5, Math.round((zoom + delta) * 100) / 100));
}

export function shortTitle(title: string, max = 12): string {
  const chars = Array.from(title);
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : title;
}
