// Windows that show what another window changed: a tab whose project another core deleted says so
// in words (the id only on the details line, no SQLite text); a rule added in one tab of a core
// shows in its other tab at once; a reload stays on the project the tab had open.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { callInPage, expect, keepShot, launchCore, startCoreOn, test } from './fixtures';
import { call, importFolder, NOTE_MD } from './readerLibrary';

interface Project {
  id: string;
  name: string;
}

const SQLITE_TEXT = /FOREIGN KEY|constraint failed|Query returned no rows|no such table/;

async function choose(page: Page, name: string): Promise<void> {
  if ((await page.getByTestId('active-project-name').textContent()) === name) return;
  await page.getByTestId('project-button').click();
  await page.getByTestId('project-dropdown').getByText(name, { exact: true }).click();
  await expect(page.getByTestId('active-project-name')).toHaveText(name);
}

async function newProject(core: Parameters<typeof call>[0], name: string): Promise<Project> {
  return call<Project>(core, 'create_case', { name, caseNumber: null, securityLevel: 'local_only', practiceArea: 'general', clientSide: 'na' });
}

test('a tab on a project another core deleted says so in words, the id on the details line, and refuses writes without SQLite text', async ({ browser }) => {
  test.setTimeout(120_000);
  const launched = await launchCore();
  const { core } = launched;
  const other = await startCoreOn(core);
  const context = await browser.newContext();
  try {
    const folder = path.join(core.home, 'Notes');
    await mkdir(folder, { recursive: true });
    await writeFile(path.join(folder, 'notes.md'), NOTE_MD);
    await writeFile(path.join(folder, 'more.md'), '# 阅读札记\n\n断点回归依赖阈值附近的可比性。\n');
    const keep = await newProject(core, 'Kept Project');
    const doomed = await newProject(core, 'Doomed Project');
    await importFolder(core, doomed.id, folder, 2);

    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(core.url);
    await choose(page, 'Doomed Project');
    await expect(page.getByTestId('doc-row')).toHaveCount(2);
    // The first document opens by itself; its page is read before the project goes.
    await expect(page.getByTestId('block-text').first()).toBeVisible({ timeout: 15_000 });

    // The other core (another window on the vault) deletes the project; this core says nothing.
    await call(other.core, 'delete_case', { caseId: doomed.id });

    // This tab still lists the documents; opening the other one finds the project gone, and says so.
    await page.getByTestId('doc-row').filter({ hasNot: page.locator('[aria-current]') }).locator('button').first().click();
    const notice = page.getByTestId('gone-notice');
    await expect(notice).toBeVisible({ timeout: 15_000 });
    await expect(notice.getByTestId('gone-words')).toHaveText('课题「Doomed Project」已不存在（可能已在另一个窗口中删除）');
    await expect(notice.getByTestId('gone-detail')).toHaveText(`详情：${doomed.id}`);
    await expect(page.getByTestId('active-project-name')).toHaveText('Kept Project');
    await keepShot(page, 'stale-tab-project-deleted-zh-light');
    expect(await page.locator('body').innerText()).not.toMatch(SQLITE_TEXT);

    // A write for the deleted project, as a stale view would send it: a kind, words, no SQLite text.
    const refused = await callInPage(page, core, 'upsert_redaction_entry', { caseId: doomed.id, id: null, category: 'person', originalText: 'Zhang Wei', aliases: [], enabled: true });
    expect(refused.ok).toBe(false);
    expect(refused.kind).toBe('db.missing_parent');
    expect(refused.error?.split('\n')[0]).not.toMatch(SQLITE_TEXT);
    void keep;
  } finally {
    await context.close();
    await other.stop();
    await launched.stop();
  }
});

test('a rule added in one tab of a core shows in its other tab at once, and a reload stays on the project the tab had open', async ({ browser }) => {
  test.setTimeout(120_000);
  const launched = await launchCore();
  const { core } = launched;
  const context = await browser.newContext();
  try {
    await newProject(core, 'First Project');
    await newProject(core, 'Second Project');
    const tabA = await context.newPage();
    const tabB = await context.newPage();
    for (const tab of [tabA, tabB]) {
      await tab.setViewportSize({ width: 1280, height: 800 });
      await tab.goto(core.url);
      await choose(tab, 'Second Project');
      await tab.getByTestId('nav-rail').getByRole('button', { name: '脱敏', exact: true }).click();
      await expect(tab.getByTestId('redaction-view')).toBeVisible();
    }
    await tabB.getByTestId('redaction-add-text').fill('Zhang Wei');
    await tabB.getByTestId('redaction-add').click();
    await expect(tabB.getByTestId('redaction-row')).toHaveCount(1);
    await expect(tabA.getByTestId('redaction-row')).toHaveCount(1, { timeout: 10_000 });
    await expect(tabA.getByTestId('redaction-row')).toContainText('Zhang Wei');

    // A reload of a tab opens the project it had open, not the first one.
    await tabA.reload();
    await expect(tabA.getByTestId('active-project-name')).toHaveText('Second Project');
  } finally {
    await context.close();
    await launched.stop();
  }
});
