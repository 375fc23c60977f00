// The in-page save prompt of the browser bridge, from a real screen against a real core: it starts
// in the documents folder with a full path, browses into a folder, makes a new one, saves there,
// asks before overwriting, and the success line names the file by its full path.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { callInPage, expect, openApp, test } from './fixtures';

test.use({ homeFiles: { 'Documents/Drafts/old.csv': 'a,b\n', 'Documents/notes.txt': 'notes\n', 'Documents/.hidden.csv': 'x\n' } });

test('the save prompt browses, creates a folder, saves there and the success line shows the full path', async ({ page, core }) => {
  await page.goto(core.url);
  const created = await callInPage(page, core, 'create_case', {
    name: 'Seminar',
    securityLevel: 'local_only',
    practiceArea: 'general',
    clientSide: 'na',
  });
  expect(created.ok, created.text).toBe(true);
  await openApp(page, core);
  await expect(page.getByTestId('active-project-name')).toHaveText('Seminar');

  await page.getByRole('button', { name: '导出', exact: true }).click();
  const dialog = page.getByTestId('export-dialog');
  await dialog.getByTestId('export-content-timeline').click();
  await dialog.getByTestId('export-format-csv').click();
  await dialog.getByTestId('export-run').click();

  const prompt = page.getByTestId('browser-dialog');
  const field = prompt.locator('[name="path"]');
  const documents = path.join(core.home, 'Documents');
  // The suggested name sits in the documents folder: the field never shows a bare name.
  await expect(field).toHaveValue(new RegExp(`^${documents}/Seminar_[^/]+\\.csv$`));
  const name = path.basename(await field.inputValue());
  const list = prompt.getByTestId('browser-dialog-list');
  await expect(prompt.getByTestId('browser-dialog-folder')).toHaveText(documents);
  // Folders, and only the files the request's filter admits (no hidden ones).
  await expect(list.getByRole('button')).toHaveText(['Drafts']);

  await list.getByRole('button', { name: 'Drafts' }).click();
  await expect(prompt.getByTestId('browser-dialog-folder')).toHaveText(path.join(documents, 'Drafts'));
  await expect(list.getByRole('button')).toHaveText(['old.csv4 B']);

  // A name with "/" is refused in plain words, then a good one is made and entered.
  await prompt.getByRole('button', { name: '新建文件夹' }).click();
  await prompt.locator('[name="new-folder"]').fill('a/b');
  await prompt.getByRole('button', { name: '创建' }).click();
  await expect(prompt.getByTestId('browser-dialog-error')).toContainText('文件夹名称无效');
  await prompt.locator('[name="new-folder"]').fill('Chapter 1');
  await prompt.getByRole('button', { name: '创建' }).click();
  const target = path.join(documents, 'Drafts', 'Chapter 1');
  await expect(prompt.getByTestId('browser-dialog-folder')).toHaveText(target);
  await expect(prompt.getByTestId('browser-dialog-error')).toHaveCount(0);
  const saved = path.join(target, name);
  await expect(field).toHaveValue(saved);
  await prompt.getByRole('button', { name: '确定' }).click();
  await expect(prompt).toBeHidden();

  const result = dialog.getByTestId('export-report-result');
  await expect(result).toContainText('导出成功');
  await expect(result.getByTestId('written-file-path')).toHaveText(saved);
  // No desktop session behind this core: nothing could show the folder, so no button is offered.
  await expect(result.getByTestId('written-file-reveal')).toHaveCount(0);
  expect(existsSync(saved)).toBe(true);
  const first = readFileSync(saved);

  // Saving over it asks first; keeping it writes nothing.
  await dialog.getByTestId('export-run').click();
  await prompt.locator('[name="path"]').fill(saved);
  await prompt.getByRole('button', { name: '确定' }).click();
  await expect(prompt.getByTestId('browser-dialog-overwrite')).toContainText(`「${name}」已存在`);
  await prompt.getByRole('button', { name: '不替换' }).click();
  await prompt.getByRole('button', { name: '取消' }).click();
  await expect(prompt).toBeHidden();
  expect(readFileSync(saved)).toEqual(first);
});
