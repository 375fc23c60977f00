import { describe, expect, it } from 'vitest';
import { initialPreviewRect, maximisedPreviewRect, movedPreviewRect, resizedPreviewRect, shortTitle, stepPreviewZoom } from './previewGeometry';

describe('preview geometry', () => {
  it('places the window at the right, centred vertically', () => {
    expect(initialPreviewRect(1600, 1000)).toEqual({ width: 720, height: 720, left: 844, top: 140 });
    expect(initialPreviewRect(800, 500)).toEqual({ width: 496, height: 400, left: 268, top: 50 });
  });

  it('keeps a moved window reachable', () => {
    const rect = initialPreviewRect(1600, 1000);
    expect(movedPreviewRect(rect, -50, -50, 1600, 1000)).toMatchObject({ left: 8, top: 8 });
    expect(movedPreviewRect(rect, 5000, 5000, 1600, 1000)).toMatchObject({ left: 1440, top: 940 });
  });

  it('bounds the size', () => {
    const rect = { left: 100, top: 100, width: 600, height: 500 };
    expect(resizedPreviewRect(rect, 100, 100, 1600, 1000)).toMatchObject({ width: 420, height: 360 });
    expect(resizedPreviewRect(rect, 5000, 5000, 1600, 1000)).toMatchObject({ width: 1488, height: 888 });
    expect(maximisedPreviewRect(1600, 1000)).toEqual({ left: 20, top: 20, width: 1560, height: 960 });
  });

  it('steps zoom and cuts titles', () => {
    expect(stepPreviewZoom(1, 0.35)).toBe(1.35);
    expect(stepPreviewZoom(0.7, -0.35)).toBe(0.5);
    expect(stepPreviewZoom(4.9, 0.35)).toBe(5);
    expect(shortTitle('一二三四五六七八九十甲乙丙')).toBe('一二三四五六七八九十甲乙…');
    expect(shortTitle('short')).toBe('short');
  });
});
