import { describe, expect, it, vi } from 'vitest';
import { createEventBus } from './eventBus';

describe('event bus', () => {
  it('calls handlers synchronously in registration order', () => {
    const bus = createEventBus();
    const calls: string[] = [];
    bus.on('m', (p) => calls.push(`a:${String(p)}`));
    bus.on('m', (p) => calls.push(`b:${String(p)}`));
    bus.on('other', () => calls.push('other'));
    bus.emit('m', 1);
    expect(calls).toEqual(['a:1', 'b:1']);
  });

  it('holds a handler once however often it is registered, and one unsubscribe removes it', () => {
    const bus = createEventBus();
    const handler = vi.fn();
    const off = bus.on('m', handler);
    bus.on('m', handler);
    bus.emit('m', 'x');
    expect(handler).toHaveBeenCalledTimes(1);
    off();
    bus.emit('m', 'y');
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('unsubscribe is idempotent and never removes a later registration', () => {
    const bus = createEventBus();
    const handler = vi.fn();
    const first = bus.on('m', handler);
    first();
    bus.on('m', handler);
    first();
    bus.emit('m', null);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('skips a handler removed during emit before its turn', () => {
    const bus = createEventBus();
    const late = vi.fn();
    let offLate = () => {};
    bus.on('m', () => offLate());
    offLate = bus.on('m', late);
    bus.emit('m', null);
    expect(late).not.toHaveBeenCalled();
  });

  it('calls a handler added during emit in the same emit', () => {
    const bus = createEventBus();
    const added = vi.fn();
    let once = true;
    bus.on('m', () => {
      if (once) {
        once = false;
        bus.on('m', added);
      }
    });
    bus.emit('m', 7);
    expect(added).toHaveBeenCalledWith(7);
  });

  it('does nothing for a name nobody registered', () => {
    const bus = createEventBus();
    expect(() => bus.emit('nobody', {})).not.toThrow();
  });

  it('lets a throwing handler stop the emit and reach the caller', () => {
    const bus = createEventBus();
    const after = vi.fn();
    bus.on('m', () => {
      throw new Error('boom');
    });
    bus.on('m', after);
    expect(() => bus.emit('m', null)).toThrow('boom');
    expect(after).not.toHaveBeenCalled();
  });
});
