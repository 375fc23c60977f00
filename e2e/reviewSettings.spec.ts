// The settings dialog's model probes against a real OpenAI-compatible server on 127.0.0.1:
// discovery lists its models and fills the form, the connection test goes green with
// "local_only" allowed, and a public address never allows "local_only". The public address is a
// public-looking name that the probe resolves to 127.0.0.1, at a port nobody listens on.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { closedPort } from './closedPort';
import { expect, SETTINGS_FILE, test } from './fixtures';
import { publicNameOnLoopback } from './publicName';

const PUBLIC_NAME = 'models.public-host.example';

let server: Server;
let baseUrl = '';
const seen: { path: string; auth: string | undefined }[] = [];

test.beforeAll(async () => {
  server = createServer((req, res) => {
    seen.push({ path: req.url ?? '', auth: req.headers.authorization });
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      if (req.method === 'GET' && req.url === '/v1/models') {
        const models = Array.from({ length: 20 }, (_, i) => ({ id: i === 0 ? 'qwen2.5vl:7b' : `text-model-${i}` }));
        res.end(JSON.stringify({ object: 'list', data: models }));
      } else if (req.method === 'POST' && req.url === '/v1/chat/completions') {
        res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: 'ok' } }] }));
      } else {
        res.statusCode = 404;
        res.end('{}');
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
});

test.afterAll(async () => {
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

test.use({
  coreEnv: async ({}, use) => {
    const name = await publicNameOnLoopback(PUBLIC_NAME);
    try {
      await use(name.env);
    } finally {
      await name.remove();
    }
  },
  vaultFiles: {
    [SETTINGS_FILE]: JSON.stringify({
      ui_lang: 'zh',
      advanced_mode: true,
      active_profile_id: 'prof_local',
      profiles: [
        { id: 'prof_local', name: 'Local Server', mode: 'local', provider: 'custom', base_url: 'http://127.0.0.1:9/v1', api_key: '', vlm_model: 'vision-1', llm_model: '', requires_api_key: false },
      ],
    }),
  },
});

test('discovery lists a loopback server, the test goes green with local_only, a public address has no local_only', async ({ page, core }) => {
  await page.goto(core.url);
  await page.getByTitle('算力方案、本地库、界面语言与外部 AI 设置').first().click();
  const dialog = page.getByRole('dialog', { name: '工作台设置' });
  const probe = dialog.getByTestId('model-probe-panel');
  await expect(probe).toBeVisible();

  await dialog.getByTestId('editor-base-url').fill(baseUrl);
  await probe.getByTestId('probe-discover').click();
  const custom = probe.getByTestId('probe-endpoint').filter({ hasText: baseUrl });
  await expect(custom).toContainText('在线 · 20 个模型');
  await expect(custom.getByTestId('probe-model')).toHaveCount(16);
  await expect(probe.getByTestId('probe-endpoint').filter({ hasText: '11434' })).toContainText('未检测到运行中服务');
  await custom.getByTestId('probe-model').first().getByRole('button', { name: 'VLM' }).click();
  await expect(probe.getByTestId('probe-line')).toHaveText('已将「qwen2.5vl:7b」填入视觉解析模型 (VLM)');
  await expect(dialog.getByTestId('editor-vlm')).toHaveValue('qwen2.5vl:7b');

  await probe.getByTestId('probe-test').click();
  const result = probe.getByTestId('probe-result');
  await expect(result).toHaveAttribute('data-tone', 'ok', { timeout: 30_000 });
  await expect(result.getByTestId('probe-models')).toHaveText(/^文本模型（qwen2\.5vl:7b）：有应答，\d+ ms · 视觉模型（qwen2\.5vl:7b）：有应答，\d+ ms$/);
  await expect(probe.getByTestId('probe-levels')).toHaveText('可用于：本地绝密、实验室节点、内置算力、自有密钥');
  expect(seen.some((s) => s.path === '/v1/chat/completions')).toBe(true);
  // The plan has no stored key: nothing is sent as one.
  expect(seen.every((s) => s.auth === undefined || s.auth === 'Bearer ' || s.auth === '')).toBe(true);

  await probe.getByTestId('probe-vision').uncheck();
  // Held until the test ends: nothing else may take the port the address names.
  const closed = await closedPort();
  try {
    const before = seen.length;
    await dialog.getByTestId('editor-base-url').fill(`http://${PUBLIC_NAME}:${closed.port}/v1`);
    const answered = page.waitForResponse((r) => r.url().endsWith('/invoke/test_model_profile'), { timeout: 30_000 });
    await probe.getByTestId('probe-test').click();
    // The name was answered inside the test and the connection refused at the held port.
    expect(JSON.stringify(await (await answered).json())).toMatch(/Connection refused/);
    await expect(result).toBeVisible({ timeout: 30_000 });
    await expect(result).not.toHaveAttribute('data-tone', 'ok');
    await expect(result.getByTestId('probe-models')).toHaveText('文本模型（qwen2.5vl:7b）：无应答');
    await expect(probe.getByTestId('probe-levels')).toHaveText('可用于：内置算力、自有密钥');
    expect(seen.length).toBe(before);
  } finally {
    closed.release();
  }
});
