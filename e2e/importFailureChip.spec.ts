// An import's failure stays with its project, in the vault, until the user dismisses it: a clean
// import in another project leaves it, a reload brings it back with its cause, and another tab
// of the core shows it and hears its dismissal.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, keepShot, openApp, SETTINGS_FILE, test as base } from './fixtures';
import { createProjectOnFolder, CREATE_DIALOG_WORDS } from './createProject';
import { LOOPBACK_VISION_MODEL, startLoopbackModel } from './loopbackModel';
import { encryptedPdf } from './sourceFiles';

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

async function importAll(page: Page, name: string, folder: string, files: string[]): Promise<void> {
  const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, name, folder);
  await expect(review.getByTestId('import-row')).toHaveCount(files.length, { timeout: 30_000 });
  await review.getByTestId('start-import').click();
  await expect(review.getByTestId('import-done-close')).toBeVisible({ timeout: 90_000 });
  await review.getByTestId('import-done-close').click();
  await expect(review).toBeHidden();
}

async function choose(page: Page, name: string): Promise<void> {
  if ((await page.getByTestId('active-project-name').textContent()) === name) return;
  await page.getByTestId('project-button').click();
  await page.getByTestId('project-dropdown').getByText(name, { exact: true }).click();
  await expect(page.getByTestId('active-project-name')).toHaveText(name);
}

test('a failure chip survives a clean import in another project and a reload, and opens its failed item with its cause in any tab', async ({ page, core, context, pageErrors }) => {
  test.setTimeout(180_000);
  const theses = path.join(core.home, 'Theses');
  const notes = path.join(core.home, 'Notes');
  await mkdir(theses, { recursive: true });
  await mkdir(notes, { recursive: true });
  await writeFile(path.join(theses, 'locked.pdf'), encryptedPdf('open-sesame'));
  await writeFile(path.join(theses, 'outline.txt'), 'Chapter one: method.\n');
  await writeFile(path.join(notes, 'clean.txt'), 'A clean note.\n');
  await openApp(page, core);

  await importAll(page, 'Theses', theses, ['locked.pdf', 'outline.txt']);
  const chip = page.getByTestId('import-failed-button');
  await expect(chip).toHaveText('1 份导入失败');

  // A clean batch in another project: that project has nothing to report, this one keeps its chip.
  await importAll(page, 'Notes', notes, ['clean.txt']);
  await expect(page.getByTestId('active-project-name')).toHaveText('Notes');
  await expect(chip).toHaveCount(0);
  await choose(page, 'Theses');
  await expect(chip).toHaveText('1 份导入失败');

  // A reload: the chip comes back from the vault and opens the failed file with its cause.
  await page.reload();
  await expect(page.locator('main')).toBeVisible();
  await choose(page, 'Theses');
  await expect(chip).toHaveText('1 份导入失败');
  await chip.click();
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  const row = review.locator('[data-testid="import-row"][data-file="locked.pdf"]');
  await expect(row).toHaveAttribute('data-status', 'failed');
  await expect(row.getByTestId('import-row-detail')).toHaveText(/password|Password/);
  await expect(review.getByTestId('retry-failed')).toContainText('(1)');
  await expect(review).not.toContainText('重新解析全部 (0 份)');
  await keepShot(page, 'failure-queue-after-reload-zh-light');
  await review.getByRole('button', { name: '关闭', exact: true }).last().click();
  await expect(review).toBeHidden();

  // Another tab of the core shows the project's chip; a dismissal there reaches this tab.
  const second = await context.newPage();
  await openApp(second, core);
  await choose(second, 'Theses');
  await expect(second.getByTestId('import-failed-button')).toHaveText('1 份导入失败');
  await second.getByTestId('import-failed-dismiss').click();
  await expect(second.getByTestId('import-failed-button')).toHaveCount(0);
  await expect(chip).toHaveCount(0, { timeout: 10_000 });
  await page.reload();
  await expect(page.locator('main')).toBeVisible();
  await choose(page, 'Theses');
  await expect(chip).toHaveCount(0);
  expect(pageErrors).toEqual([]);
});
