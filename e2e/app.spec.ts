import { callInPage, expect, openApp, test } from './fixtures';

test('the page loads without console errors and shows the frame', async ({ page, core, pageErrors }) => {
  await openApp(page, core);
  await expect(page).toHaveTitle('vANTREL / Tamsard');
  await expect(page.getByTestId('nav-rail')).toBeVisible();
  await expect(page.getByTestId('status-bar')).toContainText('本地资料库已打开');
  await expect(page.getByRole('heading', { level: 1 })).toContainText('vANTREL');

  const settings = (await callInPage(page, core, 'get_settings')).value as Record<string, unknown>;
  const summary = page.getByTestId('settings-summary');
  await expect(summary).toContainText('简体中文');
  await expect(summary).toContainText(String(settings.vault_root));
  const plans = settings.profiles as { id: string; name: string }[];
  const active = plans.find((plan) => plan.id === settings.active_profile_id);
  if (active?.name) await expect(summary).toContainText(active.name);
  await expect(page.getByRole('alert')).toHaveCount(0);
  // The timed update check and the sign-in status run at start; absent services stay silent.
  await page.waitForTimeout(1600);
  await expect(page.getByRole('alert')).toHaveCount(0);
  expect(pageErrors).toEqual([]);
});

test('the page has the fixed shape of the compiled-in index', async ({ page, core }) => {
  const response = await page.request.get(`${core.origin}/`);
  expect(response.status()).toBe(200);
  expect(response.headers()['content-type']).toContain('text/html');
  const html = await response.text();
  expect(html).toContain('<html lang="zh-CN" class="pm-edition-vantrel" data-pm-edition="vantrel">');
  expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/);
  expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
  expect(html).toContain('<div id="root"></div>');
  expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/); // no inline script

  const icon = await page.request.get(`${core.origin}/app-icon.png`);
  expect(icon.headers()['content-type']).toContain('image/png');
  const favicon = await page.request.get(`${core.origin}/favicon.svg`);
  expect(favicon.headers()['content-type']).toContain('image/svg+xml');
});

test('a reload without the token in the address still reaches the core', async ({ page, core, pageErrors }) => {
  await openApp(page, core);
  await page.goto(`${core.origin}/`);
  await expect(page.getByTestId('settings-summary')).toBeVisible();
  expect(pageErrors).toEqual([]);
});

test('the load error banner shows a refused call\'s text unchanged and retries', async ({ page, core }) => {
  const refused = await page.request.post(`${core.origin}/invoke/get_settings`, {
    headers: { 'X-Vantrel-Token': 'not-the-token', 'Content-Type': 'application/json' },
    data: {},
  });
  expect(refused.status()).toBe(403);
  const body = await refused.text();
  let expected = body.trim();
  try {
    const parsed = JSON.parse(body) as { error?: unknown };
    if (typeof parsed.error === 'string') expected = parsed.error;
  } catch {
    // a plain-text refusal is shown as it came
  }

  await page.goto(`${core.origin}/?token=not-the-token`);
  const banner = page.getByTestId('load-error');
  await expect(page.getByTestId('error-text')).toHaveText(expected);
  await expect(banner).toContainText('本地课题文献库连接异常：');
  // The frame stays usable around the banner.
  await expect(page.getByTestId('nav-rail')).toBeVisible();
  await expect(banner.getByRole('button', { name: '重试' })).toBeVisible();
});
