// The failure screens in each interface language against a real core: a chat and a page
// translation with a local plan whose server is not running, a citation check that finds
// problems, and an MCP action that fails. No alert may show raw library or system text outside
// its detail line.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { openAssistantApp, openDrawer, openProject, type AssistantProject } from './assistantSupport';
import { closedPort, type ClosedPort } from './closedPort';
import { expect, test } from './fixtures';

const RAW = ['Errno', 'Traceback', "Couldn't connect", 'Connection refused', 'error sending request', '(empty)', 'invalid args'];
const SHOTS = process.env.VANTREL_SHOTS ?? '';
const LANGS = ['zh', 'en', 'ja'] as const;
type Lang = (typeof LANGS)[number];

/** The visible text of an alert without its detail lines. */
async function withoutDetail(alert: Locator): Promise<string> {
  return alert.evaluate((el) => {
    const copy = el.cloneNode(true) as HTMLElement;
    copy.querySelectorAll('[data-testid="error-detail"]').forEach((d) => d.remove());
    return copy.innerText;
  });
}

async function expectPlain(alert: Locator, what: string): Promise<string> {
  await expect(alert).toBeVisible({ timeout: 30_000 });
  const text = await withoutDetail(alert);
  for (const marker of RAW) expect(text, `${what}: ${text}`).not.toContain(marker);
  return text;
}

async function shot(page: Page, name: string): Promise<void> {
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

let project: AssistantProject;
// Held until the last test ends: nothing else may take the port the plan names.
let down: ClosedPort;
let base = '';

test.beforeAll(async () => {
  down = await closedPort();
  base = `http://127.0.0.1:${down.port}/v1`;
  const settings = JSON.stringify({
    ui_lang: 'zh',
    active_profile_id: 'prof_down',
    profiles: [{ id: 'prof_down', name: 'Desk Ollama', mode: 'local', provider: 'ollama', base_url: base, api_key: '', vlm_model: '', llm_model: 'qwen-local', requires_api_key: false }],
  });
  project = await openProject(settings, 'byok');
});

test.afterAll(async () => {
  await project?.stop();
  down?.release();
});

const NOT_RUNNING: Record<Lang, (url: string) => string> = {
  zh: (url) => `本地方案「Desk Ollama」（${url}）没有在运行`,
  en: (url) => `The local profile "Desk Ollama" (${url}) is not running`,
  ja: (url) => `ローカルプロファイル「Desk Ollama」（${url}）は起動していません`,
};

test('failure screens speak the interface language in plain words, raw text only as detail', async ({ page }) => {
  test.setTimeout(180_000);
  const { core, caseId, doc } = project;
  // A finished answer whose citations the check rejects: a page the note does not have, and a
  // key that is no source of the project.
  const answer = `Attention weighs tokens [[cite:${doc.doc_id}:9]] as shown by \\cite{nosuchkey}.`;
  await page.addInitScript(
    ([key, value]) => {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    },
    [`pm_chat_v1_${caseId}`, JSON.stringify([
      { id: 'u_seed', role: 'user', content: 'What do attention mechanisms weigh?' },
      { id: 'a_seed', role: 'assistant', content: answer },
    ])],
  );
  // The MCP panel's Cursor file that cannot be read: connecting to it fails.
  await mkdir(path.join(core.home, '.cursor'), { recursive: true });
  await writeFile(path.join(core.home, '.cursor', 'mcp.json'), '{"mcpServers": {"mine": {}},}\n');

  for (const lang of LANGS) {
    await page.evaluate(() => localStorage.clear()).catch(() => {});
    await openAssistantApp(page, core, lang, lang === 'en' ? 'dark' : 'light');
    await page.setViewportSize({ width: 1280, height: 800 });

    // Page translation: the reader's target language starts a translation that fails.
    const target = lang === 'en' ? 'zh' : 'en';
    await page.getByTestId(`target-${target}`).click();
    const transError = page.getByTestId('translation-error');
    const transText = await expectPlain(transError, `translation ${lang}`);
    expect(transText).toContain(NOT_RUNNING[lang](base));
    await expect(transError.getByTestId('error-detail')).toContainText(/Couldn't connect|Connection refused/);
    await shot(page, `translation-${lang}`);

    // Chat: the same plan fails the question.
    await openDrawer(page);
    const drawer = page.getByTestId('chat-drawer');
    await drawer.getByTestId('chat-input').fill(`attention ${lang}`);
    await drawer.getByTestId('chat-input').press('Enter');
    const failed = drawer.getByTestId('chat-answer').last();
    await expect(failed).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
    const chatText = await expectPlain(failed.getByTestId('chat-error'), `chat ${lang}`);
    expect(chatText).toContain(NOT_RUNNING[lang](base));

    // The citation check of the stored answer finds both problems, worded in the language.
    const tools = drawer.getByTestId('chat-citation-tools').first();
    await tools.getByTestId('chat-citation-check').click();
    const result = drawer.getByTestId('chat-citation-result').first();
    await expect(result).toBeVisible({ timeout: 30_000 });
    await expect(result.getByTestId('chat-citation-issue')).toHaveCount(2);
    const issues = await expectPlain(result, `citation check ${lang}`);
    if (lang !== 'zh') expect(issues.replace(/[《》「」『』（）]/g, '')).not.toMatch(/引用的|超出范围|不属于本课题/);
    await shot(page, `citation-check-${lang}`);
    await page.keyboard.press('Control+j');

    // MCP: connecting Cursor with a broken file is refused, and says so without raw text.
    await page.getByTitle(/连接本机外部 AI|一键挂载与管理外部 AI|Connect local external AI|Connect & manage external AI|ローカルの外部AI|外部AIの接続と管理/).click();
    const dialog = page.getByTestId('settings-dialog');
    await expect(dialog).toBeVisible();
    const cursor = dialog.locator('[data-testid="mcp-client-card"][data-client="cursor"]');
    await cursor.getByRole('button').filter({ hasText: /一键连接|Connect|接続/ }).first().click();
    await expectPlain(dialog.getByTestId('mcp-error'), `mcp ${lang}`);
    await shot(page, `mcp-error-${lang}`);
    await page.keyboard.press('Escape');
  }
});
