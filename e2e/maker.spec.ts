// The maker services from the interface, against a real core and the stand-in service
// (tests/support/maker_stand_in.py): onboarding, code sign-in, the account dialog, the scholar
// card, the gateway field, and the update chip and dialog.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { callInPage, expect, openApp, test as base } from './fixtures';

// The version this build reports: the file VERSION at the tree's root.
const RUNNING_VERSION = readFileSync(path.resolve(import.meta.dirname, '../VERSION'), 'utf8').trim();

const STAND_IN = path.resolve(import.meta.dirname, '../tests/support/maker_stand_in.py');

interface StandIn {
  base: string;
  process: ChildProcess;
  control: (route: string, body?: unknown) => Record<string, unknown>;
}

async function startStandIn(tls?: { cert: string; key: string; ca: string }): Promise<StandIn> {
  const extra = tls ? ['--https', '--cert', tls.cert, '--key', tls.key] : [];
  const child = spawn('python3', [STAND_IN, ...extra], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`stand-in exited (${code})`)));
  });
  const url = `${tls ? 'https' : 'http'}://127.0.0.1:${JSON.parse(line).port as number}`;
  const trust = tls ? ['--cacert', tls.ca] : [];
  const control = (route: string, body: unknown = {}) =>
    JSON.parse(
      execFileSync('curl', ['-s', '--noproxy', '*', ...trust, '-X', 'POST', '-H', 'Content-Type: application/json', '--data', JSON.stringify(body), `${url}/_control/${route}`]).toString(),
    ) as Record<string, unknown>;
  return { base: url, process: child, control };
}

const test = base.extend<{ service: StandIn }, { worker: StandIn }>({
  worker: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const s = await startStandIn();
      await use(s);
      s.process.kill('SIGKILL');
    },
    { scope: 'worker' },
  ],
  service: async ({ worker }, use) => {
    worker.control('reset');
    await use(worker);
  },
  coreEnv: async ({ service }, use) => use({ PM_API_BASE_URL: service.base }),
});

async function signInThroughAccountDialog(page: import('@playwright/test').Page, service: StandIn, email: string) {
  await page.getByTestId('account-email-input').fill(email);
  await page.getByTestId('account-send-code').click();
  await expect(page.getByTestId('banner-ok')).toBeVisible();
  const code = String(service.control(`mail?email=${encodeURIComponent(email)}`).code ?? '');
  expect(code).toMatch(/^\d{6}$/);
  await page.getByTestId('account-code-input').fill(code);
  await page.getByTestId('account-verify').click();
  await expect(page.getByTestId('account-email')).toHaveText(email);
}

test.describe('first start', () => {
  test.use({ freshStart: true });

  test('the onboarding guide opens and signs in with the mailed code', async ({ page, core, service }) => {
    await openApp(page, core);
    const guide = page.getByTestId('onboarding-guide');
    await expect(guide).toBeVisible();
    await guide.getByTestId('onboarding-email').fill('ada@uni.edu');
    await guide.getByTestId('onboarding-send-code').click();
    await expect(guide.getByTestId('banner-ok')).toBeVisible();
    const code = String(service.control('mail?email=ada%40uni.edu').code);
    await guide.getByTestId('onboarding-code').fill(code);
    await guide.getByTestId('onboarding-verify').click();
    await expect(guide.getByTestId('onboarding-signed-in')).toContainText('ada@uni.edu');
    // Through the tour; with no project the last step offers the first project.
    for (let i = 0; i < 3; i++) await guide.getByTestId('onboarding-next').click();
    await guide.getByTestId('onboarding-finish').click();
    await expect(guide).toBeHidden();
    await expect.poll(async () => (await callInPage(page, core, 'get_settings')).value).toMatchObject({ onboarding_completed: true });
  });
});

test('account dialog: sign in, sync, scholar card and sign out; the account file stays private', async ({ page, core, service }) => {
  await openApp(page, core);
  await expect(page.getByTestId('onboarding-guide')).toBeHidden();
  await page.getByRole('button', { name: /账户|Account/ }).first().click();
  const dialog = page.getByTestId('account-dialog');
  await expect(dialog).toBeVisible();
  await signInThroughAccountDialog(page, service, 'grace@uni.edu');

  const accountFile = path.join(core.home, '.vantrel', 'account.secret.json');
  expect((await stat(accountFile)).mode & 0o777).toBe(0o600);
  const stored = JSON.parse(await readFile(accountFile, 'utf8'));
  const status = await callInPage(page, core, 'get_auth_status');
  expect(status.text).not.toContain(stored.access_token);
  expect(status.text).not.toContain(stored.refresh_token);

  await dialog.getByTestId('account-sync').click();
  await expect(dialog.getByTestId('banner-ok')).toBeVisible();
  expect((await stat(accountFile)).mode & 0o777).toBe(0o600);

  await dialog.getByTestId('account-tab-lawyer').click();
  await dialog.getByTestId('card-lawyer_name').fill('Grace Hopper');
  await dialog.getByTestId('card-save').click();
  await expect(dialog.getByTestId('banner-ok')).toContainText(/学者名片已保存|Scholar card saved/);
  const settings = (await callInPage(page, core, 'get_settings')).value as { lawyer_profile: Record<string, string> };
  expect(settings.lawyer_profile.lawyer_name).toBe('Grace Hopper');
  expect(settings.lawyer_profile.lawyer_title).toBe('学者 / 研究生');

  await dialog.getByTestId('account-logout').click();
  await expect(dialog.getByTestId('banner-ok')).toContainText(/已退出当前账号并清除本地会话令牌。|Signed out and cleared local session token./);
  expect(JSON.parse(await readFile(accountFile, 'utf8')).access_token).toBe('');
});

test.describe('advanced mode', () => {
  test.use({ vaultFiles: { '.vantrel.secret.json': JSON.stringify({ advanced_mode: true }) } });

  test('a gateway that is not a web address gets the scheme text', async ({ page, core }) => {
    await openApp(page, core);
    // What the core answers for it, by kind; the banner shows that answer.
    const refused = await callInPage(page, core, 'auth_set_api_base_url', { url: 'ftp://x' });
    expect(refused.kind).toBe('auth.gateway_not_url');
    await page.getByRole('button', { name: /账户|Account/ }).first().click();
    const dialog = page.getByTestId('account-dialog');
    await dialog.getByTestId('gateway-section').getByRole('button').first().click();
    await dialog.getByTestId('gateway-field').fill('ftp://x');
    await dialog.getByTestId('gateway-save').click();
    await expect(dialog.getByTestId('banner-err')).toHaveText(refused.error ?? '');
  });

  test('in English the refusal is worded by its kind', async ({ page, core }) => {
    await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'en'));
    await openApp(page, core);
    await page.getByRole('button', { name: /账户|Account/ }).first().click();
    const dialog = page.getByTestId('account-dialog');
    await dialog.getByTestId('gateway-section').getByRole('button').first().click();
    await dialog.getByTestId('gateway-field').fill('ftp://x');
    await dialog.getByTestId('gateway-save').click();
    const banner = dialog.getByTestId('banner-err');
    await expect(banner).toContainText('https://');
    expect(await banner.innerText()).not.toMatch(/[\u4e00-\u9fff]/);
  });

  test('the gateway line names the gateway the environment pins', async ({ page, core }) => {
    await openApp(page, core);
    await page.getByRole('button', { name: /账户|Account/ }).first().click();
    const toggle = page.getByTestId('account-dialog').getByTestId('gateway-section').getByRole('button').first();
    await expect(toggle).toHaveText('高级：内置算力与授权网关（当前：环境变量指定网关）');
    await expect(toggle).not.toContainText('自动按 IP 分配');
  });
});

test.describe('a gateway pinned in the account file', () => {
  test.use({
    vaultFiles: { '.vantrel.secret.json': JSON.stringify({ advanced_mode: true, ui_lang: 'en' }) },
    coreEnv: async ({}, use) => use({}),
    homeFiles: { '.vantrel/account.secret.json': JSON.stringify({ gateway_mode: 'manual', api_base_url: 'https://pinned.example' }) },
  });

  test('the gateway line and the field name it, not the automatic choice', async ({ page, core }) => {
    await openApp(page, core);
    await page.getByRole('button', { name: /账户|Account/ }).first().click();
    const section = page.getByTestId('account-dialog').getByTestId('gateway-section');
    const toggle = section.getByRole('button').first();
    await expect(toggle).toHaveText('Advanced: Cloud Gateway (Gateway set manually)');
    await toggle.click();
    await expect(section.getByTestId('gateway-field')).toHaveValue('https://pinned.example');
  });
});

test.describe('a gateway pinned by a code request', () => {
  test.use({
    vaultFiles: { '.vantrel.secret.json': JSON.stringify({ advanced_mode: true }) },
    coreEnv: async ({}, use) => use({}),
  });

  test('sending a code with a base in the field turns the line from automatic to manual', async ({ page, core, service }) => {
    await openApp(page, core);
    await page.getByRole('button', { name: /账户|Account/ }).first().click();
    const dialog = page.getByTestId('account-dialog');
    const toggle = dialog.getByTestId('gateway-section').getByRole('button').first();
    await expect(toggle).toContainText('自动按 IP 分配');
    await toggle.click();
    await dialog.getByTestId('gateway-field').fill(service.base);
    await dialog.getByTestId('account-email-input').fill('lin@uni.edu');
    await dialog.getByTestId('account-send-code').click();
    await expect(dialog.getByTestId('banner-ok')).toBeVisible();
    await expect(toggle).toHaveText('高级：内置算力与授权网关（当前：手动指定网关）');
    expect((await callInPage(page, core, 'get_auth_status')).value).toMatchObject({ gateway_mode: 'manual', api_base_url: service.base });
  });
});

test('a refused code shows the service text where the user looks', async ({ page, core, service }) => {
  service.control('cue', { path: '/v1/auth/send-otp', status: 429, body: { ok: false, message: '请求过于频繁，请稍后再试' } });
  await openApp(page, core);
  await page.getByRole('button', { name: /账户|Account/ }).first().click();
  const dialog = page.getByTestId('account-dialog');
  await dialog.getByTestId('account-email-input').fill('no-at-sign');
  await dialog.getByTestId('account-send-code').click();
  await expect(dialog.getByTestId('banner-err')).toHaveText(/请输入有效的电子邮箱地址。|Please enter a valid email address./);
  await dialog.getByTestId('account-email-input').fill('ada@uni.edu');
  await dialog.getByTestId('account-send-code').click();
  await expect(dialog.getByTestId('banner-err')).toHaveText('请求过于频繁，请稍后再试');
});

test('in English a step the service refuses is worded in English, its own message as the detail', async ({ page, core, service }) => {
  await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'en'));
  await openApp(page, core);
  await page.getByRole('button', { name: /Account/ }).first().click();
  const dialog = page.getByTestId('account-dialog');
  const banner = dialog.getByTestId('banner-err');
  service.control('cue', { path: '/v1/auth/send-otp', status: 400, body: { ok: false, message: '邮箱格式不正确' } });
  await dialog.getByTestId('account-email-input').fill('ada@uni.edu');
  await dialog.getByTestId('account-send-code').click();
  await expect(banner).toContainText('Could not send the code');
  await expect(banner).toContainText('Details: 邮箱格式不正确');
  expect((await banner.innerText()).split('\n')[0]).not.toMatch(/[\u4e00-\u9fff]/);
  service.control('cue', { path: '/v1/auth/send-otp', status: 500, body: { ok: false, message: '服务器内部错误' } });
  await dialog.getByTestId('account-send-code').click();
  await expect(banner).toContainText('Could not send the code: the sign-in service failed (error 500); try again later');
  await expect(banner).toContainText('Details: 服务器内部错误');
});

// ---- updates ----

// A release signed at test time with a key made by openssl; the core trusts its public half.
const KEY_DIR = execFileSync('mktemp', ['-d']).toString().trim();
const KEY = path.join(KEY_DIR, 'release.key');
execFileSync('openssl', ['genpkey', '-algorithm', 'ed25519', '-out', KEY]);
const SIGN = path.resolve(import.meta.dirname, '../tools/sign_manifest.py');
const PUBLIC_KEY = execFileSync('python3', [SIGN, '--key', KEY, '--public-key']).toString().trim();
const PLATFORM = `linux-${execFileSync('uname', ['-m']).toString().trim()}`;

function signedRelease(version: string, size: number, notes: string) {
  return JSON.parse(
    execFileSync('python3', [SIGN, '--key', KEY, '--version', version, '--sha256', 'a'.repeat(64), '--size', String(size), '--notes', notes,
      '--platform', PLATFORM, '--url', `https://mirror.example/Vantrel_${version}.tar.gz`]).toString(),
  );
}

test.describe('update', () => {
  test.use({ coreEnv: async ({ service }, use) => use({ PM_API_BASE_URL: service.base, VANTREL_UPDATE_PUBLIC_KEY: PUBLIC_KEY }) });

  test('the status bar offers the signed release and the dialog shows its notes and size', async ({ page, core, service }) => {
    service.control('set', { release: { has_release: true, manifest: signedRelease('0.2.0', 10_485_760, '新的引注导出\nNew citation export') } });
    await openApp(page, core);
    // The start-up check opens the dialog by itself.
    const dialog = page.getByTestId('update-dialog');
    await expect(dialog).toBeVisible();
    await expect(dialog.getByTestId('update-latest')).toContainText('v0.2.0');
    await expect(dialog.getByTestId('update-line')).toContainText(`v${RUNNING_VERSION} → v0.2.0 · 10.0 MB`);
    await expect(dialog.getByTestId('update-notes')).toContainText('新的引注导出');
    await dialog.getByTestId('update-dismiss').click();
    await expect(dialog).toBeHidden();
    const chip = page.getByTestId('status-bar').getByRole('button', { name: /可更新 v0.2.0|Update v0.2.0/ });
    await expect(chip).toBeVisible();
    await chip.click();
    await expect(dialog).toBeVisible();
    await dialog.getByTestId('update-dismiss').click();
    const badge = page.getByTestId('update-badge');
    await expect(badge).toContainText(/点击更新 · v0.2.0|Update · v0.2.0/);
    await badge.click();
    await expect(dialog).toBeVisible();
  });

  test('a forged release is refused by the check', async ({ page, core, service }) => {
    const forged = signedRelease('0.2.0', 1, 'x');
    forged.payload_b64 = Buffer.from(Buffer.from(forged.payload_b64, 'base64').toString().replace('0.2.0', '0.3.0')).toString('base64');
    service.control('set', { release: { has_release: true, manifest: forged } });
    await openApp(page, core);
    const answer = await callInPage(page, core, 'check_app_update');
    expect(answer.kind).toBe('updater.signature_rejected');
    await expect(page.getByTestId('update-dialog')).toBeHidden();
  });

  test.describe('on a first start', () => {
    test.use({ freshStart: true });

    test('an offered update waits until the guide is done', async ({ page, core, service }) => {
      service.control('set', { release: { has_release: true, manifest: signedRelease('0.2.0', 1024, 'x') } });
      await openApp(page, core);
      const guide = page.getByTestId('onboarding-guide');
      await expect(guide).toBeVisible();
      await page.waitForTimeout(1500); // past the start-up check
      await expect(page.getByTestId('update-dialog')).toBeHidden();
      await guide.getByTestId('onboarding-close').click();
      await expect(guide).toBeHidden();
      await expect(page.getByTestId('update-dialog')).toBeVisible();
      await expect(page.getByTestId('update-latest')).toContainText('v0.2.0');
    });
  });
});

// A forced update on a first start replaces the guide and installs for real: the core exits, the
// swap script it left running puts the new version in place and starts it.
test.describe('forced update on a first start', () => {
  const dir = execFileSync('mktemp', ['-d']).toString().trim();
  const pki = {
    ca: path.join(dir, 'ca.pem'),
    cert: path.join(dir, 'server.pem'),
    key: path.join(dir, 'server.key'),
  };
  execFileSync('sh', ['-c', [
    `cd ${dir}`,
    'openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Vantrel Test CA" 2>/dev/null',
    'openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null',
    'echo "subjectAltName=IP:127.0.0.1" > ext.cnf',
    'openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf 2>/dev/null',
    // The new version: its program leaves a marker in the home folder when it starts; its
    // runtime holds the files an install must have to start.
    'mkdir -p stage/Vantrel/runtime/core stage/Vantrel/runtime/engines/vlm-scan-transcription/scripts',
    'printf \'#!/bin/sh\\ntouch "$HOME/started-0.2.0"\\n\' > stage/Vantrel/vantrel && chmod 755 stage/Vantrel/vantrel',
    'echo 0.2.0 > stage/Vantrel/runtime/marker.txt',
    'echo "# 0.2.0" > stage/Vantrel/vantrel-bridge.so',
    'for f in core/schema.sql core/zip_extract.py engines/vlm-scan-transcription/scripts/runner.py '
      + 'engines/vlm-scan-transcription/scripts/local_ocr.py; do echo "# 0.2.0" > stage/Vantrel/runtime/$f; done',
    `printf '{"version":"0.2.0","platform":"${PLATFORM}","edition":"vantrel"}' > stage/Vantrel/vantrel-package.json`,
    'tar -C stage -czf Vantrel_0.2.0.tar.gz Vantrel',
    // The same package with a link that leads out of the installed folder.
    'cp -r stage bad && ln -s .. bad/Vantrel/up && tar -C bad -czf Vantrel_0.2.0_bad.tar.gz Vantrel',
  ].join(' && ')]);
  const pkg = path.join(dir, 'Vantrel_0.2.0.tar.gz');
  const badPkg = path.join(dir, 'Vantrel_0.2.0_bad.tar.gz');

  const forcedTest = test.extend<{ mirror: StandIn; offered: string }>({
    offered: [pkg, { option: true }],
    mirror: async ({ offered }, use) => {
      const m = await startStandIn(pki);
      m.control('file', { name: 'Vantrel_0.2.0.tar.gz', path: offered });
      await use(m);
      m.process.kill('SIGKILL');
    },
    coreEnv: async ({ service, mirror, offered }, use) => {
      const manifest = JSON.parse(
        execFileSync('python3', [SIGN, '--key', KEY, '--version', '0.2.0', '--package', offered, '--min-supported', '0.2.0',
          '--platform', PLATFORM, '--url', `${mirror.base}/files/Vantrel_0.2.0.tar.gz`]).toString(),
      );
      service.control('set', { release: { has_release: true, manifest } });
      await use({ PM_API_BASE_URL: service.base, VANTREL_UPDATE_PUBLIC_KEY: PUBLIC_KEY, VANTREL_TLS_CA_FILE: pki.ca });
    },
    freshStart: true,
  });

  forcedTest('replaces the guide, cannot be dismissed, and installs', async ({ page, core }) => {
    await openApp(page, core);
    const dialog = page.getByTestId('update-dialog');
    await expect(dialog).toBeVisible({ timeout: 15_000 });
    await expect(dialog.getByText('重要安全升级')).toBeVisible();
    await expect(page.getByTestId('onboarding-guide')).toBeHidden();
    await expect(dialog.getByTestId('update-dismiss')).toHaveCount(0);
    await page.keyboard.press('Escape');
    await expect(dialog).toBeVisible();
    await dialog.getByTestId('update-start').click();
    await expect(dialog.getByTestId('update-progress')).toBeVisible();
    // The core ends by itself; the new version then starts from the install folder.
    await expect.poll(() => core.process.exitCode, { timeout: 20_000 }).toBe(0);
    const marker = path.join(core.home, 'started-0.2.0');
    await expect.poll(async () => stat(marker).then(() => true, () => false), { timeout: 30_000 }).toBe(true);
    const installed = JSON.parse(await readFile(path.join(core.home, '.local/opt/Vantrel/vantrel-package.json'), 'utf8'));
    expect(installed.version).toBe('0.2.0');
  });

  forcedTest.describe('a package with a link out of its folder', () => {
    forcedTest.use({ offered: badPkg });
    forcedTest('is refused in the interface\'s words, the link on a detail line', async ({ page, core }) => {
      await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'en'));
      await openApp(page, core);
      const dialog = page.getByTestId('update-dialog');
      await expect(dialog).toBeVisible({ timeout: 15_000 });
      await dialog.getByTestId('update-start').click();
      const error = dialog.getByTestId('update-error');
      await expect(error).toContainText('The update package could not be unpacked; it was not installed.', { timeout: 30_000 });
      await expect(error).toContainText('Details: link pointing outside the package: Vantrel/up');
      await expect(error).not.toContainText('解包');
      expect(core.process.exitCode).toBeNull();
    });
  });
});

// Screenshots at 1280×800 in each language and theme, only when VANTREL_SHOTS names a folder.
const SHOTS = process.env.VANTREL_SHOTS ?? '';
for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test.describe(`screenshots (${lang}, ${theme})`, () => {
      test.skip(!SHOTS, 'screenshots only when VANTREL_SHOTS names a folder');
      test.beforeEach(async ({ page }) => {
        await page.addInitScript(([l, t]) => {
          localStorage.setItem('pm_ui_lang_v1', l);
          localStorage.setItem('pm_theme_mode_v1', t);
        }, [lang, theme]);
        await page.setViewportSize({ width: 1280, height: 800 });
      });

      test.describe('first start', () => {
        test.use({ freshStart: true });
        test("the onboarding guide's last step", async ({ page, core }) => {
          await openApp(page, core);
          const guide = page.getByTestId('onboarding-guide');
          await expect(guide).toBeVisible();
          for (let i = 0; i < 3; i++) await guide.getByTestId('onboarding-next').click();
          await expect(guide.getByTestId('onboarding-finish')).toBeVisible();
          await page.screenshot({ path: path.join(SHOTS, `onboarding-last-${lang}-${theme}.png`) });
        });
      });

      test('an update check that fails', async ({ page, core, service }) => {
        service.control('cue', { path: '/v1/releases/latest', status: 502, raw: '<html>bad gateway</html>', times: 20 });
        await openApp(page, core);
        await page.getByTestId('status-bar').getByRole('button', { name: /检查更新|Updates|更新確認/ }).click();
        const dialog = page.getByTestId('update-dialog');
        await expect(dialog.getByTestId('update-check-failed')).toBeVisible({ timeout: 30_000 });
        await page.screenshot({ path: path.join(SHOTS, `update-failed-${lang}-${theme}.png`) });
      });
    });
  }
}
