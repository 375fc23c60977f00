// Relocating a project's folder when some entries cannot be copied: the notice says how many
// stayed behind and that the old folder still holds them, instead of inviting a clean-up.
import { mkdir, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { callInPage, expect, openApp, test } from './fixtures';

test('entries that are not copied are counted and the old folder is not offered for deletion', async ({ page, core }) => {
  const oldDir = path.join(core.home, 'research', 'Seminar');
  await mkdir(path.join(oldDir, '.drafts'), { recursive: true });
  await writeFile(path.join(oldDir, 'notes.txt'), 'seminar notes\n');
  await writeFile(path.join(oldDir, '.drafts', 'draft.txt'), 'hidden draft\n');
  await symlink(path.join(oldDir, 'notes.txt'), path.join(oldDir, 'notes-link.txt'));

  await page.goto(core.url);
  const created = await callInPage(page, core, 'create_case', {
    name: 'Seminar',
    securityLevel: 'local_only',
    practiceArea: 'general',
    clientSide: 'na',
    sourceDir: oldDir,
  });
  expect(created.ok, created.text).toBe(true);
  await openApp(page, core);
  await expect(page.getByTestId('active-project-name')).toHaveText('Seminar');

  await page.getByTestId('project-button').click();
  await page.getByTestId('project-dropdown').getByRole('button', { name: '编辑 / 离线迁移' }).click();
  const edit = page.getByRole('dialog').filter({ has: page.getByTestId('relocate-link') });
  await edit.getByTestId('relocate-link').click();
  const movedDir = path.join(core.home, 'research', 'Seminar-moved');
  const prompt = page.getByRole('dialog', { name: '选择迁移后的新课题文件夹位置（将完整复制原文件并自动更新本课题路径绑定）' });
  await prompt.locator('[name="path"]').fill(movedDir);
  await prompt.getByRole('button', { name: '确定' }).click();

  await expect(edit.getByTestId('relocate-notice')).toHaveText(
    `✓ 课题文件夹已迁移至 ${movedDir}（共复制 1 份文件 · 14 B）。另有 2 项未复制（隐藏项、链接、工作文件夹或仅在云端的文件），仍只保存在旧文件夹中，请勿删除旧文件夹。`,
  );
  await expect(edit.getByTestId('relocate-notice')).not.toContainText('清理');
});
