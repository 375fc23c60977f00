// Unit tests start no server, so none may reach one: a request that a test did not answer with
// its own stub is refused, and the test that made it fails.
import { afterEach, expect } from 'vitest';

const unanswered: string[] = [];

function refuse(input: unknown): Promise<Response> {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : String((input as { url?: string })?.url ?? input);
  unanswered.push(url);
  return Promise.reject(new TypeError(`no server in unit tests: ${url}`));
}

globalThis.fetch = refuse as typeof fetch;

afterEach(() => {
  const made = unanswered.splice(0);
  expect(made, 'requests that no stub answered').toEqual([]);
});
