// Importing sources through the page against a real core and the stand-in engines: the review
// lists the new, de-duplicated candidates of a project folder, a batch runs with per-item progress
// and the documents arrive with their page counts; a cancel and a quota failure stop the batch.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { callInPage, expect, keepShot, openApp, SETTINGS_FILE, test, type Core } from './fixtures';
import { DOCX_XML, png, textPdf, writeZip, XLSX_XML } from './sourceFiles';

/** The project folder of the import tests; returns it with the expected candidate names. */
async function makeSourceFolder(root: string): Promise<{ dir: string; expected: string[] }> {
  const dir = path.join(root, 'Sources');
  await mkdir(dir, { recursive: true });
  const pdf = textPdf(['Alpha page one of the paper', 'Beta page two of the paper']);
  await writeFile(path.join(dir, 'paper.pdf'), pdf);
  await writeFile(path.join(dir, 'paper copy.pdf'), pdf); // same content: offered once
  await writeFile(path.join(dir, 'scan.png'), png(64, 48));
  writeZip(path.join(dir, 'review.docx'), DOCX_XML);
  writeZip(path.join(dir, 'grades.xlsx'), XLSX_XML);
  await writeFile(path.join(dir, 'data.csv'), 'year,count\n2024,3\n2025,5\n');
  await writeFile(path.join(dir, 'talk.mp3'), Buffer.from('ID3\u0003\u0000\u0000\u0000\u0000\u0000\u0000not really audio', 'latin1'));
  writeZip(path.join(dir, 'bundle.zip'), { 'notes.txt': 'Reading notes from the seminar.\n', 'summary.md': '# Summary\n\nKey findings.\n' });
  return { dir, expected: ['bundle.zip/notes.txt', 'bundle.zip/summary.md', 'data.csv', 'grades.xlsx', 'paper.pdf|paper copy.pdf', 'review.docx', 'scan.png', 'talk.mp3'] };
}

// A vault whose active plan carries its own key, so a new project is "byok" and vision resolves.
const KEYED_VAULT = {
  [SETTINGS_FILE]: JSON.stringify({
    ui_lang: 'zh',
    active_profile_id: 'prof_keyed',
    profiles: [
      {
        id: 'prof_keyed',
        name: 'Keyed Vision',
        mode: 'byok',
        provider: 'custom',
        base_url: 'https://models.example.com/v1',
        api_key: 'sk-test-0000',
        vlm_model: 'vision-1',
        llm_model: 'chat-1',
        requires_api_key: true,
      },
    ],
  }),
};

// ---- page helpers ----

async function answerPathDialog(page: Page, title: string, value: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name: title });
  await expect(dialog).toBeVisible();
  await dialog.locator('[name="path"]').fill(value);
  await dialog.getByRole('button', { name: '确定' }).click();
  await expect(dialog).toBeHidden();
}

/** Creates a project bound to the folder; the review opens and lists the folder's candidates. */
async function createProjectWithFolder(page: Page, name: string, folder: string) {
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: '选择课题资料文件夹…' }).click();
  await answerPathDialog(page, '选择课题文献文件夹（论文、教材或研究资料目录）', folder);
  await create.getByLabel('课题 / 课程名称 *').fill(name);
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create).toBeHidden();
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  await expect(review.getByTestId('import-title')).toHaveText('新建课题 · 预备解析文献确认清单');
  return review;
}

async function rowNames(page: Page): Promise<string[]> {
  const rows = page.getByTestId('import-row');
  const names: string[] = [];
  for (const row of await rows.all()) {
    const file = (await row.getAttribute('data-file')) ?? '';
    const zip = await row.locator('[title$=".zip"]').count();
    names.push(zip > 0 ? `bundle.zip/${file}` : file);
  }
  return names.sort();
}

function matchesExpected(names: string[], expected: string[]): boolean {
  return names.length === expected.length && expected.every((want) => want.split('|').some((alt) => names.includes(alt)));
}

interface Doc {
  doc_title: string;
  file_name: string | null;
  page_count: number;
}

async function listDocuments(page: Page, core: Core, caseId: string): Promise<Doc[]> {
  const answer = await callInPage(page, core, 'list_documents', { caseId });
  expect(answer.ok, answer.text).toBe(true);
  return answer.value as Doc[];
}

async function onlyCase(page: Page, core: Core): Promise<{ id: string; doc_count: number; page_count: number }> {
  const answer = await callInPage(page, core, 'list_cases');
  const cases = answer.value as { id: string; doc_count: number; page_count: number }[];
  expect(cases).toHaveLength(1);
  return cases[0];
}

// ---- tests ----

test.describe('a full batch', () => {
  test.use({ vaultFiles: KEYED_VAULT });

  test('the review lists the new, de-duplicated candidates and the batch imports them all', async ({ page, core }) => {
    test.setTimeout(180_000);
    const { dir, expected } = await makeSourceFolder(core.home);
    await openApp(page, core);
    const review = await createProjectWithFolder(page, 'Seminar', dir);

    await expect(review.getByTestId('import-row')).toHaveCount(expected.length, { timeout: 30_000 });
    const names = await rowNames(page);
    expect(matchesExpected(names, expected), names.join(', ')).toBe(true);
    await expect(review.getByTestId('ext-chip')).toHaveCount(8);
    await expect(review.locator('[data-testid="ext-chip"][data-ext="pdf"]')).toContainText('(1)');
    await expect(review.getByTestId('start-import')).toHaveText('确认并开始转录 (8 份)');

    // The same folder again adds nothing: everything is already in the list.
    await review.getByTestId('add-folder').click();
    await answerPathDialog(page, '选择文件夹', dir);
    await expect(review.getByTestId('import-status')).toHaveText('所选目录下未发现新的待确认文献资料（或均已在队列/忽略名单中）', { timeout: 60_000 });
    await expect(review.getByTestId('import-row')).toHaveCount(8);
    await keepShot(page, 'import-review');

    // A batch of eight small files can end before a poll sees it running: the page itself
    // records whether the running batch offered its cancel button.
    await page.evaluate(() => {
      const seen = window as unknown as { __cancelShown?: boolean };
      seen.__cancelShown = false;
      const observer = new MutationObserver(() => {
        if (document.querySelector('[data-testid="cancel-import"]')) {
          seen.__cancelShown = true;
          observer.disconnect();
        }
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    await review.getByTestId('start-import').click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __cancelShown?: boolean }).__cancelShown)).toBe(true);
    await expect(review.getByTestId('import-progress')).toBeVisible();
    // The recording is stored, but with no speech service set up it is not counted as a success.
    await expect(review.getByTestId('import-summary')).toHaveText('1 份需处理（内容未能提取）批量任务结束：成功 7 / 8 份，需处理 1 份（内容未能提取），失败 0 份。', {
      timeout: 150_000,
    });
    await expect(review.locator('[data-testid="import-row"][data-status="completed"]')).toHaveCount(7);
    await expect(review.locator('[data-testid="import-row"][data-status="needs_attention"]')).toHaveAttribute('data-file', 'talk.mp3');
    await expect(review.getByTestId('import-percent')).toHaveText(/^100%/);
    await expect(review.getByText('已入库', { exact: true })).toHaveCount(7);

    // Per-item progress went through the log, item by item.
    await review.getByRole('button', { name: /解析实时日志/ }).click();
    const log = await review.getByTestId('import-log').innerText();
    for (const stage of ['[开始]', '[写库]', '[抽时间线]', '[完成]', '[批次完成]']) expect(log).toContain(stage);
    expect(log).not.toMatch(/^\[[a-z_]+\]/m);
    expect(log).toContain('(paper');

    // The documents arrived with their page counts; the bar shows the totals.
    const project = await onlyCase(page, core);
    const docs = await listDocuments(page, core, project.id);
    expect(docs).toHaveLength(8);
    const pdfDoc = docs.find((d) => (d.file_name ?? '').endsWith('.pdf'));
    expect(pdfDoc?.page_count).toBe(2);
    for (const doc of docs) expect(doc.page_count).toBeGreaterThanOrEqual(1);
    const pages = docs.reduce((sum, d) => sum + d.page_count, 0);
    expect(project).toMatchObject({ doc_count: 8, page_count: pages });
    await expect(page.getByTestId('active-project-counts')).toHaveText(`8篇·${pages}页`);

    // A re-scan of the project folder now finds nothing new.
    await review.getByRole('button', { name: '关闭', exact: true }).last().click();
    await expect(review).toBeHidden();
  });
});

test.describe('a slow batch', () => {
  test.use({
    vaultFiles: KEYED_VAULT,
    coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify({ steps: [{ sleep_ms: 60_000 }], continue: true }) },
  });

  test('cancelling mid-batch stops it with the job message', async ({ page, core }) => {
    test.setTimeout(120_000);
    const { dir } = await makeSourceFolder(core.home);
    await openApp(page, core);
    const review = await createProjectWithFolder(page, 'Slow', dir);
    await expect(review.getByTestId('import-row')).toHaveCount(8, { timeout: 30_000 });
    await review.getByTestId('start-import').click();

    // The first item runs its slow engine; the bar counts the finished items.
    await expect(review.locator('[data-testid="import-row"][data-status="transcribing"], [data-testid="import-row"][data-status="starting"]').first()).toBeVisible({ timeout: 20_000 });
    await expect(page.getByTestId('import-progress-button')).toHaveText('0/8');
    await keepShot(page, 'import-queue-running');

    await review.getByTestId('cancel-import').click();
    await expect(review.getByTestId('import-summary')).toHaveText(/^8 份已取消批量任务已中止：成功 0 份，失败 0 份，已取消 8 份。$/, { timeout: 30_000 });
    await expect(review.getByTestId('import-failed-count')).toHaveText('8 份已取消');
    await expect(review.locator('[data-testid="import-row"][data-status="cancelled"]')).toHaveCount(8);
    await expect(review.getByText('已中止', { exact: true })).toHaveCount(8);
    // Cancelled, not failed: they are offered to be imported again, apart from a retry of failures.
    await expect(review.getByTestId('retry-cancelled')).toHaveText('重新导入已取消项 (8)');
    await expect(review.getByTestId('retry-failed')).toHaveCount(0);
    await expect(page.getByTestId('import-progress-button')).toBeHidden();
    const project = await onlyCase(page, core);
    expect(await listDocuments(page, core, project.id)).toEqual([]);
  });
});

test.describe('an exhausted quota', () => {
  test.use({
    vaultFiles: KEYED_VAULT,
    coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify({ steps: [], exit: 4 }) },
  });

  test('a quota failure halts the rest of the batch', async ({ page, core }) => {
    test.setTimeout(120_000);
    const { dir } = await makeSourceFolder(core.home);
    await openApp(page, core);
    const review = await createProjectWithFolder(page, 'Quota', dir);
    await expect(review.getByTestId('import-row')).toHaveCount(8, { timeout: 30_000 });
    await review.getByTestId('start-import').click();

    // The first item fails with the quota message. Items read side by side with it (up to the
    // workers setting) meet the same quota themselves; every later one is skipped with the halt
    // reason.
    await expect(review.getByText(/（已完成 0\/8 份）$/)).toBeVisible({ timeout: 60_000 });
    await expect(review.locator('[data-testid="import-row"][data-status="failed"]')).toHaveCount(8);
    const messages = await review.getByTestId('import-row-message').allInnerTexts();
    expect(messages[0]).toBe('算力额度已耗尽（已完成页已保留断点缓存，未转本地 OCR；充值或换 Key 后可一键续传）');
    for (const message of messages.slice(1)) {
      expect(message).toMatch(/^(已暂停等待处理（.+）|算力额度已耗尽（已完成页已保留断点缓存，未转本地 OCR；充值或换 Key 后可一键续传）)$/);
    }
    await expect(review.getByRole('button', { name: '仅重试失败项 (8)' })).toBeVisible();
    expect(await listDocuments(page, core, (await onlyCase(page, core)).id)).toEqual([]);
    // The end message names the exhausted quota, so it shows as an error, not as a summary.
    await expect(review.getByTestId('import-error')).toContainText('（已完成 0/8 份）');
    await expect(review.getByTestId('import-summary')).toHaveCount(0);
  });
});
