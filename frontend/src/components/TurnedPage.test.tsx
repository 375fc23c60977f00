// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { onItsSide, TurnedPage, turnedAspect } from './TurnedPage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('TurnedPage', () => {
  it.each([
    [0, false, 0.5],
    [90, true, 2],
    [180, false, 0.5],
    [270, true, 2],
    [-90, true, 2],
  ])('a 1000 × 2000 page turned %i° lies on its side: %s, shown %f wide per unit of height', (rotation, side, aspect) => {
    expect(onItsSide(rotation)).toBe(side);
    expect(turnedAspect(1000, 2000, rotation)).toBe(aspect);
  });

  it('is a box of the turned size holding the unturned page, turned about its middle', async () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<TurnedPage src="data:," alt="" rotation={270} width="200%" pageWidth={1000} pageHeight={2000} testId="sheet" />));
    const box = host.querySelector<HTMLElement>('[data-testid="sheet"]')!;
    const page = host.querySelector<HTMLElement>('[data-testid="sheet-page"]')!;
    expect(box.style.width).toBe('200%');
    expect(box.style.aspectRatio).toMatch(/^2( \/ 1)?$/);
    // The unturned page is as wide as the box is high: half the box's width.
    expect(page.style.width).toBe('50.0000%');
    expect(page.style.transform).toBe('translate(-50%, -50%) rotate(270deg)');
    act(() => root.unmount());
  });
});
