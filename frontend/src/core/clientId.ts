// This page's own name among the clients of the core: each tab or window gets a fresh one when
// it loads (a duplicated tab too, so it is kept in memory, not in session storage). The core
// scopes per-view work to it, such as which earlier search a new one supersedes.
function freshId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

const id = freshId();

export function clientId(): string {
  return id;
}

/** The search channel of `view` ("sidebar", "palette") in this client. */
export function searchChannel(view: string): string {
  return `${id}:${view}`;
}
