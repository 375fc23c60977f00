// Two failures a new user meets, in English and Japanese: a password-protected PDF that the import
// cannot read, and a plan the core refuses to save. Each reads in the interface's language first,
// and the reading tool's own line stands only on the details line.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, keepShot, openApp, SETTINGS_FILE, test as base } from './fixtures';
import { createProjectOnFolder } from './createProject';
import { LOOPBACK_VISION_MODEL, startLoopbackModel } from './loopbackModel';
import { encryptedPdf } from './sourceFiles';

// The one plan points at a loopback model server; it keeps the Chinese name the core gives its
// built-in local plan, which every screen shows in the interface's language.
const BUILT_IN_NAME = '本机 Ollama（离线免 Key）';
const test = base.extend<{ model: string; lang: 'en' | 'ja' }>({
  lang: ['en', { option: true }],
  model: async ({}, use) => {
    const server = await startLoopbackModel();
    await use(server.url);
    await server.close();
  },
  vaultFiles: async ({ model, lang }, use) => {
    await use({
      [SETTINGS_FILE]: JSON.stringify({
        ui_lang: lang,
        advanced_mode: true,
        active_profile_id: 'prof_loopback',
        profiles: [
          { id: 'prof_loopback', name: BUILT_IN_NAME, mode: 'local', provider: 'ollama', base_url: model, api_key: '', vlm_model: LOOPBACK_VISION_MODEL, llm_model: 'loopback-chat', requires_api_key: false },
        ],
      }),
    });
  },
});

const WORDS = {
  en: {
    choose: 'Choose project folder…',
    pick: 'Choose the project literature folder (papers, textbooks or research materials)',
    ok: 'OK',
    create: 'Create Project',
    locked: 'This PDF is protected by a password and cannot be read. Remove the password, then import it again',
    details: 'Details: ',
    chip: '1 failed',
    log: /^Live analysis log/,
    init: 'Preparing to read "locked.pdf"…',
    ended: 'Import finished: 0 of 1 succeeded, 1 failed.',
    started: '[starting]',
    batchDone: '[batch completed]',
    planName: 'Local Ollama (offline · no key)',
    saveFailed: 'Saving failed: Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1)',
  },
  ja: {
    choose: '課題資料フォルダーを選択…',
    pick: '課題の文献フォルダーを選択（論文・教科書・研究資料）',
    ok: 'OK',
    create: '課題を作成',
    locked: 'この PDF はパスワードで保護されているため読み取れません。パスワードを解除してから取り込んでください',
    details: '詳細：',
    chip: '1 件失敗',
    log: /^解析のリアルタイムログ/,
    init: '「locked.pdf」の解析を準備しています…',
    ended: '取り込みが完了しました：成功 0 / 1 件、失敗 1 件。',
    started: '[開始]',
    batchDone: '[一括完了]',
    planName: 'ローカル Ollama（オフライン · キー不要）',
    saveFailed: '保存に失敗しました：有効な Base URL を入力してください（例：https://api.deepseek.com または http://127.0.0.1:11434/v1）',
  },
} as const;

// Chinese of the core's own texts, which neither language may show outside a details line.
const CORE_CHINESE = /解析失败|请填写|保存失败|详情/;

for (const lang of ['en', 'ja'] as const) {
  test.describe(`in ${lang}`, () => {
    test.use({ lang });
    const words = WORDS[lang];

    test('a password-protected PDF fails in the user\'s words, the tool line on the details line only', async ({ page, core }) => {
      test.setTimeout(120_000);
      const dir = path.join(core.home, 'Locked');
      await mkdir(dir, { recursive: true });
      await writeFile(path.join(dir, 'locked.pdf'), encryptedPdf('open-sesame'));
      await openApp(page, core);

      const review = await createProjectOnFolder(page, words, 'Locked Project', dir);
      const row = review.locator('[data-testid="import-row"][data-file="locked.pdf"]');
      await expect(row).toHaveCount(1, { timeout: 30_000 });
      await review.getByTestId('start-import').click();
      await expect(row).toHaveAttribute('data-status', 'failed', { timeout: 90_000 });

      const message = row.getByTestId('import-row-message');
      const detail = row.getByTestId('import-row-detail');
      await expect(detail).toHaveText(/^pdfinfo: .*(password|Password)/);
      const lines = (await message.innerText()).split('\n').map((l) => l.trim());
      expect(lines[0]).toBe(words.locked);
      expect(lines[1]).toBe(`${words.details}${await detail.innerText()}`.trim());
      expect(lines).toHaveLength(2);
      expect(await message.innerText()).not.toMatch(CORE_CHINESE);
      expect(await message.innerText()).not.toContain('PDF_ENCRYPTED');
      // The live analysis log words the failure too, the core's own line under it.
      await review.getByRole('button', { name: words.log }).click();
      const log = review.getByTestId('import-log');
      await expect(log).toContainText(`(locked.pdf) ${words.locked}`);
      await expect(log).toContainText(`${words.details}解析失败 (PDF_ENCRYPTED)`);
      await expect(log).toContainText(`${words.started} (locked.pdf) ${words.init}`);
      await expect(log).toContainText(`${words.batchDone} ${words.ended}`);
      expect(await log.innerText()).not.toMatch(/准备解析|批量任务结束/);
      await keepShot(page, `locked-pdf-${lang}`);
      if (process.env.VANTREL_SHOTS) await page.screenshot({ path: path.join(process.env.VANTREL_SHOTS, `locked-pdf-log-${lang}.png`) });
      // The review and the project bar name the built-in plan in the interface's language.
      expect(await page.locator('body').innerText()).not.toContain(BUILT_IN_NAME);
      await expect(review).toContainText(words.planName);

      await review.getByTestId('import-done-close').click();
      await expect(review).toBeHidden();
      await expect(page.getByTestId('import-failed-button')).toHaveText(words.chip);
    });

    test('a plan the core refuses to save is refused in the user\'s words', async ({ page, core }) => {
      await openApp(page, core);
      await page.getByTestId('rail-settings').click();
      const settings = page.getByRole('dialog').filter({ has: page.getByTestId('settings-save') });
      await expect(settings).toBeVisible();
      // A browser reads "\" as "/", so the address passes the dialog's own check; the core's one
      // host rule refuses it.
      await settings.getByTestId('editor-base-url').fill('http://models.test\\@127.0.0.1/v1');
      await settings.getByTestId('settings-save').click();
      const said = settings.getByTestId('settings-message');
      await expect(said).toHaveText(words.saveFailed);
      await expect(said).not.toHaveText(CORE_CHINESE);
      // The built-in plan's name is the interface's, on the plan card and in the editor's title.
      await expect(settings.getByTestId('plan-editor-title')).toContainText(words.planName);
      expect(await settings.innerText()).not.toContain(BUILT_IN_NAME);
      await keepShot(page, `plan-save-${lang}`);
    });
  });
}
