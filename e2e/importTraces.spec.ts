// What the import says about itself, against real cores: a batch cut off by a killed core is
// offered at the next start with what it had left and goes on from the page; the files a scan of
// the project folder leaves out are listed with their reasons in the interface's language, and
// the program's own exports are never among the candidates.
import { execFileSync } from 'node:child_process';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { callInPage, expect, keepShot, openApp, SETTINGS_FILE, startCoreOn, test, type Core } from './fixtures';

/** Notes made from license texts Debian installs, each its own (equal files are one source). */
async function makeNotes(dir: string, count: number): Promise<string[]> {
  await mkdir(dir, { recursive: true });
  const licenses = '/usr/share/common-licenses';
  const names = (await readdir(licenses)).sort();
  const paths: string[] = [];
  for (let i = 0; i < count; i += 1) {
    const text = (await readFile(path.join(licenses, names[i % names.length]), 'utf8')).slice(0, 3000);
    const p = path.join(dir, `note${i}.txt`);
    await writeFile(p, `${text}\n\n(${i})\n`);
    paths.push(p);
  }
  return paths;
}

/**
 * Items the running batches' records say are stored: a document is listed once it is written, but
 * its item is recorded as stored only after the steps that follow, so a core killed in between
 * leaves that item to do again.
 */
async function recordedStored(vault: string): Promise<number> {
  const files = (await readdir(vault, { recursive: true })).filter((f) => /(^|\/)import_batches\/[^/]+\.jsonl$/.test(f));
  let stored = 0;
  for (const f of files) {
    const lines = (await readFile(path.join(vault, f), 'utf8')).split('\n').slice(1);
    for (const line of lines) {
      try {
        const state = (JSON.parse(line) as { state?: unknown }).state;
        if (state === 'done' || state === 'needs_attention') stored += 1;
      } catch {
        // a line being written
      }
    }
  }
  return stored;
}

async function documentCount(page: Page, core: Core, caseId: string): Promise<number> {
  const answer = await callInPage(page, core, 'list_documents', { caseId });
  return answer.ok ? (answer.value as unknown[]).length : -1;
}

test.describe('a batch cut off by a killed core', () => {
  test.use({ coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify({ by_input: { 'note3.txt': { steps: [{ hang: true }] } } }) } });

  test('is offered at the next start with what it left, and goes on once from the page', async ({ page, core }) => {
    test.setTimeout(120_000);
    const notes = await makeNotes(path.join(core.home, 'papers'), 6);
    await openApp(page, core);
    const created = await callInPage(page, core, 'create_case', { name: '课题甲', securityLevel: 'local_only' });
    expect(created.ok, created.text).toBe(true);
    const caseId = (created.value as { id: string }).id;
    const started = await callInPage(page, core, 'start_batch_import', {
      req: { case_id: caseId, items: notes.map((p, i) => ({ item_id: `q${i}`, pdf_path: p })) },
    });
    expect(started.ok, started.text).toBe(true);
    // Every file but the one whose reading never ends is stored as its reading ends.
    await expect.poll(() => documentCount(page, core, caseId), { timeout: 60_000 }).toBe(5);
    await expect.poll(() => recordedStored(core.vault), { timeout: 60_000 }).toBe(5);

    const exited = new Promise<void>((resolve) => core.process.once('exit', () => resolve()));
    core.process.kill('SIGKILL');
    await exited;

    const next = await startCoreOn(core);
    try {
      await openApp(page, next.core);
      const banner = page.getByTestId('interrupted-import');
      await expect(banner).toHaveCount(1);
      await expect(banner).toContainText('上次的导入未完成：课题「课题甲」已入库 5 / 6 份，还有 1 份未导入');
      await keepShot(page, 'import-interrupted-banner');
      await banner.getByRole('button', { name: '继续导入' }).click();
      const review = page.getByTestId('import-review-dialog');
      await expect(review.getByTestId('import-title')).toHaveText('继续中断的导入 · 预备解析文献确认清单');
      await expect(review.getByTestId('import-row')).toHaveCount(1);
      expect(await review.getByTestId('import-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-file')))).toEqual(['note3.txt']);
      await expect(page.getByTestId('interrupted-imports')).toHaveCount(0);
      await keepShot(page, 'import-interrupted-review');
      await review.getByTestId('start-import').click();
      await expect.poll(() => documentCount(page, next.core, caseId), { timeout: 60_000 }).toBe(6);
      await expect(review.getByTestId('import-summary')).toContainText('批量任务结束：成功 1 / 1 份', { timeout: 30_000 });
      const left = await callInPage(page, next.core, 'list_interrupted_imports');
      expect(left.value).toEqual([]);
    } finally {
      await next.stop();
    }
  });
});

const LEFT_OUT_WORDS = {
  zh: { heading: '本次扫描未列入 24 份文件（点击查看原因）', types: '不支持导入的文件类型 · 20' },
  en: { heading: '24 files were left out of this scan (click to see why)', types: 'Types that are not imported · 20' },
  ja: { heading: '今回のスキャンで 24 件を一覧から除外しました（クリックで理由を表示）', types: '取り込めない種類のファイル · 20' },
} as const;

for (const lang of ['zh', 'en', 'ja'] as const) {
  test.describe(`the scan of a project folder, in ${lang}`, () => {
    test.use({ vaultFiles: { [SETTINGS_FILE]: JSON.stringify({ ui_lang: lang }) } });

    test('lists what it left out and why, and never offers the program’s own exports', async ({ page, core }) => {
      test.setTimeout(90_000);
      await page.setViewportSize({ width: 1280, height: 800 });
      const folder = path.join(core.home, 'Project');
      await makeNotes(folder, 2);
      for (let i = 0; i < 20; i += 1) await writeFile(path.join(folder, `chapter${i}.odt`), `odt ${i}`);
      await mkdir(path.join(folder, 'Tamsard学术交付'), { recursive: true });
      for (let i = 0; i < 7; i += 1) await writeFile(path.join(folder, 'Tamsard学术交付', `综述_${i}.docx`), `docx ${i}`);
      // The user's own README.md is offered; the lock file Word keeps beside an open document and
      // an empty file are left out, each with its reason.
      await writeFile(path.join(folder, 'README.md'), '# readme of the seminar folder');
      await writeFile(path.join(folder, '~$Seminar.docx'), Buffer.alloc(162, 0x20));
      await writeFile(path.join(folder, 'empty.txt'), '');
      // An archive with a member that climbs out of its folder: refused whole, its member named.
      execFileSync('python3', ['-c', "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('ok.md','# ok')\nz.writestr('../evil.md','x')\nz.close()", path.join(folder, 'bundle.zip')]);
      await openApp(page, core);
      const created = await callInPage(page, core, 'create_case', { name: 'Seminar', securityLevel: 'local_only', sourceDir: folder });
      expect(created.ok, created.text).toBe(true);
      await page.reload();
      await page.getByTestId('scan-new-button').click();
      const review = page.getByTestId('import-review-dialog');
      await expect(review.getByTestId('import-row')).toHaveCount(3, { timeout: 30_000 });
      await expect(review).toContainText('README.md');
      const list = review.getByTestId('left-out-list');
      await expect(list).toContainText(LEFT_OUT_WORDS[lang].heading);
      await list.getByRole('button').click();
      await expect(list.locator('[data-kind="unsupported_type"]')).toContainText(LEFT_OUT_WORDS[lang].types);
      await expect(list.locator('[data-kind="unsupported_type"]')).toContainText('chapter7.odt');
      await expect(list.locator('[data-kind="program_folder"]')).toContainText('Tamsard学术交付');
      await expect(list.locator('[data-kind="office_owner_file"]')).toContainText('~$Seminar.docx');
      await expect(list.locator('[data-kind="empty_file"]')).toContainText('empty.txt');
      await expect(list).not.toContainText('README.md');
      await expect(list.locator('[data-kind="archive_unreadable"]').getByTestId('left-out-note')).toHaveText(
        lang === 'en'
          ? 'Not unpacked: a member climbs out of the archive’s folder (..): ../evil.md'
          : lang === 'ja'
            ? 'フォルダーの外を指すメンバー（..）があるため展開しません：../evil.md'
            : '压缩包含越界路径成员（..），已拒绝解包：../evil.md',
      );
      await list.locator('[data-kind="archive_unreadable"]').scrollIntoViewIfNeeded();
      await keepShot(page, `import-left-out-archive-${lang}`);
      await keepShot(page, `import-left-out-${lang}`);
      for (const theme of ['light', 'dark'] as const) {
        await page.evaluate((t) => {
          localStorage.setItem('pm_theme_mode_v1', t);
          document.documentElement.classList.toggle('dark', t === 'dark');
        }, theme);
        await list.locator('[data-kind="office_owner_file"]').scrollIntoViewIfNeeded();
        await keepShot(list, `import-left-out-list-${lang}-${theme}`);
      }
    });
  });
}
