// The MCP panels of the settings dialog in Chromium against a real core, with a home folder
// holding Cursor's and Codex's folders: mounting a project, connecting and disconnecting a
// client, a refused file, and in advanced mode the HTTP server, token rotation and self-test.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { callInPage, expect, openApp, SETTINGS_FILE, test, type Core } from './fixtures';
import { freePort } from './devServer';
import { call } from './readerLibrary';
import { SYSTEMCTL_STUB } from './systemctlStub';

const SHOTS = process.env.VANTREL_SHOTS ?? '';

async function openMcpTab(page: Page) {
  await page.getByTitle(/连接本机外部 AI|一键挂载与管理外部 AI|Connect local external AI|Connect & manage external AI|ローカルの外部AI|外部AIの接続と管理/).click();
  const dialog = page.getByTestId('settings-dialog');
  await expect(dialog).toBeVisible();
  await expect(dialog.getByTestId('settings-tab-mcp')).toHaveAttribute('aria-selected', 'true');
  return dialog;
}

function ping(port: number, token: string) {
  return fetch(`http://127.0.0.1:${port}/mcp`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
  });
}

/** Makes the projects before the page first opens, so that it opens with them. */
async function makeProjects(core: Core, withLocal = true): Promise<{ open: string; local: string }> {
  const made = async (name: string, level: string) => (await call<{ id: string }>(core, 'create_case', { name, caseNumber: null, securityLevel: level })).id;
  const local = withLocal ? await made('本机绝密课题', 'local_only') : '';
  const open = await made('城市更新课题', 'saas');
  // Start from a project that outside clients cannot read yet.
  await call(core, 'toggle_case_mcp', { caseId: open, enabled: false });
  return { open, local };
}

const CURSOR_FILE = { mcpServers: { mine: { command: 'node' } } };

test.describe('the MCP tab', () => {
  test.use({
    vaultFiles: { [SETTINGS_FILE]: JSON.stringify({ ui_lang: 'zh', advanced_mode: true }) },
    homeFiles: { '.cursor/mcp.json': JSON.stringify(CURSOR_FILE), '.codex/config.toml': 'model = "o3"\n' },
    coreEnv: { VANTREL_SYSTEMCTL: SYSTEMCTL_STUB },
  });

  test('mounts a project, connects and disconnects Cursor, refuses a broken file, runs the HTTP server and the self-test', async ({ page, core }) => {
    test.setTimeout(90_000);
    const { open, local } = await makeProjects(core);
    await openApp(page, core);
    const dialog = await openMcpTab(page);

    // Step 1: mount one project; the project kept on this computer cannot be mounted.
    await expect(dialog.getByTestId('mcp-mounted-title')).toHaveText('当前已挂载至外部 AI 的课题（0 个）');
    const row = dialog.locator(`[data-testid="mcp-case-row"][data-case="${open}"]`);
    await row.getByTestId('mcp-access-button').click();
    await expect(row.getByTestId('mcp-access-button')).toHaveText('✓ 允许读取');
    await expect(row).toContainText('允许读取');
    await expect(dialog.getByTestId('mcp-mounted-title')).toHaveText('当前已挂载至外部 AI 的课题（1 个）');
    const localRow = dialog.locator(`[data-testid="mcp-case-row"][data-case="${local}"]`);
    await expect(localRow.getByTestId('mcp-access-button')).toBeDisabled();
    await expect(localRow.getByTestId('mcp-local-only')).toHaveText('保密级别为「本地绝密」的课题不可挂载到外部 AI（MCP）。');

    // Step 2: both clients found on this computer.
    const cursor = dialog.locator('[data-testid="mcp-client-card"][data-client="cursor"]');
    const codex = dialog.locator('[data-testid="mcp-client-card"][data-client="codex"]');
    await expect(cursor.getByTestId('mcp-client-badge')).toHaveText('本机已装');
    await expect(codex.getByTestId('mcp-client-badge')).toHaveText('本机已装');
    await expect(dialog.locator('[data-testid="mcp-client-card"][data-client="generic_mcp"]')).toHaveCount(0);
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'mcp-tab-steps.png'), fullPage: true });

    await cursor.getByRole('button', { name: '一键连接' }).click();
    await expect(dialog.getByTestId('mcp-notice')).toHaveText(
      '✓ 已成功连接到 Cursor！请退出并重新打开一次 Cursor，即可直接在对话里查阅您勾选的研究课题。',
    );
    await expect(cursor.getByTestId('mcp-client-badge')).toHaveText('已连接');
    const cursorPath = path.join(core.home, '.cursor', 'mcp.json');
    const written = JSON.parse(await readFile(cursorPath, 'utf8'));
    expect(written.mcpServers.mine).toEqual({ command: 'node' });
    expect(written.mcpServers['vantrel-academic'].args[1]).toBe('--db');

    await cursor.getByRole('button', { name: '断开' }).click();
    await expect(dialog.getByTestId('mcp-notice')).toHaveText('已从 Cursor 配置中移除 vantrel-academic（原文件已备份 .bak）');
    await expect(cursor.getByTestId('mcp-client-badge')).toHaveText('本机已装');

    const broken = '{"mcpServers": {"mine": {}},}\n';
    await writeFile(cursorPath, broken);
    await cursor.getByRole('button', { name: '一键连接' }).click();
    await expect(dialog.getByTestId('mcp-error')).toContainText('原 JSON 配置文件语法有误，已中止写入以免覆盖: ');
    expect(await readFile(cursorPath, 'utf8')).toBe(broken);

    // Advanced: the HTTP server with its token, a rotation, the self-test, and a stop.
    await dialog.getByTestId('mcp-advanced-toggle').click();
    const port = await freePort();
    await dialog.getByTestId('mcp-port').fill(String(port));
    await dialog.getByTestId('mcp-http-toggle').click();
    await expect(dialog.getByTestId('mcp-notice')).toHaveText(
      `本机只读 MCP HTTP 服务已启动（http://127.0.0.1:${port}/mcp），仅监听 127.0.0.1。`,
      { timeout: 20_000 },
    );
    await expect(dialog.getByTestId('mcp-http-state')).toHaveText('仅本机运行中');
    const status = (await callInPage(page, core, 'get_mcp_http_status')).value as { token: string };
    await expect(dialog.getByTestId('mcp-token')).toHaveText(`${status.token.slice(0, 10)}${'•'.repeat(12)}${status.token.slice(-4)}`);
    expect((await ping(port, status.token)).status).toBe(200);

    expect((await ping(port, 'pm_mcp_wrong_token')).status).toBe(401);
    await dialog.getByTestId('mcp-rotate').click();
    await expect(dialog.getByTestId('mcp-notice')).toHaveText('已刷新访问令牌（Bearer Token），旧令牌已立即失效。', { timeout: 20_000 });
    expect((await ping(port, status.token)).status).toBe(401);
    await expect(dialog.getByTestId('mcp-recent-logs')).toContainText('401');

    await dialog.getByTestId('mcp-self-test-run').click();
    await expect(dialog.getByTestId('mcp-self-test-result')).toHaveText('正常（共暴露 4 项研究工具，已授权 1 个课题）', { timeout: 30_000 });
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'mcp-tab-advanced.png'), fullPage: true });

    await dialog.getByTestId('mcp-http-toggle').click();
    await expect(dialog.getByTestId('mcp-notice')).toHaveText('已停止本机/局域网 MCP HTTP 服务。');
    await expect(dialog.getByTestId('mcp-http-state')).toHaveText('未启动');
    await expect(ping(port, status.token)).rejects.toThrow();

    // The compute tab's card for the open project.
    await page.getByTestId('mcp-done').click();
    await expect(dialog).toBeHidden();
  });

  test('the compute tab card switches the open project', async ({ page, core }) => {
    await makeProjects(core, false);
    await openApp(page, core);
    const dialog = await openMcpTab(page);
    await dialog.getByTestId('settings-tab-vlm').click();
    const card = dialog.getByTestId('mcp-case-card');
    await expect(card.getByTestId('mcp-case-card-state')).toHaveText('城市更新课题（已隔离禁止外部 MCP 读取）');
    await card.getByTestId('mcp-case-card-access').click();
    await expect(card.getByTestId('mcp-case-card-state')).toHaveText('城市更新课题（允许外部 AI 只读研读（明文））');
    await expect(card.getByTestId('mcp-case-card-access')).toHaveText('已开启');
    await card.getByRole('button', { name: '明文直通' }).click();
    // Redaction with no rule: MCP gives nothing of the project, and the card says so.
    await expect(card.getByTestId('mcp-case-card-state')).toHaveText('城市更新课题（允许外部读取 · 已拦截：隐名已开启但尚无启用的规则，外部 AI 读不到任何内容）');
  });

  test('a redacted project with no rule is named blocked by the chips, its row and the self-test', async ({ page, core }) => {
    test.setTimeout(60_000);
    const { open } = await makeProjects(core, false);
    await call(core, 'toggle_case_mcp', { caseId: open, enabled: true });
    await call(core, 'toggle_case_mcp_redact', { caseId: open, enabled: true });
    await openApp(page, core);
    const dialog = await openMcpTab(page);
    const chip = dialog.getByTestId('mcp-mounted-chips').locator('li');
    await expect(chip).toHaveText('城市更新课题· 已拦截：无启用的隐名规则');
    await expect(chip).toHaveAttribute('data-blocked', 'true');
    const row = dialog.locator(`[data-testid="mcp-case-row"][data-case="${open}"]`);
    await expect(row.getByTestId('mcp-case-state')).toHaveText('内容已拦截');
    await expect(row.getByTestId('mcp-scan-warning')).toContainText('MCP 拦截本课题的全部内容');
    await dialog.getByTestId('mcp-advanced-toggle').click();
    await dialog.getByTestId('mcp-self-test-run').click();
    await expect(dialog.getByTestId('mcp-self-test-result')).toHaveText(
      '正常（共暴露 4 项研究工具，已授权 1 个课题）；但「城市更新课题」已开启隐名却没有启用的规则，MCP 拦截其全部内容，外部 AI 读不到',
      { timeout: 30_000 },
    );
    await dialog.getByTestId('mcp-self-test').scrollIntoViewIfNeeded();
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'mcp-blocked-self-test.png') });
    // What the server answers for the project: no content.
    const checked = (await callInPage(page, core, 'test_mcp_server')).value as { authorized_cases: { id: string; redaction_status: string }[] };
    expect(checked.authorized_cases.find((c) => c.id === open)?.redaction_status).toBe('blocked');
  });
});

// Written is not connected: the reply says what is missing, worded in the page's language, and
// never shows the success.
const SILENT_SERVER = "import sys\nsys.stderr.write('cannot start')\nsys.exit(3)\n";
for (const c of [
  { what: 'a server that does not answer', files: { 'core/mcp_server.py': SILENT_SERVER }, mount: true, head: 'did not answer', detail: 'cannot start' },
  { what: 'no project open to outside AI', files: {} as Record<string, string>, mount: false, head: 'no project is open to outside AI', detail: null },
] as const) {
  test.describe(`connecting with ${c.what}`, () => {
    test.use({
      vaultFiles: { [SETTINGS_FILE]: JSON.stringify({ ui_lang: 'en' }), ...c.files },
      homeFiles: { '.cursor/mcp.json': '{}' },
      coreEnv: { VANTREL_SYSTEMCTL: SYSTEMCTL_STUB },
    });
    test('is not shown as a success', async ({ page, core }) => {
      await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'en'));
      const { open } = await makeProjects(core, false);
      if (c.mount) await call(core, 'toggle_case_mcp', { caseId: open, enabled: true });
      await openApp(page, core);
      const dialog = await openMcpTab(page);
      const cursor = dialog.locator('[data-testid="mcp-client-card"][data-client="cursor"]');
      await cursor.getByRole('button', { name: 'Connect' }).click();
      const error = dialog.getByTestId('mcp-error');
      await expect(error.getByTestId('error-head')).toContainText(c.head, { timeout: 30_000 });
      await expect(error.getByTestId('error-head')).toContainText('Cursor');
      if (c.detail) await expect(error.getByTestId('error-detail')).toContainText(c.detail);
      await expect(error.getByTestId('error-head')).not.toContainText(/[\u4e00-\u9fff]/);
      await expect(dialog.getByTestId('mcp-notice')).toHaveCount(0);
    });
  });
}

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test.describe(`the MCP tab in ${lang}, ${theme}`, () => {
      test.skip(!SHOTS, 'screenshots only when VANTREL_SHOTS names a folder');
      test.use({
        vaultFiles: { [SETTINGS_FILE]: JSON.stringify({ ui_lang: lang, advanced_mode: true }) },
        homeFiles: { '.cursor/mcp.json': '{}', '.codex/config.toml': '' },
        coreEnv: { VANTREL_SYSTEMCTL: SYSTEMCTL_STUB },
      });
      test('looks right', async ({ page, core }) => {
        await page.addInitScript(([l, t]) => {
          localStorage.setItem('pm_ui_lang_v1', l);
          localStorage.setItem('pm_theme_mode_v1', t);
        }, [lang, theme]);
        await page.setViewportSize({ width: 1280, height: 800 });
        const { open } = await makeProjects(core);
        await call(core, 'toggle_case_mcp', { caseId: open, enabled: true });
        await openApp(page, core);
        const dialog = await openMcpTab(page);
        await mkdir(SHOTS, { recursive: true });
        await expect(dialog.getByTestId('mcp-step-clients')).toBeVisible();
        await page.screenshot({ path: path.join(SHOTS, `mcp-${lang}-${theme}.png`) });
        await dialog.getByTestId('mcp-advanced-toggle').click();
        await expect(dialog.getByTestId('mcp-http-details')).toBeVisible();
        await dialog.getByTestId('mcp-http-box').scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(SHOTS, `mcp-${lang}-${theme}-http.png`) });
        await dialog.getByTestId('mcp-step-clients').scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(SHOTS, `mcp-${lang}-${theme}-clients.png`) });
        await dialog.getByTestId('mcp-self-test').scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(SHOTS, `mcp-${lang}-${theme}-advanced.png`) });
        // After connecting a client: the notice where the user looks, and the card's new badge.
        const cursor = dialog.locator('[data-testid="mcp-client-card"][data-client="cursor"]');
        await cursor.scrollIntoViewIfNeeded();
        await cursor.getByRole('button').first().click();
        await expect(dialog.getByTestId('mcp-notice')).toBeVisible({ timeout: 30_000 });
        await dialog.getByTestId('mcp-notice').scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(SHOTS, `mcp-${lang}-${theme}-connected.png`) });
      });
    });
  }
}

// Without a user service manager (a container, an SSH session) Gemini's server runs inside the
// app: the reply says so, what stops with the app and how to get the resident one, in each
// language; the URL box names the in-app server. It used to promise a resident service.
test.describe('Gemini where no user service manager runs', () => {
  for (const lang of ['zh', 'en', 'ja'] as const) {
    for (const theme of ['light', 'dark'] as const) {
      test.describe(`${lang} ${theme}`, () => {
        test.use({
          vaultFiles: { [SETTINGS_FILE]: JSON.stringify({ ui_lang: lang, advanced_mode: true }) },
          homeFiles: { '.gemini/settings.json': '{}' },
          coreEnv: { VANTREL_SYSTEMCTL: SYSTEMCTL_STUB },
        });
        test(`names the in-app server (${lang}, ${theme})`, async ({ page, core }) => {
          test.setTimeout(90_000);
          await page.setViewportSize({ width: 1280, height: 800 });
          await page.addInitScript((mode) => localStorage.setItem('pm_theme_mode_v1', mode), theme);
          // A port of its own: the cores of the tests run side by side, each on its vault.
          await writeFile(
            path.join(core.vault, '.mcp_http.vantrel.secret.json'),
            JSON.stringify({ port: await freePort(), allow_lan: false, token: `pm_mcp_${'0123456789abcdef'.repeat(2)}${lang}${theme}` }),
          );
          const { open } = await makeProjects(core, false);
          await call(core, 'toggle_case_mcp', { caseId: open, enabled: true });
          await openApp(page, core);
          const dialog = await openMcpTab(page);
          const gemini = dialog.locator('[data-testid="mcp-client-card"][data-client="gemini_cli"]');
          await gemini.getByRole('button', { name: /一键连接|Connect|接続/ }).first().click();
          const notice = dialog.getByTestId('mcp-notice');
          const said = { zh: ['应用内运行', '关闭 Vantrel 后它随之停止', 'systemd --user'], en: ['runs inside Vantrel', 'stops when Vantrel closes', 'systemd --user'], ja: ['Vantrel の中で動いています', 'Vantrel を閉じると停止', 'systemd --user'] }[lang];
          for (const words of said) await expect(notice).toContainText(words);
          await expect(notice).not.toContainText(/常驻只读守护|resident read-only local service|常駐の読み取り専用サービスを起動/);
          if (SHOTS) {
            await notice.scrollIntoViewIfNeeded();
            await page.screenshot({ path: path.join(SHOTS, `mcp-gemini-in-app-${lang}-${theme}.png`) });
          }
          await dialog.getByTestId('mcp-advanced-toggle').click();
          await expect(dialog.getByTestId('mcp-http-in-app')).toBeVisible();
          if (SHOTS) {
            await dialog.getByTestId('mcp-http-in-app').scrollIntoViewIfNeeded();
            await page.screenshot({ path: path.join(SHOTS, `mcp-http-in-app-${lang}-${theme}.png`) });
          }
        });
      });
    }
  }
});
