// A new user's first import, read in the live analysis log in English and Japanese: a
// password-protected PDF, a scanned page, a recording without a speech service and a good PDF.
// Every line reads in the interface's language; Chinese is left only in file names and on the
// details lines, which carry an engine's or a tool's own words.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, openApp, SETTINGS_FILE, test as base } from './fixtures';
import { createProjectOnFolder } from './createProject';
import { LOOPBACK_VISION_MODEL, startLoopbackModel } from './loopbackModel';
import { encryptedPdf, png, silentWav, textPdf } from './sourceFiles';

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
        active_profile_id: 'prof_loopback',
        profiles: [
          { id: 'prof_loopback', name: 'Loopback', mode: 'local', provider: 'ollama', base_url: model, api_key: '', vlm_model: LOOPBACK_VISION_MODEL, llm_model: 'loopback-chat', requires_api_key: false },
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
    log: /^Live analysis log/,
    details: '  Details: ',
    locked: 'This PDF is protected by a password and cannot be read',
    unread: 'the content could not be extracted',
    done: '“paper.pdf” was read and stored, and its timeline extracted.',
    batchDone: '[batch completed]',
    reading: '[transcribing]',
    stored: '[completed]',
  },
  ja: {
    choose: '課題資料フォルダーを選択…',
    pick: '課題の文献フォルダーを選択（論文・教科書・研究資料）',
    ok: 'OK',
    create: '課題を作成',
    log: /^解析のリアルタイムログ/,
    details: '  詳細：',
    locked: 'この PDF はパスワードで保護されているため読み取れません',
    unread: 'ページの内容を抽出できませんでした',
    done: '『paper.pdf』の解析、取り込み、タイムライン抽出が完了しました。',
    batchDone: '[一括完了]',
    reading: '[文字起こし]',
    stored: '[完了]',
  },
} as const;

const FILES = ['locked.pdf', 'scan.png', 'talk.wav', 'paper.pdf'];
const HAN = /[\u4e00-\u9fff]/;
const KANA = /[\u3040-\u30ff]/;

/** The log's lines that still read in Chinese: Han without kana (ja) or any Han (en), once the
 *  "[stage] (file)" head and the file names are taken out; details lines are the engine's words. */
function chineseLines(text: string, lang: 'en' | 'ja', details: string): string[] {
  return text.split('\n').filter((line) => {
    if (line.startsWith(details)) return false;
    let words = line.replace(/^\[[^\]]*\](?: \([^)]*\))?/, '');
    for (const name of FILES) words = words.split(name).join('');
    if (!HAN.test(words)) return false;
    return lang === 'en' || !KANA.test(words);
  });
}

/** Closes the review, switches to the dark theme from the rail and opens the review again (its
 *  queue and log stay), with the log shown. */
async function reopenInDark(page: Page, review: Locator, log: RegExp): Promise<void> {
  await review.getByTestId('import-done-close').click();
  await expect(review).toBeHidden();
  await page.getByTestId('rail-theme').click();
  await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
  await page.getByTestId('import-failed-button').click();
  await expect(review).toBeVisible();
  const toggle = review.getByRole('button', { name: log });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
}

async function shoot(page: Page, log: Locator, name: string): Promise<void> {
  if (process.env.VANTREL_SHOTS) {
    await log.scrollIntoViewIfNeeded();
    await log.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.screenshot({ path: path.join(process.env.VANTREL_SHOTS, `${name}.png`) });
    await log.screenshot({ path: path.join(process.env.VANTREL_SHOTS, `${name}-log.png`) });
    await writeFile(path.join(process.env.VANTREL_SHOTS, `${name}.txt`), await log.innerText());
  }
}

for (const lang of ['en', 'ja'] as const) {
  test.describe(`in ${lang}`, () => {
    test.use({ lang });
    const words = WORDS[lang];

    test('every line of the import log reads in the interface\'s language, an engine\'s words only on details lines', async ({ page, core }) => {
      test.setTimeout(150_000);
      const dir = path.join(core.home, 'Sources');
      await mkdir(dir, { recursive: true });
      await writeFile(path.join(dir, 'locked.pdf'), encryptedPdf('open-sesame'));
      await writeFile(path.join(dir, 'scan.png'), png(400, 300));
      await writeFile(path.join(dir, 'talk.wav'), silentWav());
      await writeFile(path.join(dir, 'paper.pdf'), textPdf(['A readable page', 'And a second one']));
      await openApp(page, core);

      const review = await createProjectOnFolder(page, words, 'Log Project', dir);
      await expect(review.getByTestId('import-row')).toHaveCount(FILES.length, { timeout: 30_000 });
      await review.getByTestId('start-import').click();
      await expect(review.getByTestId('import-summary')).toBeVisible({ timeout: 120_000 });
      const status = (file: string) => review.locator(`[data-testid="import-row"][data-file="${file}"]`);
      await expect(status('locked.pdf')).toHaveAttribute('data-status', 'failed');
      await expect(status('talk.wav')).toHaveAttribute('data-status', 'needs_attention');
      await expect(status('paper.pdf')).toHaveAttribute('data-status', 'completed');

      await review.getByRole('button', { name: words.log }).click();
      const log = review.getByTestId('import-log');
      await expect(log).toContainText(words.batchDone);
      const text = await log.innerText();
      // The lines of each file, worded: the engine's error, the recording's unread page, the good file's end.
      expect(text).toContain(`${words.reading} (locked.pdf) ${words.locked}`);
      expect(text).toMatch(new RegExp(`${words.reading.replace(/[[\]]/g, '\\$&')} \\(talk\\.wav\\) [^\\n]*${words.unread}`));
      expect(text).toContain(`${words.stored} (paper.pdf) ${words.done}`);
      // Every stage reads in the interface's words, none as the core's code.
      expect(text).not.toMatch(/^\[[a-z]+_[a-z_]+\]/m);
      if (lang === 'ja') expect(text).not.toMatch(/^\[[a-z_]+\]/m);
      expect(text).toContain(`${words.details}pdfinfo`);
      expect(text).not.toMatch(/错误 \[|事件: |第 \d+ \/ \d+ 页|质检完成|已完成解析/);
      expect(text).not.toMatch(/\[[A-Z_]{3,}\]/);
      expect(chineseLines(text, lang, words.details)).toEqual([]);

      await shoot(page, log, `import-log-${lang}-light`);
      await reopenInDark(page, review, words.log);
      await expect(log).toBeVisible();
      expect(chineseLines(await log.innerText(), lang, words.details)).toEqual([]);
      await shoot(page, log, `import-log-${lang}-dark`);
    });
  });
}
