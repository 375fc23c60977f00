// Screenshots of the screens a user meets around imports, search and other windows, in every
// interface language and theme at 1280×800: the failure queue reopened after a reload, the reader
// on a query in another width, a recording's page, and two tabs of one core (a project deleted
// behind a tab, a rule added in the other tab). Taken only when VANTREL_SHOTS names a folder; each
// also checks that what it shows is there.
import { copyFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, keepShot, launchCore, SETTINGS_FILE, startCoreOn, test as base } from './fixtures';
import { LOOPBACK_VISION_MODEL, startLoopbackModel } from './loopbackModel';
import { call, createCase, importedProject, NOTE_MD, openReaderApp } from './readerLibrary';
import { encryptedPdf } from './sourceFiles';

const LANGS = ['zh', 'en', 'ja'] as const;
const THEMES = ['light', 'dark'] as const;
type Lang = (typeof LANGS)[number];
type Theme = (typeof THEMES)[number];
const RAIL_MASK: Record<Lang, string> = { zh: '脱敏', en: 'Mask', ja: '匿名化' };
const RAIL_READ: Record<Lang, string> = { zh: '精读', en: 'Read', ja: '精読' };
const LICENSE = '/usr/share/common-licenses/Apache-2.0';
const RECORDING = '/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav';

const test = base.extend<{ model: string }>({
  model: async ({}, use) => {
    const server = await startLoopbackModel();
    await use(server.url);
    await server.close();
  },
  vaultFiles: async ({ model }, use) => {
    await use({
      [SETTINGS_FILE]: JSON.stringify({
        ui_lang: 'zh',
        active_profile_id: 'prof_loopback',
        profiles: [
          { id: 'prof_loopback', name: 'Loopback', mode: 'local', provider: 'ollama', base_url: model, api_key: '', vlm_model: LOOPBACK_VISION_MODEL, llm_model: 'loopback-chat', requires_api_key: false },
        ],
      }),
    });
  },
});

test.skip(!process.env.VANTREL_SHOTS, 'screenshots only when VANTREL_SHOTS names a folder');

/** Opens the core's page in `lang` and `theme` at 1280×800, on the project named `name`. */
async function openOn(page: Page, url: string, lang: Lang, theme: Theme, name?: string): Promise<void> {
  await page.addInitScript(
    ([l, t]) => {
      localStorage.setItem('pm_ui_lang_v1', l);
      localStorage.setItem('pm_theme_mode_v1', t);
    },
    [lang, theme],
  );
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(url);
  await expect(page.locator('main')).toBeVisible();
  if (!name || (await page.getByTestId('active-project-name').textContent()) === name) return;
  await page.getByTestId('project-button').click();
  await page.getByTestId('project-dropdown').getByText(name, { exact: true }).click();
  await expect(page.getByTestId('active-project-name')).toHaveText(name);
}

for (const lang of LANGS) {
  for (const theme of THEMES) {
    test(`the failure queue after a reload (${lang}, ${theme})`, async ({ page, core }) => {
      test.setTimeout(120_000);
      const { caseId } = await importedProject(core, 'Theses', 'Theses', (dir) => writeFile(path.join(dir, 'outline.txt'), 'Chapter one: method.\n'));
      const locked = path.join(core.home, 'Theses', 'locked.pdf');
      await writeFile(locked, encryptedPdf('open-sesame'));
      await call(core, 'start_batch_import', { req: { case_id: caseId, resume: false, items: [{ item_id: 'item_locked', pdf_path: locked, replace: false }] } });
      await expect.poll(async () => (await call<unknown[]>(core, 'list_import_outcomes', { caseId })).length, { timeout: 60_000 }).toBe(1);
      await openOn(page, core.url, lang, theme, 'Theses');
      await page.getByTestId('import-failed-button').click();
      const review = page.getByTestId('import-review-dialog');
      await expect(review.locator('[data-testid="import-row"][data-file="locked.pdf"]')).toHaveAttribute('data-status', 'failed');
      await keepShot(page, `failure-queue-${lang}-${theme}`);
    });

    test(`the reader on a full-width query (${lang}, ${theme})`, async ({ page, core }) => {
      test.setTimeout(120_000);
      await importedProject(core, 'Licences', 'Licences', (dir) => copyFile(LICENSE, path.join(dir, 'apache-license.txt')));
      await openReaderApp(page, core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByTestId('scope-content').click();
      await page.getByTestId('sidebar-search').fill('ＶＥＲＳＩＯＮ\u30002.0， january');
      const hit = page.getByTestId('hit-card').filter({ hasText: 'Version 2.0' }).first();
      await expect(hit.getByTestId('match-mark')).toHaveText(['Version 2.0, January'], { timeout: 15_000 });
      await hit.click();
      await expect(page.getByTestId('native-text').getByTestId('match-mark')).toHaveText(['Version 2.0, January'], { timeout: 15_000 });
      await keepShot(page, `folded-query-reader-${lang}-${theme}`);
    });

    test(`two tabs of one core (${lang}, ${theme})`, async ({ browser }) => {
      test.setTimeout(120_000);
      const launched = await launchCore();
      const { core } = launched;
      const other = await startCoreOn(core);
      const context = await browser.newContext();
      try {
        const kept = await createCase(core, 'Kept Project');
        await importedProject(core, 'Doomed Project', 'Notes', (dir) => writeFile(path.join(dir, 'notes.md'), NOTE_MD));
        const doomed = (await call<{ id: string; name: string }[]>(core, 'list_cases')).find((c) => c.name === 'Doomed Project')!;
        const tabA = await context.newPage();
        const tabB = await context.newPage();
        await openOn(tabA, core.url, lang, theme, 'Doomed Project');
        await openOn(tabB, core.url, lang, theme, 'Kept Project');
        // A rule added in one tab shows in the other at once.
        for (const tab of [tabA, tabB]) {
          await tab.getByTestId('nav-rail').getByRole('button', { name: RAIL_MASK[lang], exact: true }).click();
          await expect(tab.getByTestId('redaction-view')).toBeVisible();
        }
        await openOn(tabA, core.url, lang, theme, 'Kept Project');
        await tabA.getByTestId('nav-rail').getByRole('button', { name: RAIL_MASK[lang], exact: true }).click();
        await tabB.getByTestId('redaction-add-text').fill('Zhang Wei');
        await tabB.getByTestId('redaction-add').click();
        await expect(tabA.getByTestId('redaction-row')).toContainText('Zhang Wei', { timeout: 10_000 });
        await keepShot(tabA, `two-tabs-rule-${lang}-${theme}`);
        // A project deleted by another window: the tab says so when it reads it.
        await openOn(tabB, core.url, lang, theme, 'Doomed Project');
        await tabB.getByTestId('nav-rail').getByRole('button', { name: RAIL_READ[lang], exact: true }).click();
        await expect(tabB.getByTestId('doc-row')).toHaveCount(1);
        await call(other.core, 'delete_case', { caseId: doomed.id });
        await tabB.getByTestId('doc-row').locator('button').first().click();
        await expect(tabB.getByTestId('gone-notice')).toBeVisible({ timeout: 15_000 });
        await keepShot(tabB, `two-tabs-project-gone-${lang}-${theme}`);
        void kept;
      } finally {
        await context.close();
        await other.stop();
        await launched.stop();
      }
    });
  }
}

for (const theme of THEMES) {
  test(`a recording's page (zh, ${theme})`, async ({ page, core }) => {
    test.setTimeout(120_000);
    await importedProject(core, 'Lectures', 'Lectures', (dir) => copyFile(RECORDING, path.join(dir, 'lecture.wav')));
    await openReaderApp(page, core, 'zh', theme);
    await page.setViewportSize({ width: 1280, height: 800 });
    await expect(page.getByTestId('media-player')).toBeVisible({ timeout: 20_000 });
    await expect(page.getByTestId('block-placeholder')).toBeVisible();
    await keepShot(page, `recording-page-zh-${theme}`);
  });
}
