// Files dragged onto the desktop window from other programs. The shell reports them as four
// events; a plain browser has none of them (there the click picker is the way in).
import { isDesktop, listen, type Unlisten } from './transport';

export const DRAG_ENTER = 'vantrel://drag-enter';
export const DRAG_OVER = 'vantrel://drag-over';
export const DRAG_LEAVE = 'vantrel://drag-leave';
export const DRAG_DROP = 'vantrel://drag-drop';

export interface DragPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: 'enter' | 'over'; position: DragPosition }
  | { type: 'leave' }
  | { type: 'drop'; paths: string[]; position: DragPosition };

function readPosition(payload: unknown): DragPosition {
  const p = (payload as { position?: { x?: unknown; y?: unknown } } | null)?.position;
  const x = typeof p?.x === 'number' && Number.isFinite(p.x) ? p.x : 0;
  const y = typeof p?.y === 'number' && Number.isFinite(p.y) ? p.y : 0;
  return { x, y };
}

function readPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

/** Turns a shell event's payload into a drag event. */
export function parseDragEvent(event: string, payload: unknown): DragDropEvent | null {
  switch (event) {
    case DRAG_ENTER:
      return { type: 'enter', position: readPosition(payload) };
    case DRAG_OVER:
      return { type: 'over', position: readPosition(payload) };
    case DRAG_LEAVE:
      return { type: 'leave' };
    case DRAG_DROP:
      return { type: 'drop', paths: readPaths(payload), position: readPosition(payload) };
    default:
      return null;
  }
}

/** Subscribes `handler` to the window's file drag events; answers the unsubscribe. */
export function onDragDrop(handler: (event: DragDropEvent) => void): Unlisten {
  if (!isDesktop()) return () => {};
  let stopped = false;
  const unlistens: Unlisten[] = [];
  for (const name of [DRAG_ENTER, DRAG_OVER, DRAG_LEAVE, DRAG_DROP]) {
    listen(name, (payload) => {
      const event = parseDragEvent(name, payload);
      if (!stopped && event) handler(event);
    })
      .then((unlisten) => {
        // Unsubscribed before the subscription came through: drop it at once.
        if (stopped) unlisten();
        else unlistens.push(unlisten);
      })
      .catch(() => {});
  }
  return () => {
    stopped = true;
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}

// ---- the project bar's drop zone ----

export interface DropFlags {
  dragging: boolean;
  overZone: boolean;
  staging: boolean;
}

export const IDLE_DROP_FLAGS: DropFlags = { dragging: false, overZone: false, staging: false };

export interface DropRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Whether a drag position lies over the drop button widened by 28 px left and right, 18 px
 * above and 24 px below. The position is tried in device pixels first, then as given.
 */
export function inDropZone(rect: DropRect | null, position: DragPosition, devicePixelRatio: number): boolean {
  if (!rect) return false;
  const inside = (x: number, y: number) =>
    x >= rect.left - 28 && x <= rect.right + 28 && y >= rect.top - 18 && y <= rect.bottom + 24;
  const ratio = devicePixelRatio > 0 && Number.isFinite(devicePixelRatio) ? devicePixelRatio : 1;
  return inside(position.x / ratio, position.y / ratio) || inside(position.x, position.y);
}

export type DropAction = DragDropEvent | { type: 'staging'; running: boolean };

export interface DropContext {
  /** A project is active and neither project dialog is open. */
  accepting: boolean;
  /** The event's position lies over the drop zone (see inDropZone). */
  inZone: boolean;
}

export interface DropStep {
  flags: DropFlags;
  /** Paths to stage now, or null. */
  stage: string[] | null;
}

/** The bar's flags after one drag event or staging change, and whether to stage. */
export function reduceDrop(flags: DropFlags, action: DropAction, context: DropContext): DropStep {
  if (action.type === 'staging') return { flags: { ...flags, staging: action.running }, stage: null };
  const cleared = { ...flags, dragging: false, overZone: false };
  if (!context.accepting) return { flags: cleared, stage: null };
  switch (action.type) {
    case 'enter':
    case 'over':
      return { flags: { ...flags, dragging: true, overZone: context.inZone }, stage: null };
    case 'leave':
      return { flags: cleared, stage: null };
    case 'drop': {
      // A staging already running keeps the zone closed, as its button is disabled.
      const take = context.inZone && action.paths.length > 0 && !flags.staging;
      return { flags: cleared, stage: take ? action.paths : null };
    }
  }
}

export type DropLabel = 'release' | 'here' | 'rest';

/** Which label the drop button shows. */
export function dropLabel(flags: DropFlags): DropLabel {
  if (flags.overZone) return 'release';
  if (flags.dragging) return 'here';
  return 'rest';
}
