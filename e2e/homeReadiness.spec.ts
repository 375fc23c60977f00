// The home panel says compute is ready for a plan on this machine only once its server answers.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { expect, keepShot, openApp, SETTINGS_FILE, test } from './fixtures';

function localPlan(base: string) {
  return JSON.stringify({
    ui_lang: 'zh',
    active_profile_id: 'prof_local',
    profiles: [
      { id: 'prof_local', name: '本机 Ollama（离线免 Key）', mode: 'local', provider: 'ollama', base_url: base, api_key: '', vlm_model: 'qwen2.5vl:7b', llm_model: '', requires_api_key: false },
    ],
  });
}

const SILENT = {
  zh: { title: '算力方案未响应', reason: '「本机 Ollama（离线免 Key）」的地址 http://127.0.0.1:9/v1 没有响应' },
  en: { title: 'The compute profile does not answer', reason: '"Local Ollama (offline · no key)" does not answer at http://127.0.0.1:9/v1' },
  ja: { title: 'プロファイルが応答しません', reason: '「ローカル Ollama（オフライン · キー不要）」のアドレス http://127.0.0.1:9/v1 が応答しません' },
} as const;

test.describe('a local plan with nothing listening on its address', () => {
  test.use({ vaultFiles: { [SETTINGS_FILE]: localPlan('http://127.0.0.1:9/v1') } });
  for (const lang of ['zh', 'en', 'ja'] as const) {
    for (const theme of ['light', 'dark'] as const) {
      test(`is not ready, and the home panel says why (${lang}, ${theme})`, async ({ page, core }) => {
        await page.addInitScript(([l, t]) => {
          localStorage.setItem('pm_ui_lang_v1', l);
          localStorage.setItem('pm_theme_mode_v1', t);
        }, [lang, theme]);
        await page.setViewportSize({ width: 1280, height: 800 });
        await openApp(page, core);
        const card = page.getByTestId('compute-card');
        await expect(card).toContainText(SILENT[lang].title, { timeout: 20_000 });
        await expect(card).toContainText(SILENT[lang].reason);
        await expect(card).not.toContainText('算力已就绪');
        await keepShot(page, `home-stopped-plan-${lang}-${theme}`);
      });
    }
  }
});

test.describe('a local plan whose server answers', () => {
  let server: Server;
  let base = '';
  test.beforeAll(async () => {
    server = createServer((req, res) => {
      res.setHeader('content-type', 'application/json');
      res.end(req.url?.endsWith('/models') ? JSON.stringify({ data: [{ id: 'qwen2.5vl:7b' }] }) : '{}');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  });
  test.afterAll(async () => {
    await new Promise((resolve) => server.close(resolve));
  });
  test.use({ vaultFiles: async ({}, use) => use({ [SETTINGS_FILE]: localPlan(base) }) });

  test('is ready', async ({ page, core }) => {
    await openApp(page, core);
    await expect(page.getByTestId('compute-card')).toContainText('算力已就绪', { timeout: 20_000 });
  });
});
