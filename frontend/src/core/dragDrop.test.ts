import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  dropLabel,
  IDLE_DROP_FLAGS,
  inDropZone,
  onDragDrop,
  parseDragEvent,
  reduceDrop,
  type DragDropEvent,
  type DropAction,
  type DropContext,
  type DropFlags,
} from './dragDrop';

const at = { x: 10, y: 20 };
const idle = IDLE_DROP_FLAGS;
const dragging: DropFlags = { dragging: true, overZone: false, staging: false };
const over: DropFlags = { dragging: true, overZone: true, staging: false };
const staging: DropFlags = { dragging: false, overZone: false, staging: true };
const inZone: DropContext = { accepting: true, inZone: true };
const outside: DropContext = { accepting: true, inZone: false };
const closed: DropContext = { accepting: false, inZone: true };

describe('reduceDrop', () => {
  const cases: Array<[string, DropFlags, DropAction, DropContext, DropFlags, string[] | null]> = [
    ['enter outside the zone marks a drag', idle, { type: 'enter', position: at }, outside, dragging, null],
    ['enter over the zone', idle, { type: 'enter', position: at }, inZone, over, null],
    ['over moves onto the zone', dragging, { type: 'over', position: at }, inZone, over, null],
    ['over moves off the zone', over, { type: 'over', position: at }, outside, dragging, null],
    ['leave clears both', over, { type: 'leave' }, inZone, idle, null],
    ['drop over the zone stages the paths', over, { type: 'drop', paths: ['/a.pdf', '/b.zip'], position: at }, inZone, idle, ['/a.pdf', '/b.zip']],
    ['drop elsewhere is ignored', dragging, { type: 'drop', paths: ['/a.pdf'], position: at }, outside, idle, null],
    ['drop without paths stages nothing', over, { type: 'drop', paths: [], position: at }, inZone, idle, null],
    ['no project or dialog open: enter only clears', over, { type: 'enter', position: at }, closed, idle, null],
    ['no project or dialog open: over only clears', dragging, { type: 'over', position: at }, closed, idle, null],
    ['no project or dialog open: drop only clears', over, { type: 'drop', paths: ['/a.pdf'], position: at }, closed, idle, null],
    ['drop while staging runs is not staged twice', { ...over, staging: true }, { type: 'drop', paths: ['/a.pdf'], position: at }, inZone, staging, null],
    ['drag over the zone while staging keeps the staging flag', staging, { type: 'over', position: at }, inZone, { ...over, staging: true }, null],
    ['staging starts', idle, { type: 'staging', running: true }, closed, staging, null],
    ['staging ends and leaves the drag flags alone', { ...over, staging: true }, { type: 'staging', running: false }, inZone, over, null],
  ];
  it.each(cases)('%s', (_name, flags, action, context, wantFlags, wantStage) => {
    const step = reduceDrop(flags, action, context);
    expect(step.flags).toEqual(wantFlags);
    expect(step.stage).toEqual(wantStage);
  });
});

describe('inDropZone', () => {
  const rect = { left: 100, top: 10, right: 200, bottom: 40 };
  const cases: Array<[string, { x: number; y: number }, number, boolean]> = [
    ['inside', { x: 150, y: 25 }, 1, true],
    ['28 px to the left', { x: 72, y: 25 }, 1, true],
    ['29 px to the left', { x: 71, y: 25 }, 1, false],
    ['28 px to the right', { x: 228, y: 25 }, 1, true],
    ['18 px above', { x: 150, y: -8 }, 1, true],
    ['19 px above', { x: 150, y: -9 }, 1, false],
    ['24 px below', { x: 150, y: 64 }, 1, true],
    ['25 px below', { x: 150, y: 65 }, 1, false],
    ['device pixels divided by the ratio', { x: 300, y: 50 }, 2, true],
    ['logical pixels with a ratio of 2', { x: 150, y: 25 }, 2, true],
    ['outside either way', { x: 600, y: 300 }, 2, false],
    ['bad ratio counts as 1', { x: 150, y: 25 }, 0, true],
  ];
  it.each(cases)('%s', (_name, position, ratio, want) => {
    expect(inDropZone(rect, position, ratio)).toBe(want);
  });
  it('is false without a button', () => {
    expect(inDropZone(null, { x: 0, y: 0 }, 1)).toBe(false);
  });
});

describe('dropLabel', () => {
  it.each([
    [idle, 'rest'],
    [dragging, 'here'],
    [over, 'release'],
    [staging, 'rest'],
  ] as const)('%o shows %s', (flags, want) => {
    expect(dropLabel(flags)).toBe(want);
  });
});

describe('parseDragEvent', () => {
  it('reads the shell payloads and tolerates bad ones', () => {
    expect(parseDragEvent('vantrel://drag-enter', { position: { x: 3, y: 4 } })).toEqual({ type: 'enter', position: { x: 3, y: 4 } });
    expect(parseDragEvent('vantrel://drag-over', null)).toEqual({ type: 'over', position: { x: 0, y: 0 } });
    expect(parseDragEvent('vantrel://drag-leave', {})).toEqual({ type: 'leave' });
    expect(parseDragEvent('vantrel://drag-drop', { paths: ['/a.pdf', 7, ''], position: { x: 1, y: 'x' } })).toEqual({
      type: 'drop',
      paths: ['/a.pdf'],
      position: { x: 1, y: 0 },
    });
    expect(parseDragEvent('vantrel://other', {})).toBeNull();
  });
});

describe('onDragDrop', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('subscribes nothing in a plain browser', () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const stop = onDragDrop(() => {});
    stop();
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('hands the desktop window events to the handler until unsubscribed', async () => {
    const handlers = new Map<string, (envelope: unknown) => void>();
    vi.stubGlobal('__VANTREL__', {
      invoke: vi.fn(),
      listen: (event: string, handler: (envelope: unknown) => void) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    });
    const seen: DragDropEvent[] = [];
    const stop = onDragDrop((e) => seen.push(e));
    await Promise.resolve();
    await Promise.resolve();
    expect([...handlers.keys()].sort()).toEqual([
      'vantrel://drag-drop',
      'vantrel://drag-enter',
      'vantrel://drag-leave',
      'vantrel://drag-over',
    ]);
    handlers.get('vantrel://drag-enter')!({ event: 'vantrel://drag-enter', id: 1, payload: { position: { x: 5, y: 6 } } });
    handlers.get('vantrel://drag-drop')!({ event: 'vantrel://drag-drop', id: 2, payload: { paths: ['/x.pdf'], position: { x: 5, y: 6 } } });
    expect(seen).toEqual([
      { type: 'enter', position: { x: 5, y: 6 } },
      { type: 'drop', paths: ['/x.pdf'], position: { x: 5, y: 6 } },
    ]);
    stop();
    expect(handlers.size).toBe(0);
  });

  it('drops subscriptions that arrive after unsubscribing', async () => {
    const live = new Set<string>();
    vi.stubGlobal('__VANTREL__', {
      invoke: vi.fn(),
      listen: (event: string) => {
        live.add(event);
        return Promise.resolve(() => live.delete(event));
      },
    });
    const stop = onDragDrop(() => {});
    stop();
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(live.size).toBe(0);
  });
});
