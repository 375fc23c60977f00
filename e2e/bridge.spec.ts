import { callInPage, expect, openApp, test } from './fixtures';

test('unknown and mis-spelt command names are refused naming exactly the name sent', async ({ page, core }) => {
  await openApp(page, core);
  const names = ['no_such_command', 'Get_settings', 'get_settings ', 'get_setting', 'x'.repeat(38)];
  for (const name of names) {
    const result = await callInPage(page, core, name);
    expect(result.ok, JSON.stringify(name)).toBe(false);
    expect(result.error, JSON.stringify(name)).toContain(name);
  }
  // The trailing blank is part of the name that was refused, not trimmed away.
  const blank = await callInPage(page, core, 'get_settings ');
  const plain = await callInPage(page, core, 'get_settingz');
  expect(blank.error!.replace('get_settings ', 'get_settingz')).toBe(plain.error);
});

test('the window grant allows set_title and refuses what it does not name', async ({ page, core }) => {
  await openApp(page, core);
  const title = await callInPage(page, core, 'plugin:window|set_title', { label: 'main', title: 'vANTREL' });
  expect(title.error).toBeUndefined();
  expect(title.ok).toBe(true);
  for (const name of [
    'plugin:window|show',
    'plugin:window|hide',
    'plugin:window|close',
    'plugin:window|set_size',
    'plugin:window|set_fullscreen',
    'plugin:webview|set_webview_zoom',
    'plugin:webview|create_webview',
  ]) {
    const result = await callInPage(page, core, name, { label: 'main' });
    expect(result.ok, name).toBe(false);
    expect(result.error, name).toBe(`Command ${name} not allowed by ACL`);
  }
});

test('calls and the event stream without the right token are refused with 403', async ({ page, core }) => {
  await openApp(page, core);
  for (const token of [null, '', 'wrong-token', `${core.token}x`]) {
    const result = await callInPage(page, core, 'get_settings', {}, token);
    expect(result.status, `token ${JSON.stringify(token)}`).toBe(403);
    expect(result.ok).toBe(false);
  }
  for (const query of ['', '?token=', '?token=wrong-token']) {
    const response = await page.request.get(`${core.origin}/events${query}`);
    expect(response.status(), `events${query}`).toBe(403);
  }
  const wrongInPage = await page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const source = new EventSource('/events?token=wrong-token');
        source.onerror = () => {
          resolve(source.readyState);
          source.close();
        };
        source.onopen = () => resolve(-1);
      }),
  );
  expect(wrongInPage).toBe(2); // CLOSED: the browser gives up on a refused stream
});

test('the content-security policy is in force on the page', async ({ page, core }) => {
  const response = await page.goto(core.url);
  const policy = response!.headers()['content-security-policy'] ?? '';
  expect(policy).toContain("default-src 'self'");
  expect(policy).toContain("img-src 'self' data: blob:");
  expect(policy).toContain("style-src 'self' 'unsafe-inline'");
  expect(policy).toMatch(/script-src 'self'/);
  await expect(page.getByTestId('settings-summary')).toBeVisible();

  const outcome = await page.evaluate(async () => {
    const violation = new Promise<string>((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true }),
    );
    const script = document.createElement('script');
    script.textContent = 'window.__inlineScriptRan = true;';
    document.head.append(script);
    const directive = await violation;
    return { directive, ran: (window as { __inlineScriptRan?: boolean }).__inlineScriptRan === true };
  });
  expect(outcome.ran).toBe(false);
  expect(outcome.directive).toMatch(/^script-src/);
});
