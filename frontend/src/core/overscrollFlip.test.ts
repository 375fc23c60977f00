import { describe, expect, it } from 'vitest';
import { OverscrollFlip, rubberBand, type OverscrollIndicator, type ScrollMetrics } from './overscrollFlip';

// A fake clock whose timers run when time is advanced past them.
function harness(prev: number | null, next: number | null) {
  let now = 1000;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let seq = 0;
  const indicators: (OverscrollIndicator | null)[] = [];
  const turns: number[] = [];
  const flip = new OverscrollFlip(
    {
      now: () => now,
      setTimer: (fn, ms) => {
        seq += 1;
        timers.push({ at: now + ms, fn, id: seq });
        return seq;
      },
      clearTimer: (id) => {
        timers = timers.filter((t) => t.id !== id);
      },
    },
    (ind) => indicators.push(ind),
    (page) => turns.push(page),
  );
  flip.prevPage = prev;
  flip.nextPage = next;
  const advance = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    due.forEach((t) => t.fn());
  };
  const wheel = (deltaY: number, m: ScrollMetrics, extra: Partial<{ deltaX: number; ctrlKey: boolean; deltaMode: number }> = {}) =>
    flip.onWheel({ deltaX: extra.deltaX ?? 0, deltaY, deltaMode: extra.deltaMode ?? 0, ctrlKey: extra.ctrlKey ?? false, metaKey: false }, m);
  return { flip, advance, wheel, turns, indicators, last: () => flip.current() };
}

const bottom: ScrollMetrics = { scrollTop: 1000, scrollHeight: 1600, clientHeight: 600 };
const middle: ScrollMetrics = { scrollTop: 400, scrollHeight: 1600, clientHeight: 600 };
const still: ScrollMetrics = { scrollTop: 0, scrollHeight: 600, clientHeight: 600 };

describe('rubberBand', () => {
  it('eases towards its cap', () => {
    expect(rubberBand(0)).toBe(0);
    expect(rubberBand(-5)).toBe(0);
    expect(rubberBand(240)).toBe(17.7);
    expect(rubberBand(100000, 12)).toBe(12);
  });
});

describe('wheel pull', () => {
  it('a flick that scrolls into the bottom only hints and never turns', () => {
    const h = harness(1, 3);
    h.wheel(100, middle); // the gesture starts away from the edge
    for (let i = 0; i < 40; i += 1) {
      h.advance(16);
      h.wheel(120, bottom);
    }
    expect(h.turns).toEqual([]);
    expect(h.last()!.progress).toBeLessThanOrEqual(0.24);
  });

  it('a gesture started at the bottom turns once the pull passes 65 + 520 px', () => {
    const h = harness(1, 3);
    h.flip.onScroll(bottom);
    h.advance(2000); // the edge was reached long ago
    h.wheel(300, bottom);
    expect(h.turns).toEqual([]);
    expect(h.last()).toMatchObject({ dir: 'next', targetPage: 3, armed: false });
    h.wheel(300, bottom); // no pause: no decay; 600 - 65 = 535 ≥ 520
    expect(h.turns).toEqual([3]);
    expect(h.last()).toBeNull();
  });

  it('needs 65 + 680 px right after arriving at the edge', () => {
    const h = harness(1, 3);
    h.flip.onScroll(middle);
    h.advance(2000);
    h.flip.onScroll(bottom); // arrives now
    h.advance(300);
    h.wheel(300, bottom);
    h.wheel(300, bottom);
    expect(h.turns).toEqual([]);
    h.wheel(200, bottom);
    expect(h.turns).toEqual([3]);
  });

  it('ignores wheel pulls during the cool-down after a turn', () => {
    const h = harness(1, 3);
    h.wheel(700, still);
    expect(h.turns).toEqual([3]);
    h.advance(300);
    h.wheel(700, still);
    expect(h.turns).toEqual([3]);
    h.advance(700);
    h.wheel(700, still);
    expect(h.turns).toEqual([3, 3]);
  });

  it('past the last page shows no target and at most 0.45', () => {
    const h = harness(1, null);
    for (let i = 0; i < 10; i += 1) h.wheel(400, still);
    expect(h.turns).toEqual([]);
    expect(h.last()).toMatchObject({ dir: 'next', targetPage: null });
    expect(h.last()!.progress).toBe(0.45);
  });

  it('pulls past the top towards the previous page', () => {
    const h = harness(1, 3);
    h.wheel(-300, still);
    expect(h.last()).toMatchObject({ dir: 'prev', targetPage: 1 });
    expect(h.last()!.offsetY).toBeGreaterThan(0);
    h.wheel(-300, still);
    expect(h.turns).toEqual([1]);
  });

  it('never pulls with a horizontal swipe or a zoom wheel', () => {
    const h = harness(1, 3);
    h.wheel(700, still, { deltaX: 900 });
    h.wheel(700, still, { ctrlKey: true });
    expect(h.turns).toEqual([]);
    expect(h.indicators).toEqual([]);
  });

  it('snaps back 190 ms after the last event', () => {
    const h = harness(1, 3);
    h.wheel(300, still);
    expect(h.last()).not.toBeNull();
    h.advance(200);
    expect(h.last()).toBeNull();
  });

  it('converts line deltas to pixels', () => {
    const h = harness(1, 3);
    h.wheel(20, still, { deltaMode: 1 }); // 640 px
    expect(h.turns).toEqual([3]);
  });
});

describe('drag pull', () => {
  it('a drag from the bottom arms at 48 + 250 px and turns on release', () => {
    const h = harness(1, 3);
    h.flip.dragUpdate(1000 + 48 + 200, 1000, 1000);
    expect(h.last()).toMatchObject({ dir: 'next', armed: false, targetPage: 3 });
    h.flip.dragUpdate(1000 + 48 + 250, 1000, 1000);
    expect(h.last()).toMatchObject({ armed: true, progress: 1 });
    h.flip.dragFinish(true);
    expect(h.turns).toEqual([3]);
  });

  it('a drag that leaves the view turns nothing', () => {
    const h = harness(1, 3);
    h.flip.dragUpdate(1400, 1000, 1000);
    h.flip.dragFinish(false);
    expect(h.turns).toEqual([]);
    expect(h.last()).toBeNull();
  });

  it('a drag started mid-page shows at most 0.25 and never turns', () => {
    const h = harness(1, 3);
    h.flip.dragUpdate(3000, 1000, 400);
    expect(h.last()!.progress).toBe(0.25);
    h.flip.dragFinish(true);
    expect(h.turns).toEqual([]);
  });

  it('past the last page caps at 0.45 and turns nothing', () => {
    const h = harness(1, null);
    h.flip.dragUpdate(3000, 0, 0);
    expect(h.last()).toMatchObject({ progress: 0.45, armed: false, targetPage: null });
    h.flip.dragFinish(true);
    expect(h.turns).toEqual([]);
  });

  it('a drag back inside the dead zone drops the pull', () => {
    const h = harness(1, 3);
    h.flip.dragUpdate(1400, 1000, 1000);
    h.flip.dragUpdate(1010, 1000, 1000);
    expect(h.last()).toBeNull();
    h.flip.dragFinish(true);
    expect(h.turns).toEqual([]);
  });
});
