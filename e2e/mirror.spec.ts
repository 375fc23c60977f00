// The offline mirror in the project editor against a real core and real folders: created in the
// Documents folder, refreshed, synced back with conflict copies on both sides, released.
import { mkdir, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { callInPage, expect, openApp, test, type Core } from './fixtures';
import { call } from './readerLibrary';

async function put(file: string, text: string, mtimeSec?: number): Promise<void> {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, text);
  if (mtimeSec !== undefined) {
    const { utimes } = await import('node:fs/promises');
    await utimes(file, mtimeSec, mtimeSec);
  }
}

async function exists(file: string): Promise<boolean> {
  return stat(file).then(
    () => true,
    () => false,
  );
}

async function openEditor(page: Page) {
  const dropdown = page.getByTestId('project-dropdown');
  if (!(await dropdown.isVisible())) await page.getByTestId('project-button').click();
  await dropdown.getByRole('button', { name: '编辑 / 离线迁移' }).click();
  const edit = page.getByTestId('edit-project-dialog');
  await expect(edit).toBeVisible();
  return edit;
}

/** Makes the project before the page first opens, so that it opens on it. */
async function makeProject(core: Core, source: string): Promise<string> {
  return (await call<{ id: string }>(core, 'create_case', { name: 'Thesis', securityLevel: 'saas', sourceDir: source })).id;
}

test('the offline mirror is made, synced both ways keeping both versions, and released', async ({ page, core }) => {
  test.setTimeout(90_000);
  const source = path.join(core.home, 'lab-nas', 'thesis');
  await put(path.join(source, 'a.txt'), 'a original\n', 1_700_000_001);
  await put(path.join(source, 'ch1', 'b.txt'), 'b original\n', 1_700_000_002);
  await mkdir(path.join(core.home, 'Documents'), { recursive: true });
  const id = await makeProject(core, source);
  await openApp(page, core);
  await expect(page.getByTestId('active-project-name')).toHaveText('Thesis');

  const edit = await openEditor(page);
  await expect(edit.getByTestId('mirror-create')).toBeVisible();
  await edit.getByRole('button', { name: '一键建立本机离线镜像' }).click();
  const mirror = path.join(core.home, 'Documents', 'Vantrel_离线课题', `Thesis_${id.replace(/^case_/, '').slice(0, 6)}`);
  // A sync flushes its writes (syncfs waits for every writer of the file system): slow on a busy machine.
  await expect(edit.getByTestId('mirror-ready-line')).toHaveText('🟢 本机离线镜像就绪（2 份 · 22 B）', { timeout: 30_000 });
  await expect(edit.getByTestId('mirror-path')).toHaveText(mirror);
  await expect(edit.getByTestId('folder-notice')).toHaveText(
    '✓ 外出/图书馆离线镜像已就绪（新增/更新 2 份，共 2 份 · 22 B）。断网后可随时离线查阅全部原件与拖入新文献。',
  );
  expect(await readFile(path.join(mirror, 'ch1', 'b.txt'), 'utf8')).toBe('b original\n');

  // a.txt changes on both sides; a refresh keeps the local version aside.
  await put(path.join(source, 'a.txt'), 'a from the lab\n', 1_700_000_100);
  await put(path.join(mirror, 'a.txt'), 'a from the library\n', 1_700_000_200);
  await edit.getByRole('button', { name: '更新本机镜像' }).click();
  await expect(edit.getByTestId('folder-notice')).toContainText('新增/更新 1 份', { timeout: 30_000 });
  expect(await readFile(path.join(mirror, 'a.txt'), 'utf8')).toBe('a from the lab\n');
  expect(await readFile(path.join(mirror, 'a_本机离线保留.txt'), 'utf8')).toBe('a from the library\n');

  // b.txt changes on both sides and a new file arrives offline: the release refuses.
  await put(path.join(source, 'ch1', 'b.txt'), 'b from the lab\n', 1_700_000_300);
  await put(path.join(mirror, 'ch1', 'b.txt'), 'b from the library\n', 1_700_000_400);
  await put(path.join(mirror, 'new.txt'), 'found in the library\n', 1_700_000_500);
  await put(path.join(mirror, '.kept-hidden'), 'never listed\n');
  await edit.getByRole('button', { name: '释放本机空间' }).click();
  await expect(edit.getByTestId('dialog-error')).toHaveText(
    '检测到本机离线镜像中有 3 份外出新增或修改的文献文件尚未同步回原课题文件夹（NAS）。请先连接原目录点击「同步回主目录」，以免误删新材料。',
  );
  await expect(edit.getByTestId('mirror-ready')).toBeVisible();

  await edit.getByRole('button', { name: '同步回主目录' }).click();
  await expect(edit.getByTestId('folder-notice')).toHaveText(
    '✓ 双向增量同步完成：写回主目录 3 份，从主目录拉取 0 份（含 1 份同名异构自动保留副本）。',
    { timeout: 30_000 },
  );
  for (const folder of [source, mirror]) {
    expect(await readFile(path.join(folder, 'ch1', 'b_外出新增.txt'), 'utf8')).toBe('b from the library\n');
    expect(await readFile(path.join(folder, 'a_本机离线保留.txt'), 'utf8')).toBe('a from the library\n');
    expect(await readFile(path.join(folder, 'new.txt'), 'utf8')).toBe('found in the library\n');
  }
  expect(await readFile(path.join(source, 'ch1', 'b.txt'), 'utf8')).toBe('b from the lab\n');
  await expect(edit.getByTestId('mirror-unsynced')).toHaveCount(0);

  await edit.getByRole('button', { name: '释放本机空间' }).click();
  await expect(edit.getByTestId('folder-notice')).toHaveText('已安全释放本机离线镜像空间（主目录原文件保持完好）。');
  await expect(edit.getByTestId('mirror-create')).toBeVisible();
  // The synced files are gone; what the mirror never listed stays.
  expect(await readdir(mirror)).toEqual(['.kept-hidden']);
  expect(await readFile(path.join(source, 'a.txt'), 'utf8')).toBe('a from the lab\n');
  const listed = await callInPage(page, core, 'list_cases');
  expect((listed.value as { id: string; local_mirror_dir: string | null }[]).find((c) => c.id === id)?.local_mirror_dir).toBeNull();
  expect(await exists(path.join(source, '.kept-hidden'))).toBe(false);
});

test('a typed folder is bound before the mirror is made; a cancelled custom folder does nothing', async ({ page, core }) => {
  const source = path.join(core.home, 'papers');
  await put(path.join(source, 'p.pdf'), '%PDF-1.4 tiny\n');
  await call(core, 'create_case', { name: 'Notes', securityLevel: 'saas' });
  await openApp(page, core);
  const edit = await openEditor(page);
  await expect(edit.getByTestId('mirror-box')).toHaveCount(0);
  await edit.getByRole('button', { name: '选择目录…' }).click();
  const picker = page.getByRole('dialog', { name: '选择课题文献文件夹（论文、教材或研究资料目录）' });
  await picker.locator('[name="path"]').fill(source);
  await picker.getByRole('button', { name: '确定' }).click();
  await expect(edit.getByTestId('mirror-create')).toBeVisible();

  await edit.getByRole('button', { name: '自选本机目录…' }).click();
  const custom = page.getByRole('dialog', { name: '选择本机离线镜像保存目录（请选择本机内置硬盘上的空文件夹）' });
  await expect(custom).toBeVisible();
  await custom.getByRole('button', { name: '取消' }).click();
  await expect(edit.getByTestId('mirror-create')).toBeVisible();
  await expect(edit.getByTestId('folder-notice')).toHaveCount(0);

  const target = path.join(core.home, 'mirrors', 'notes');
  await edit.getByRole('button', { name: '自选本机目录…' }).click();
  await custom.locator('[name="path"]').fill(target);
  await custom.getByRole('button', { name: '确定' }).click();
  await expect(edit.getByTestId('mirror-ready-line')).toHaveText('🟢 本机离线镜像就绪（1 份 · 14 B）', { timeout: 30_000 });
  const listed = await callInPage(page, core, 'list_cases');
  expect((listed.value as { source_dir: string | null }[])[0].source_dir).toBe(source);
  expect(await readFile(path.join(target, 'p.pdf'), 'utf8')).toBe('%PDF-1.4 tiny\n');
});

test('what a sync passes over is named in the editor, and an emptied source folder reads as an unmounted drive', async ({ page, core }) => {
  test.setTimeout(90_000);
  const { rename, symlink } = await import('node:fs/promises');
  const source = path.join(core.home, 'nas-share', 'thesis');
  await put(path.join(source, 'a.txt'), 'a\n', 1_700_000_001);
  await put(path.join(source, '.draft.txt'), 'hidden draft\n', 1_700_000_002);
  await put(path.join(source, 'work', 'scratch.txt'), 'scratch\n', 1_700_000_003);
  await symlink(path.join(source, 'a.txt'), path.join(source, 'a-link.txt'));
  await mkdir(path.join(core.home, 'Documents'), { recursive: true });
  const id = await makeProject(core, source);
  await openApp(page, core);
  let edit = await openEditor(page);
  await edit.getByRole('button', { name: '一键建立本机离线镜像' }).click();
  await expect(edit.getByTestId('mirror-ready-line')).toHaveText('🟢 本机离线镜像就绪（1 份 · 2 B）', { timeout: 30_000 });
  await expect(edit.getByTestId('mirror-report-passed-title')).toHaveText('3 项未同步：');
  const passed = edit.getByTestId('mirror-report-passed');
  await expect(passed).toContainText('.draft.txt — 隐藏文件或文件夹，不同步（主目录）');
  await expect(passed).toContainText('a-link.txt — 快捷方式（符号链接），不同步（主目录）');
  await expect(passed).toContainText('work — 本软件的工作文件夹，不同步（主目录）');
  await expect(edit.getByTestId('mirror-last-skips')).toHaveText('上次同步：0 个无法读取、3 项未同步。');

  // The share goes away and leaves an empty folder where it was mounted; work is added offline.
  const mirror = path.join(core.home, 'Documents', 'Vantrel_离线课题', `Thesis_${id.replace(/^case_/, '').slice(0, 6)}`);
  await rename(path.join(core.home, 'nas-share'), path.join(core.home, 'nas-share-away'));
  await mkdir(source, { recursive: true });
  await put(path.join(mirror, 'offline.txt'), 'written away\n', 1_700_000_500);
  await page.keyboard.press('Escape');
  await page.reload();
  edit = await openEditor(page);
  await expect(edit.getByTestId('mirror-source-unmounted')).toHaveText('主目录所在的磁盘似乎没有挂载');
  await expect(edit.getByTestId('mirror-source-offline')).toBeVisible();
  await expect(edit.getByTestId('mirror-sync-up')).toBeDisabled();
  await edit.getByRole('button', { name: '释放本机空间' }).click();
  await expect(edit.getByTestId('dialog-error')).toContainText('主课题文件夹所在的磁盘似乎没有挂载');
  await expect(edit.getByTestId('mirror-ready')).toBeVisible();
  const bad = await callInPage(page, core, 'sync_mirror_back_to_source', { caseId: id });
  expect(bad.ok).toBe(false);
  expect(bad.text).toContain('似乎没有挂载');
  expect(await readdir(source)).toEqual([]);
  expect(await readFile(path.join(mirror, 'offline.txt'), 'utf8')).toBe('written away\n');
});
