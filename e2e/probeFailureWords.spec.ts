// The plan's connection test against a loopback port that refuses, in English and Japanese: the
// result is worded in the interface's language, with one "failed" and the system's own errno text
// only on the details line.
import { createServer } from 'node:net';
import type { AddressInfo } from 'node:net';
import { expect, keepShot, SETTINGS_FILE, test } from './fixtures';

// A loopback port that nothing listens on: bound once, then closed.
async function refusingPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}

const CASES = [
  {
    lang: 'en',
    settingsButton: 'Compute Profiles, Local Vault, Language & MCP Settings',
    dialog: 'Workbench Settings',
    summary: 'Connection failed: Cannot connect to the endpoint',
    detail: 'Details: ',
    words: 'Cannot connect to the endpoint',
  },
  {
    lang: 'ja',
    settingsButton: '計算エンジン・ローカルDB・言語・外部AI（MCP）設定',
    dialog: 'ワークベンチ設定',
    summary: '接続失敗：エンドポイントに接続できません',
    detail: '詳細：',
    words: 'エンドポイントに接続できません',
  },
] as const;

for (const c of CASES) {
  test.describe(`in ${c.lang}`, () => {
    test.use({
      vaultFiles: {
        [SETTINGS_FILE]: JSON.stringify({
          ui_lang: c.lang,
          advanced_mode: true,
          active_profile_id: 'prof_local',
          profiles: [
            { id: 'prof_local', name: 'Local Server', mode: 'local', provider: 'custom', base_url: 'http://127.0.0.1:9/v1', api_key: '', vlm_model: 'vision-1', llm_model: 'text-1', requires_api_key: false },
          ],
        }),
      },
    });

    test('a refused connection reads in the interface language, the errno on the details line', async ({ page, core }) => {
      const port = await refusingPort();
      await page.goto(core.url);
      await page.getByTitle(c.settingsButton).first().click();
      const dialog = page.getByRole('dialog', { name: c.dialog });
      const probe = dialog.getByTestId('model-probe-panel');
      await expect(probe).toBeVisible();
      await dialog.getByTestId('editor-base-url').fill(`http://127.0.0.1:${port}/v1`);
      await probe.getByTestId('probe-vision').uncheck();
      await probe.getByTestId('probe-test').click();
      const result = probe.getByTestId('probe-result');
      await expect(result).toHaveAttribute('data-tone', 'failed', { timeout: 30_000 });
      await expect(result.locator('p').first()).toHaveText(c.summary);
      const text = await result.innerText();
      const lines = text.split('\n').map((l) => l.trim());
      const detail = lines.find((l) => l.startsWith(c.detail)) ?? '';
      expect(detail.toLowerCase(), text).toContain('refused');
      expect(lines, text).toContain(c.words);
      // The cause is said once, on its own line; no Chinese words of the stand-in's text.
      expect(text.match(/refused/gi)?.length, text).toBe(1);
      expect(text, text).not.toMatch(/连接失败|无法连接|详情/);
      await keepShot(page, `probe-refused-${c.lang}`);
    });
  });
}
