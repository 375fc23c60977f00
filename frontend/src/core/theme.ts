// Theme and serif prose: the stored choices and their classes on the document's root element.
import { readStored, writeStored } from './storage';
import { SERIF_PROSE_KEY, THEME_MODE_KEY } from './storageKeys';

export type ThemeMode = 'light' | 'dark';

/** Only the exact text "dark" gives the dark theme. */
export function resolveTheme(stored: string | null): ThemeMode {
  return stored === 'dark' ? 'dark' : 'light';
}

/** Only the exact text "1" turns serif prose on. */
export function resolveSerif(stored: string | null): boolean {
  return stored === '1';
}

export function readTheme(): ThemeMode {
  return resolveTheme(readStored(THEME_MODE_KEY));
}

export function readSerif(): boolean {
  return resolveSerif(readStored(SERIF_PROSE_KEY));
}

export function storeTheme(theme: ThemeMode): void {
  writeStored(THEME_MODE_KEY, theme);
}

export function storeSerif(serif: boolean): void {
  writeStored(SERIF_PROSE_KEY, serif ? '1' : '0');
}

export function applyTheme(theme: ThemeMode, serif: boolean, root: HTMLElement | undefined = globalThis.document?.documentElement): void {
  if (!root) return;
  root.classList.toggle('dark', theme === 'dark');
  root.classList.toggle('pm-serif', serif);
}
