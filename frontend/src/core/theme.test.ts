// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { applyTheme, resolveSerif, resolveTheme } from './theme';

describe('theme resolution', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['Dark', 'light'],
    ['DARK', 'light'],
    ['', 'light'],
    [null, 'light'],
  ] as const)('stored %j gives %s', (stored, want) => {
    expect(resolveTheme(stored)).toBe(want);
  });

  it.each([
    ['1', true],
    ['0', false],
    ['true', false],
    [' 1', false],
    [null, false],
  ] as const)('stored serif %j gives %s', (stored, want) => {
    expect(resolveSerif(stored)).toBe(want);
  });

  it('sets and removes the classes on the root element without touching the edition marker', () => {
    const root = document.createElement('html');
    root.classList.add('pm-edition-vantrel');
    applyTheme('dark', true, root);
    expect([...root.classList].sort()).toEqual(['dark', 'pm-edition-vantrel', 'pm-serif']);
    applyTheme('light', false, root);
    expect([...root.classList]).toEqual(['pm-edition-vantrel']);
  });
});
