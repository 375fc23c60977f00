// Imported documents reach the literature sidebar while the batch still runs, and a finished row of
// the import queue opens its document in the reader.
import type { Page } from '@playwright/test';
import { expect, openApp, test } from './fixtures';
import { KEYED_VAULT, makeSources } from './readerLibrary';

// Two files take their time: whatever the order, one of them is still being read when the first
// document arrives.
const SLOW = { steps: [{ sleep_ms: 4000 }, { write_blocks: 'real' }] };
const SLOW_TWO = JSON.stringify({ by_input: { 'review.docx': SLOW, 'grades.xlsx': SLOW } });

test.use({ vaultFiles: KEYED_VAULT, coreEnv: { VANTREL_ENGINE_SCRIPT: SLOW_TWO } });

async function answerPathDialog(page: Page, title: string, value: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name: title });
  await expect(dialog).toBeVisible();
  await dialog.locator('[name="path"]').fill(value);
  await dialog.getByRole('button', { name: '确定' }).click();
  await expect(dialog).toBeHidden();
}

test('documents appear in the sidebar as the batch runs, and a finished row opens in the reader', async ({ page, core, pageErrors }) => {
  test.setTimeout(150_000);
  const folder = await makeSources(core.home);
  await openApp(page, core);
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: '选择课题资料文件夹…' }).click();
  await answerPathDialog(page, '选择课题文献文件夹（论文、教材或研究资料目录）', folder);
  await create.getByLabel('课题 / 课程名称 *').fill('Reading Group');
  await create.getByRole('button', { name: '确认创建课题' }).click();
  const review = page.getByTestId('import-review-dialog');
  await expect(review.getByTestId('import-row')).toHaveCount(4, { timeout: 30_000 });
  await review.getByTestId('start-import').click();

  // While a slow file is still being read, the sidebar already lists what has arrived.
  const rows = page.getByTestId('doc-row');
  await expect.poll(() => rows.count(), { timeout: 60_000 }).toBeGreaterThanOrEqual(1);
  expect(await review.getByTestId('import-summary').count()).toBe(0);
  await expect(review.getByTestId('import-summary')).toHaveText('批量任务结束：成功 4 / 4 份，失败 0 份。', { timeout: 90_000 });
  await expect(rows).toHaveCount(4);

  // A finished row opens its document in the reader.
  await review.locator('[data-testid="import-row"][data-file="notes.md"]').getByTestId('import-row-open').click();
  await expect(review).toBeHidden();
  await expect(page.getByTestId('reader-title')).toHaveText('notes', { timeout: 30_000 });
  await expect(page.getByTestId('native-text')).toContainText('研究笔记', { timeout: 15_000 });
  expect(pageErrors).toEqual([]);
});
