// A stand-in for the core behind the browser bridge in component tests: each command answers from
// a handler (a thrown string is the core's error text, a thrown CoreError the error with its kind),
// and every call is recorded.
import { vi } from 'vitest';
import { CoreError } from '../core/coreError';

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCore {
  calls: { name: string; args: Record<string, unknown> }[];
  callsOf: (name: string) => Record<string, unknown>[];
  handlers: Record<string, Handler>;
}

export function installFakeCore(handlers: Record<string, Handler>): FakeCore {
  const core: FakeCore = {
    calls: [],
    callsOf: (name) => core.calls.filter((c) => c.name === name).map((c) => c.args),
    handlers,
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: { body?: string }) => {
      const name = decodeURIComponent(String(url).replace(/^.*\/invoke\//, ''));
      const args = init?.body ? (JSON.parse(init.body) as Record<string, unknown>) : {};
      core.calls.push({ name, args });
      const handler = core.handlers[name];
      if (!handler) {
        return new Response(JSON.stringify({ ok: false, error: `Command ${name} not found`, kind: 'shell.command_not_found', fields: { name } }));
      }
      try {
        return new Response(JSON.stringify({ ok: true, value: (await handler(args)) ?? null }));
      } catch (reason) {
        const kinded = reason instanceof CoreError ? { kind: reason.kind, fields: reason.fields } : {};
        return new Response(JSON.stringify({ ok: false, error: String(reason), ...kinded }));
      }
    }),
  );
  return core;
}

/** Waits until the check passes, letting React settle (inside act) before each try. */
export async function settle(check: () => void): Promise<void> {
  const { act } = await import('react');
  // Generous: lazily loaded views are transformed on first import, slowly on a loaded machine.
  await vi.waitFor(
    async () => {
      await act(async () => {});
      check();
    },
    { timeout: 10_000, interval: 20 },
  );
}

/** Drops React's "not wrapped in act(...)" notes; every other console error still shows. */
export function quietActWarnings(): void {
  const original = console.error.bind(console);
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
    const first = typeof args[0] === 'string' ? args[0] : '';
    if (first.includes('not wrapped in act(') || first.includes('was not wrapped in act')) return;
    original(...args);
  });
}
