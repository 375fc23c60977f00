// Turning pages by pulling past the top or bottom of a page view, with the wheel or by dragging.
// A plain state machine fed with scroll metrics and events; the hook binds it to a scroller and
// the host draws the indicator it reports.

export interface OverscrollIndicator {
  dir: 'next' | 'prev';
  progress: number;
  armed: boolean;
  offsetY: number;
  targetPage: number | null;
}

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages. */
  deltaMode: number;
  ctrlKey: boolean;
  metaKey: boolean;
}

export interface FlipClock {
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (id: unknown) => void;
}

export const FLIP = {
  gesturePauseMs: 220,
  snapBackMs: 190,
  coolDownMs: 650,
  recentEdgeMs: 550,
  decayPixelMs: 280,
  decayLineMs: 360,
  linePx: 32,
  pagePx: 240,
  deadZone: 65,
  wheelNeeded: 520,
  wheelNeededRecent: 680,
  dragDeadAtEdge: 48,
  dragDeadElsewhere: 36,
  dragNeeded: 250,
  edgeTolerance: 2,
} as const;

/** Rubber-band easing of an overscroll offset. */
export function rubberBand(t: number, cap = 28): number {
  if (t <= 0) return 0;
  return Math.round(Math.min(cap, (1 - Math.exp(-t / 240)) * cap) * 10) / 10;
}

function maxScrollOf(m: ScrollMetrics): number {
  return Math.max(0, m.scrollHeight - m.clientHeight);
}

export class OverscrollFlip {
  prevPage: number | null = null;
  nextPage: number | null = null;
  enabled = true;

  private indicator: OverscrollIndicator | null = null;
  private lastWheel = -Infinity;
  private gestureAtBottom = false;
  private gestureAtTop = false;
  private wasAtBottom = false;
  private wasAtTop = false;
  private bottomArrivedAt = -Infinity;
  private topArrivedAt = -Infinity;
  private pullNext = 0;
  private pullPrev = 0;
  private coolDownUntil = -Infinity;
  private snapTimer: unknown = null;
  private dragActive = false;
  private dragDir: 'next' | 'prev' | null = null;
  private dragPull = 0;
  private dragMayTurn = false;

  constructor(
    private readonly clock: FlipClock,
    private readonly report: (indicator: OverscrollIndicator | null) => void,
    private readonly turn: (page: number) => void,
  ) {}

  current(): OverscrollIndicator | null {
    return this.indicator;
  }

  private show(indicator: OverscrollIndicator | null): void {
    this.indicator = indicator;
    this.report(indicator);
  }

  private stopSnap(): void {
    if (this.snapTimer !== null) this.clock.clearTimer(this.snapTimer);
    this.snapTimer = null;
  }

  private armSnap(): void {
    this.stopSnap();
    this.snapTimer = this.clock.setTimer(() => {
      this.snapTimer = null;
      if (this.dragActive) return;
      this.pullNext = 0;
      this.pullPrev = 0;
      this.show(null);
    }, FLIP.snapBackMs);
  }

  /** Forgets the gesture in progress (a new page, a new container). */
  clear(): void {
    this.stopSnap();
    this.pullNext = 0;
    this.pullPrev = 0;
    this.lastWheel = -Infinity;
    this.dragActive = false;
    this.dragDir = null;
    this.dragPull = 0;
    this.dragMayTurn = false;
    if (this.indicator) this.show(null);
  }

  dispose(): void {
    this.stopSnap();
  }

  private edges(m: ScrollMetrics): { scrolls: boolean; atBottom: boolean; atTop: boolean } {
    const max = maxScrollOf(m);
    const scrolls = max > FLIP.edgeTolerance;
    const atBottom = !scrolls || m.scrollTop >= max - FLIP.edgeTolerance;
    const atTop = !scrolls || m.scrollTop <= FLIP.edgeTolerance;
    return { scrolls, atBottom, atTop };
  }

  private noteEdges(m: ScrollMetrics): { scrolls: boolean; atBottom: boolean; atTop: boolean } {
    const e = this.edges(m);
    const now = this.clock.now();
    if (e.scrolls) {
      if (e.atBottom && !this.wasAtBottom) this.bottomArrivedAt = now;
      if (e.atTop && !this.wasAtTop) this.topArrivedAt = now;
    }
    this.wasAtBottom = e.atBottom;
    this.wasAtTop = e.atTop;
    return e;
  }

  onScroll(m: ScrollMetrics): void {
    this.noteEdges(m);
  }

  private doTurn(page: number): void {
    this.coolDownUntil = this.clock.now() + FLIP.coolDownMs;
    this.pullNext = 0;
    this.pullPrev = 0;
    this.stopSnap();
    this.show(null);
    this.turn(page);
  }

  onWheel(event: WheelInput, m: ScrollMetrics): void {
    if (!this.enabled || event.ctrlKey || event.metaKey) return;
    if (Math.abs(event.deltaY) < 0.5 || Math.abs(event.deltaX) > 1.15 * Math.abs(event.deltaY)) return;
    const now = this.clock.now();
    if (now < this.coolDownUntil) {
      this.lastWheel = now;
      return;
    }
    const e = this.noteEdges(m);
    const pause = now - this.lastWheel;
    this.lastWheel = now;
    const newGesture = pause > FLIP.gesturePauseMs;
    if (newGesture) {
      this.gestureAtBottom = e.atBottom;
      this.gestureAtTop = e.atTop;
      this.pullNext = 0;
      this.pullPrev = 0;
    }
    const scale = event.deltaMode === 1 ? FLIP.linePx : event.deltaMode === 2 ? FLIP.pagePx : 1;
    const delta = event.deltaY * scale;
    const factor = newGesture ? 0 : Math.exp(-pause / (event.deltaMode === 0 ? FLIP.decayPixelMs : FLIP.decayLineMs));

    const down = delta > 0;
    const atEdge = down ? e.atBottom : e.atTop;
    if (!atEdge) {
      if (this.pullNext !== 0 || this.pullPrev !== 0) {
        this.pullNext = 0;
        this.pullPrev = 0;
        this.show(null);
      }
      return;
    }
    const dir: 'next' | 'prev' = down ? 'next' : 'prev';
    const sign = down ? -1 : 1;
    const target = down ? this.nextPage : this.prevPage;
    const startedAtEdge = down ? this.gestureAtBottom : this.gestureAtTop;
    const arrivedAt = down ? this.bottomArrivedAt : this.topArrivedAt;
    if (down) this.pullPrev = 0;
    else this.pullNext = 0;
    let pull = down ? this.pullNext : this.pullPrev;
    const magnitude = Math.abs(delta);

    if (!startedAtEdge) {
      // The content scrolled into the edge within this gesture: a hint only, never a turn.
      pull = pull * factor + 0.22 * magnitude;
      this.setPull(down, pull);
      const remaining = pull - 55;
      if (remaining > 10) {
        this.show({ dir, progress: Math.min(0.24, remaining / FLIP.wheelNeeded), armed: false, offsetY: sign * rubberBand(0.4 * remaining, 8), targetPage: target });
      }
      this.armSnap();
      return;
    }

    pull = pull * factor + magnitude;
    this.setPull(down, pull);
    const needed = e.scrolls && now - arrivedAt < FLIP.recentEdgeMs ? FLIP.wheelNeededRecent : FLIP.wheelNeeded;
    const effective = Math.max(0, pull - FLIP.deadZone);
    if (effective <= 4) {
      if (this.indicator) this.show(null);
      this.armSnap();
      return;
    }
    if (target === null) {
      this.show({ dir, progress: Math.min(0.45, effective / needed), armed: false, offsetY: sign * rubberBand(0.45 * effective, 12), targetPage: null });
      this.armSnap();
      return;
    }
    const progress = Math.min(1, effective / needed);
    if (progress >= 1) {
      this.doTurn(target);
      return;
    }
    this.show({ dir, progress, armed: false, offsetY: sign * rubberBand(effective, 26), targetPage: target });
    this.armSnap();
  }

  private setPull(down: boolean, pull: number): void {
    if (down) this.pullNext = pull;
    else this.pullPrev = pull;
  }

  /** A pan drag wants this scroll top (possibly beyond either end). */
  dragUpdate(wantedTop: number, maxScroll: number, startTop: number | null): void {
    if (!this.enabled) return;
    this.dragActive = true;
    const still = maxScroll <= FLIP.edgeTolerance;
    const beganAtBottom = still || startTop === null || startTop >= maxScroll - 6;
    const beganAtTop = still || startTop === null || startTop <= 6;
    const overBottom = wantedTop - maxScroll;
    const overTop = -wantedTop;
    const bottomDead = beganAtBottom ? FLIP.dragDeadAtEdge : FLIP.dragDeadElsewhere;
    const topDead = beganAtTop ? FLIP.dragDeadAtEdge : FLIP.dragDeadElsewhere;

    const pullTowards = (dir: 'next' | 'prev', over: number, beganAtEdge: boolean) => {
      const sign = dir === 'next' ? -1 : 1;
      const target = dir === 'next' ? this.nextPage : this.prevPage;
      this.dragDir = dir;
      if (!beganAtEdge) {
        const pull = over - FLIP.dragDeadElsewhere;
        this.dragPull = pull;
        this.dragMayTurn = false;
        this.show({ dir, progress: Math.min(0.25, pull / FLIP.dragNeeded), armed: false, offsetY: sign * rubberBand(0.45 * pull, 10), targetPage: target });
        return;
      }
      const pull = over - FLIP.dragDeadAtEdge;
      this.dragPull = pull;
      this.dragMayTurn = true;
      const progress = Math.min(target !== null ? 1 : 0.45, pull / FLIP.dragNeeded);
      this.show({
        dir,
        progress,
        armed: target !== null && progress >= 1,
        offsetY: sign * rubberBand(pull, target !== null ? 28 : 12),
        targetPage: target,
      });
    };

    if (overBottom > bottomDead) pullTowards('next', overBottom, beganAtBottom);
    else if (overTop > topDead) pullTowards('prev', overTop, beganAtTop);
    else {
      this.dragDir = null;
      this.dragPull = 0;
      if (this.indicator) this.show(null);
    }
  }

  /** The drag ended: released inside the view (turning allowed) or left it (refused). */
  dragFinish(turningAllowed: boolean): void {
    const dir = this.dragDir;
    const pull = this.dragPull;
    const mayTurn = this.dragMayTurn;
    this.dragActive = false;
    this.dragDir = null;
    this.dragPull = 0;
    this.dragMayTurn = false;
    if (this.indicator) this.show(null);
    if (!turningAllowed || !this.enabled || !mayTurn || pull < FLIP.dragNeeded || dir === null) return;
    const target = dir === 'next' ? this.nextPage : this.prevPage;
    if (target === null) return;
    this.doTurn(target);
  }
}
