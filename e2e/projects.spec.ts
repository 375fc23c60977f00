// The project bar against a real core: projects created with a folder, listed in their groups,
// edited, moved, relocated and deleted through the page, checked in the core's answers.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { callInPage, expect, keepShot, openApp, test, type Core } from './fixtures';

interface Project {
  id: string;
  name: string;
  group_name: string;
  source_dir: string | null;
  discipline: string;
  citation_style: string;
  case_number: string | null;
  security_level: string;
  created_at: string;
}

const BROAD =
  '请勿直接将整个「桌面」「下载」或系统公共目录选为资料文件夹，请选择或新建该研究课题专属的资料文件夹。';

async function listCases(page: Page, core: Core): Promise<Project[]> {
  const answer = await callInPage(page, core, 'list_cases');
  expect(answer.ok, answer.text).toBe(true);
  return answer.value as Project[];
}

// The page's own path dialog stands in for the native folder picker outside the desktop window.
async function answerPathDialog(page: Page, title: string, value: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name: title });
  await expect(dialog).toBeVisible();
  await dialog.locator('[name="path"]').fill(value);
  await dialog.getByRole('button', { name: '确定' }).click();
  await expect(dialog).toBeHidden();
}

const PICK_TITLE = '选择课题文献文件夹（论文、教材或研究资料目录）';

async function openDropdown(page: Page) {
  const dropdown = page.getByTestId('project-dropdown');
  if (!(await dropdown.isVisible())) await page.getByTestId('project-button').click();
  await expect(dropdown).toBeVisible();
  return dropdown;
}

async function closeImportReview(page: Page) {
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  await review.getByRole('button', { name: '关闭', exact: true }).last().click();
  await expect(review).toBeHidden();
}

test('projects are created with a folder, grouped, edited, moved, relocated and deleted', async ({ page, core }) => {
  test.setTimeout(90_000);
  const work = path.join(core.home, 'research');
  const thesisDir = path.join(work, 'Thesis_VANTREL');
  await mkdir(thesisDir, { recursive: true });
  await writeFile(path.join(thesisDir, 'notes.txt'), 'chapter one notes\n');
  await openApp(page, core);
  const settingsBefore = await callInPage(page, core, 'get_settings');
  const fileBefore = await readFile(core.settingsFile, 'utf8').catch(() => null);

  // Create: the folder proposes the name, the group is typed anew.
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await expect(create).toBeVisible();
  await create.getByRole('button', { name: '选择课题资料文件夹…' }).click();
  await answerPathDialog(page, PICK_TITLE, `${thesisDir}/`);
  await expect(create.getByLabel('课题 / 课程名称 *')).toHaveValue('Thesis');
  await expect(create.getByRole('button', { name: '更换文件夹…' })).toBeVisible();
  await create.locator('[data-lens="stem_ai"]').click();
  await expect(create.getByLabel('默认引注规范')).toHaveValue('ieee');
  await create.getByLabel(/课题分组/).fill('博士开题');
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create).toBeHidden();
  await closeImportReview(page);

  let cases = await listCases(page, core);
  expect(cases).toHaveLength(1);
  const thesis = cases[0];
  expect(thesis).toMatchObject({ name: 'Thesis', group_name: '博士开题', source_dir: thesisDir, discipline: 'stem_ai', citation_style: 'ieee', security_level: 'saas' });
  await expect(page.getByTestId('active-project-name')).toHaveText('Thesis');
  await expect(page.getByTestId('active-group-badge')).toHaveText('博士开题');

  // A second group from the drop-down, then a project created from that group's header.
  let dropdown = await openDropdown(page);
  await dropdown.getByRole('button', { name: '新建分组' }).click();
  const groupInput = dropdown.getByLabel('分组名称');
  await expect(dropdown.getByRole('button', { name: '添加' })).toBeDisabled();
  await groupInput.fill('期末');
  await dropdown.getByRole('button', { name: '添加' }).click();
  const finals = dropdown.locator('[data-testid="group-section"][data-group="期末"]');
  await expect(finals).toContainText('暂无课题（可将下方课题归入此组）');
  await finals.getByTestId('group-header').hover();
  await finals.getByRole('button', { name: '在此分组新建课题' }).click();
  await expect(create).toBeVisible();
  await expect(create.getByLabel(/课题分组/)).toHaveValue('期末');
  await create.getByLabel('课题 / 课程名称 *').fill('Probability');
  // The list is newest first by creation time, which the database keeps to the second (equal
  // times go by id): the second project is created in a later second than the first.
  const utcNow = () => new Date().toISOString().slice(0, 19).replace('T', ' ');
  await expect.poll(() => utcNow() > thesis.created_at, { timeout: 3_000 }).toBe(true);
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create).toBeHidden();
  await closeImportReview(page);
  await expect(page.getByTestId('active-project-name')).toHaveText('Probability');

  cases = await listCases(page, core);
  expect(cases.map((c) => [c.name, c.group_name, c.source_dir])).toEqual([
    ['Probability', '期末', null],
    ['Thesis', '博士开题', thesisDir],
  ]);

  // Both groups list their project; collapsing a group is remembered in local storage.
  dropdown = await openDropdown(page);
  const thesisGroup = dropdown.locator('[data-testid="group-section"][data-group="博士开题"]');
  await expect(thesisGroup.getByTestId('project-row')).toHaveCount(1);
  await expect(thesisGroup).toContainText('Thesis');
  await expect(finals.getByTestId('project-row')).toContainText('Probability');
  await thesisGroup.getByTestId('group-header').getByRole('button', { name: /博士开题/ }).click();
  await expect(thesisGroup.getByTestId('project-row')).toHaveCount(0);
  await expect(thesisGroup).toContainText('(1)');
  expect(JSON.parse((await page.evaluate(() => localStorage.getItem('pm_collapsed_case_groups_v1'))) ?? '{}')).toEqual({ 博士开题: true });
  // A filter expands collapsed groups and matches group names.
  await dropdown.getByLabel('筛选课题').fill('博士');
  await expect(thesisGroup.getByTestId('project-row')).toHaveCount(1);
  await expect(finals).toHaveCount(0);
  await dropdown.getByLabel('筛选课题').fill('');
  await expect(thesisGroup.getByTestId('project-row')).toHaveCount(0);
  await thesisGroup.getByTestId('group-header').getByRole('button', { name: /博士开题/ }).click();

  // Move Probability into the thesis group with the row's selector.
  const probabilityRow = finals.getByTestId('project-row');
  await probabilityRow.hover();
  await probabilityRow.getByLabel('归入分组…').selectOption('博士开题');
  await expect(thesisGroup.getByTestId('project-row')).toHaveCount(2);
  expect((await listCases(page, core)).find((c) => c.name === 'Probability')!.group_name).toBe('博士开题');

  // Edit the active project (Probability): rename it and bind a folder; a broad folder is refused.
  await dropdown.getByRole('button', { name: '编辑 / 离线迁移' }).click();
  const edit = page.getByTestId('edit-project-dialog');
  await expect(edit).toBeVisible();
  await edit.getByLabel('课题 / 课程名称 *').fill('Probability Final');
  await edit.getByRole('button', { name: '选择目录…' }).click();
  await answerPathDialog(page, PICK_TITLE, core.home);
  await edit.getByRole('button', { name: '保存修改' }).click();
  await expect(edit.getByTestId('dialog-error')).toHaveText(BROAD);
  const probDir = path.join(work, 'probability');
  await edit.getByRole('button', { name: '更换…' }).click();
  await answerPathDialog(page, PICK_TITLE, probDir);
  await edit.getByRole('button', { name: '保存修改' }).click();
  await expect(edit).toBeHidden();
  cases = await listCases(page, core);
  const probability = cases.find((c) => c.name === 'Probability Final')!;
  expect(probability).toMatchObject({ group_name: '博士开题', source_dir: probDir });
  await expect(page.getByTestId('active-project-name')).toHaveText('Probability Final');

  // Relocate Thesis's folder: the file is copied, the binding follows, the old folder stays.
  dropdown = await openDropdown(page);
  await dropdown.locator(`[data-case-id="${thesis.id}"]`).getByRole('button').first().click();
  await expect(page.getByTestId('active-project-name')).toHaveText('Thesis');
  await (await openDropdown(page)).getByRole('button', { name: '编辑 / 离线迁移' }).click();
  await expect(edit).toBeVisible();
  const movedDir = path.join(work, 'thesis-moved');
  await edit.getByTestId('relocate-link').click();
  await answerPathDialog(page, '选择迁移后的新课题文件夹位置（将完整复制原文件并自动更新本课题路径绑定）', movedDir);
  await expect(edit.getByTestId('relocate-notice')).toHaveText(
    `✓ 课题文件夹已迁移至 ${movedDir}（共复制 1 份文件 · 18 B；旧目录原件仍保留未删，确认无误后可自行清理）。`,
  );
  await expect(edit.getByTestId('edit-folder-path')).toHaveText(movedDir);
  expect(await readFile(path.join(movedDir, 'notes.txt'), 'utf8')).toBe('chapter one notes\n');
  expect(await readFile(path.join(thesisDir, 'notes.txt'), 'utf8')).toBe('chapter one notes\n');
  expect((await listCases(page, core)).find((c) => c.id === thesis.id)!.source_dir).toBe(movedDir);

  // Delete Thesis with the confirmation naming its counts; the other project becomes active.
  await edit.getByRole('button', { name: '删除整个研究课题库…' }).click();
  await expect(edit.getByTestId('delete-confirm')).toContainText(
    '确定删除研究课题「Thesis」及其下 0 篇文献 / 0 页索引吗？（仅清理本地数据库记录，磁盘上的原始文献文件不会被删除）',
  );
  await edit.getByRole('button', { name: '确认永久删除' }).click();
  await expect(edit).toBeHidden();
  cases = await listCases(page, core);
  expect(cases.map((c) => c.name)).toEqual(['Probability Final']);
  await expect(page.getByTestId('active-project-name')).toHaveText('Probability Final');
  expect(await readFile(path.join(movedDir, 'notes.txt'), 'utf8')).toBe('chapter one notes\n');

  // A few more projects in two groups, as the list shows them after a reload.
  const more: [string, string, string][] = [
    ['Measure Theory', '期末', 'course_study'],
    ['Survey Notes', '期末', 'econ_soc'],
    ['Field Study', '博士开题', 'humanities'],
    ['Loose Ideas', '', 'general'],
  ];
  for (const [name, groupName, discipline] of more) {
    const made = await callInPage(page, core, 'create_case', { name, securityLevel: 'saas', groupName, discipline });
    expect(made.ok, made.text).toBe(true);
  }
  await page.reload();
  await expect(page.getByTestId('active-project-name')).toBeVisible();
  dropdown = await openDropdown(page);
  const sections = dropdown.getByTestId('group-section');
  await expect(sections).toHaveCount(3);
  expect(await sections.evaluateAll((els) => els.map((el) => [el.getAttribute('data-group'), el.querySelectorAll('[data-testid="project-row"]').length]))).toEqual([
    ['博士开题', 2],
    ['期末', 2],
    ['', 1],
  ]);
  await keepShot(page, 'project-bar-groups');
  await page.keyboard.press('Escape');
  await expect(dropdown).toBeHidden();

  // Projects never touch the settings.
  expect((await callInPage(page, core, 'get_settings')).value).toEqual(settingsBefore.value);
  expect(await readFile(core.settingsFile, 'utf8').catch(() => null)).toBe(fileBefore);
});

test('errors of the core are shown exactly as it words them', async ({ page, core }) => {
  test.setTimeout(60_000);
  await openApp(page, core);

  // A broad folder refused at creation leaves the dialog open with its fields.
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: '选择课题资料文件夹…' }).click();
  await answerPathDialog(page, PICK_TITLE, core.home);
  await expect(create.getByLabel('课题 / 课程名称 *')).toHaveValue('home');
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create.getByTestId('dialog-error')).toHaveText(BROAD);
  expect(await listCases(page, core)).toEqual([]);
  await create.getByRole('button', { name: '清除文件夹' }).click();
  await create.getByLabel('课题 / 课程名称 *').fill('Gone soon');
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create).toBeHidden();
  await closeImportReview(page);
  const [gone] = await listCases(page, core);

  // The project vanishes behind the open edit dialog: saving says so, the core's text on the detail line.
  await (await openDropdown(page)).getByRole('button', { name: '编辑 / 离线迁移' }).click();
  const edit = page.getByTestId('edit-project-dialog');
  await expect(edit).toBeVisible();
  expect((await callInPage(page, core, 'delete_case', { caseId: gone.id })).ok).toBe(true);
  await edit.getByRole('button', { name: '保存修改' }).click();
  await expect(edit.getByTestId('dialog-error')).toHaveText(`这个课题已不存在（可能已在另一个窗口中删除）\n详情：研究课题不存在: ${gone.id}`);
  await edit.getByRole('button', { name: '删除整个研究课题库…' }).click();
  await edit.getByRole('button', { name: '确认永久删除' }).click();
  await expect(edit.getByTestId('dialog-error')).toHaveText(`这个课题已不存在（可能已在另一个窗口中删除）\n详情：研究课题不存在: ${gone.id}`);
  await edit.getByRole('button', { name: '关闭', exact: true }).last().click();
  await expect(edit).toBeHidden();

  // Group names of 49 characters are refused, in the status chip.
  const dropdown = await openDropdown(page);
  await dropdown.getByRole('button', { name: '新建分组' }).click();
  await dropdown.getByLabel('分组名称').fill('概'.repeat(49));
  await dropdown.getByRole('button', { name: '添加' }).click();
  await expect(page.getByTestId('status-chip')).toHaveText('分组名称请控制在 48 个字符以内');
  await dropdown.getByLabel('分组名称').fill('Short');
  await dropdown.getByRole('button', { name: '添加' }).click();
  await expect(dropdown.locator('[data-testid="group-section"][data-group="Short"]')).toBeVisible();
  const header = dropdown.locator('[data-testid="group-section"][data-group="Short"] [data-testid="group-header"]');
  await header.hover();
  await header.getByRole('button', { name: '重命名分组' }).click();
  const rename = dropdown.getByLabel('重命名分组');
  await rename.fill('长'.repeat(49));
  await rename.press('Enter');
  await expect(page.getByTestId('status-chip')).toHaveText('分组名称请控制在 48 个字符以内');
  await expect(page.getByTestId('status-chip')).toHaveAttribute('data-kind', 'err');
  expect((await callInPage(page, core, 'list_case_groups')).value).toEqual(['Short']);
});
