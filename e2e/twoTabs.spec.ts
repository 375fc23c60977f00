// Two tabs of one core on one project, in Chromium: a rename made in one tab shows in the other
// without a reload, a save from the other tab's older dialog keeps that rename, and both tabs
// search at the same time and both get their answers.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page, Request } from '@playwright/test';
import { expect, launchCore, test } from './fixtures';
import { call, importFolder, NOTE_MD } from './readerLibrary';

interface Project {
  id: string;
  name: string;
  group_name: string;
}

async function openDropdown(page: Page) {
  const dropdown = page.getByTestId('project-dropdown');
  if (!(await dropdown.isVisible())) await page.getByTestId('project-button').click();
  await expect(dropdown).toBeVisible();
  return dropdown;
}

async function openEdit(page: Page) {
  await (await openDropdown(page)).getByRole('button', { name: '编辑 / 离线迁移' }).click();
  const edit = page.getByTestId('edit-project-dialog');
  await expect(edit).toBeVisible();
  return edit;
}

function searchChannels(requests: Request[]): string[] {
  return requests
    .filter((r) => r.url().endsWith('/invoke/search_evidence'))
    .map((r) => String((JSON.parse(r.postData() ?? '{}') as { channel?: unknown }).channel));
}

test('two tabs on one project: a rename shows in the other tab and survives its older dialog; both search at once', async ({ browser }) => {
  test.setTimeout(120_000);
  const launched = await launchCore();
  const { core } = launched;
  const context = await browser.newContext();
  try {
    const folder = path.join(core.home, 'Notes');
    await mkdir(folder, { recursive: true });
    await writeFile(path.join(folder, 'notes.md'), NOTE_MD);
    const created = await call<Project>(core, 'create_case', { name: 'Reading Group', caseNumber: null, securityLevel: 'saas', practiceArea: 'general', clientSide: 'na' });
    await importFolder(core, created.id, folder, 1);

    const tabA = await context.newPage();
    const tabB = await context.newPage();
    const requests: Request[] = [];
    for (const tab of [tabA, tabB]) {
      tab.on('request', (r) => requests.push(r));
      await tab.setViewportSize({ width: 1440, height: 900 });
      await tab.goto(core.url);
      await expect(tab.getByTestId('active-project-name')).toHaveText('Reading Group');
    }

    // Tab B opens the edit dialog first; tab A then renames the project.
    const editB = await openEdit(tabB);
    const editA = await openEdit(tabA);
    await editA.getByLabel('课题 / 课程名称 *').fill('Reading Group, revised');
    await editA.getByRole('button', { name: '保存修改' }).click();
    await expect(editA).toBeHidden();
    await expect(tabA.getByTestId('active-project-name')).toHaveText('Reading Group, revised');
    // The other tab hears of it and shows it, no reload.
    await expect(tabB.getByTestId('active-project-name')).toHaveText('Reading Group, revised');

    // Tab B's dialog still holds the old name; it changes only the group and saves.
    await expect(editB.getByLabel('课题 / 课程名称 *')).toHaveValue('Reading Group');
    await editB.getByLabel(/课题分组/).fill('Seminar');
    await editB.getByRole('button', { name: '保存修改' }).click();
    await expect(editB).toBeHidden();
    const after = (await call<Project[]>(core, 'list_cases')).find((p) => p.id === created.id)!;
    expect(after).toMatchObject({ name: 'Reading Group, revised', group_name: 'Seminar' });
    await expect(tabA.getByTestId('active-group-badge')).toHaveText('Seminar');
    await expect(tabB.getByTestId('active-project-name')).toHaveText('Reading Group, revised');

    // A rename from an older dialog, on top of the other tab's rename: refused in words.
    const staleB = await openEdit(tabB);
    const editA2 = await openEdit(tabA);
    await editA2.getByLabel('课题 / 课程名称 *').fill('Reading Group, final');
    await editA2.getByRole('button', { name: '保存修改' }).click();
    await expect(editA2).toBeHidden();
    await staleB.getByLabel('课题 / 课程名称 *').fill('Reading Group (B)');
    await staleB.getByRole('button', { name: '保存修改' }).click();
    await expect(staleB.getByTestId('dialog-error')).toHaveText('已在别处更改 — 请重新载入后再修改');
    expect((await call<Project[]>(core, 'list_cases')).find((p) => p.id === created.id)!.name).toBe('Reading Group, final');
    await staleB.getByRole('button', { name: '关闭', exact: true }).last().click();
    await expect(staleB).toBeHidden();

    // Both tabs search at the same moment: each gets its hits, none is superseded by the other.
    for (const tab of [tabA, tabB]) {
      await tab.getByTestId('scope-content').click();
      await tab.getByTestId('mode-exact').click();
    }
    for (const round of ['因果', '识别', '因果推断']) {
      await Promise.all([tabA.getByTestId('sidebar-search').fill(round), tabB.getByTestId('sidebar-search').fill(round)]);
      for (const tab of [tabA, tabB]) {
        await expect(tab.getByTestId('hit-snippet').first()).toContainText(round);
        await expect(tab.getByText('本次检索已被更新的检索取代。')).toHaveCount(0);
      }
    }
    // Each tab searched in a channel of its own.
    const channels = new Set(searchChannels(requests));
    expect(channels.size).toBeGreaterThanOrEqual(2);
    for (const c of channels) expect(c).toMatch(/^.+:sidebar$/);
  } finally {
    await context.close();
    await launched.stop();
  }
});
