// A database file that is not a database: the home panel and the status bar say it could not be
// opened, in the interface's language, instead of waiting for it or calling it ready.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { expect, SETTINGS_FILE, test } from './fixtures';

const SHOTS = process.env.VANTREL_SHOTS ?? '';
const NOT_A_DATABASE = 'this is not a database, only some text\n'.repeat(64);

const WORDS = {
  zh: { card: '无法读取工作台', status: '本地数据库无法打开' },
  en: { card: 'The workbench could not be read', status: 'The local database could not be opened' },
  ja: { card: 'ワークベンチを読み込めません', status: 'ローカルデータベースを開けません' },
} as const;

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of SHOTS ? (['light', 'dark'] as const) : (['light'] as const)) {
    test.describe(`a broken database in ${lang}, ${theme}`, () => {
      test.use({ vaultFiles: { 'out/vault/vantrel.db': NOT_A_DATABASE, [SETTINGS_FILE]: JSON.stringify({ ui_lang: lang }) } });

      test('says on the home panel and in the status bar that it cannot be opened', async ({ page, core }) => {
        await page.addInitScript(([l, t]) => {
          localStorage.setItem('pm_ui_lang_v1', l);
          localStorage.setItem('pm_theme_mode_v1', t);
        }, [lang, theme]);
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.goto(core.url);
        const banner = page.getByTestId('load-error');
        await expect(banner).toBeVisible({ timeout: 20_000 });
        await expect(banner.getByTestId('error-text')).toContainText('file is not a database');
        const card = page.getByTestId('compute-card');
        await expect(card).toContainText(WORDS[lang].card);
        await expect(card).not.toContainText(/正在读取|Loading|読み込み中/);
        const status = page.getByTestId('status-summary');
        await expect(status).toHaveAttribute('data-vault', 'failed');
        await expect(status).toHaveText(WORDS[lang].status);
        await expect(page.getByTestId('status-bar')).not.toContainText(/就绪|ready|準備完了/);
        if (SHOTS) {
          await mkdir(SHOTS, { recursive: true });
          await page.screenshot({ path: path.join(SHOTS, `broken-db-${lang}-${theme}.png`) });
        }
      });
    });
  }
}
