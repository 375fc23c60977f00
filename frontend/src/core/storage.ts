// Local storage that never throws: a web view may refuse storage, and every caller treats a
// failure as "nothing stored" or "not written".

export function readStored(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Whether the key is present at all; a storage error counts as absent. */
export function hasStored(key: string): boolean {
  return readStored(key) !== null;
}

export function writeStored(key: string, value: string): boolean {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** This tab's own storage (it survives a reload of the tab, not a new tab); never throws. */
export function readTabStored(key: string): string | null {
  try {
    return globalThis.sessionStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeTabStored(key: string, value: string | null): void {
  try {
    const storage = globalThis.sessionStorage;
    if (!storage) return;
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
  } catch {
    // refused: a reload opens the first project
  }
}
