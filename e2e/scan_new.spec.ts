// The project bar's "Scan New" against a real core and the stand-in sidecar: an unbound project
// asks for a folder first, new files open the review, an up-to-date folder says so.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { callInPage, expect, openApp, test } from './fixtures';

test('Scan New binds a folder, queues new files for review and reports an up-to-date folder', async ({ page, core }) => {
  const folder = path.join(core.home, 'reading');
  await mkdir(folder, { recursive: true });
  await openApp(page, core);
  const made = await callInPage(page, core, 'create_case', { name: 'Reading', securityLevel: 'saas' });
  expect(made.ok, made.text).toBe(true);
  await page.reload();
  const scan = page.getByTestId('scan-new-button');
  await expect(scan).toHaveAttribute('title', '绑定并增量扫描本课题资料文件夹');

  // Cancelling the folder chooser does nothing.
  await scan.click();
  const chooser = page.getByRole('dialog', { name: '为「Reading」绑定本课题资料文件夹（后续新增文献放入即可一键扫描）' });
  await chooser.getByRole('button', { name: '取消' }).click();
  await expect(page.getByTestId('status-chip')).toHaveCount(0);

  await scan.click();
  await chooser.locator('[name="path"]').fill(folder);
  await chooser.getByRole('button', { name: '确定' }).click();
  await expect(page.getByTestId('status-chip')).toHaveText('✓ 本课题资料文件夹无新增未入库文献');
  await expect(scan).toHaveAttribute('title', `一键增量扫描本课题资料文件夹（${folder}），仅解析新增文献`);

  await writeFile(path.join(folder, 'notes.md'), '# Notes\n\nFirst reading notes.\n');
  await scan.click();
  await expect(page.getByTestId('status-chip')).toHaveText('发现 1 份待确认文献，请在弹窗中筛选确认后开始转录');
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  await expect(review.getByTestId('import-row')).toHaveCount(1);
  await expect(review.getByTestId('import-row')).toHaveAttribute('data-file', 'notes.md');
});
