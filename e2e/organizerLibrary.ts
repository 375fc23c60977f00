// Opening the organizer view in a language and theme, for the organizer's browser tests.
import { expect, type Page } from '@playwright/test';
import type { Core } from './fixtures';

/** Opens the interface on the organizer, at a window size (1440 × 900 unless said), and waits for its filing list. */
export async function openOrganizer(
  page: Page,
  core: Core,
  lang: 'zh' | 'en' | 'ja' = 'zh',
  theme: 'light' | 'dark' = 'light',
  size: { width: number; height: number } = { width: 1440, height: 900 },
): Promise<void> {
  await page.addInitScript(
    ([l, t]) => {
      localStorage.setItem('pm_ui_lang_v1', l);
      localStorage.setItem('pm_theme_mode_v1', t);
    },
    [lang, theme],
  );
  await page.setViewportSize(size);
  await page.goto(core.url);
  await page.getByTestId('nav-rail').getByRole('button', { name: { zh: '归档', en: 'Sort', ja: '整理' }[lang], exact: true }).click();
  await expect(page.getByTestId('organizer-view')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('filing-list')).toBeVisible({ timeout: 30_000 });
}
