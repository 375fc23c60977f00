import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { callInPage, expect, openApp, test, type Core } from './fixtures';

async function settingsOf(page: Page, core: Core): Promise<Record<string, unknown>> {
  const result = await callInPage(page, core, 'get_settings');
  expect(result.ok).toBe(true);
  return result.value as Record<string, unknown>;
}

// The stored language, or undefined while the first save is still on its way (the page may see
// the new language before the file has been written).
async function storedLang(core: Core): Promise<unknown> {
  const text = await readFile(core.settingsFile, 'utf8').catch(() => null);
  return text === null ? undefined : JSON.parse(text).ui_lang;
}

const rootClasses = (page: Page) => page.evaluate(() => [...document.documentElement.classList]);
const token = (page: Page, name: string) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test('switching zh → en → ja relabels the interface and mirrors ui_lang to the settings', async ({ page, core, pageErrors }) => {
  await openApp(page, core);
  const status = page.getByTestId('status-bar');
  await expect(status).toContainText('本地资料库已打开');

  await page.getByTestId('rail-language').click();
  const menu = page.getByTestId('language-menu');
  await expect(menu).toContainText('Language');
  await menu.getByRole('menuitemradio', { name: /English/ }).click();
  await expect(menu).toBeHidden();
  await expect(status).toContainText('Local library open');
  await expect(page.getByTestId('rail-language')).toContainText('EN');
  await expect(page).toHaveTitle('vANTREL');
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
  await expect.poll(async () => (await settingsOf(page, core)).ui_lang).toBe('en');
  await expect.poll(() => storedLang(core)).toBe('en');

  // The palette's language action is the other way to switch.
  await page.keyboard.press('Control+k');
  await page.getByTestId('palette-input').fill('日本');
  await expect(page.locator('[role="option"]')).toHaveCount(2);
  await page.getByRole('option', { name: /日本語/ }).click();
  await expect(status).toContainText('ローカルデータベースを開きました');
  await expect(page).toHaveTitle('vANTREL / Tamsard');
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('ja');
  await expect.poll(async () => (await settingsOf(page, core)).ui_lang).toBe('ja');
  await expect.poll(() => storedLang(core)).toBe('ja');
  expect(await page.evaluate(() => localStorage.getItem('pm_ui_lang_v1'))).toBe('ja');

  // The choice survives a reload.
  await page.reload();
  await expect(status).toContainText('ローカルデータベースを開きました');
  expect(pageErrors).toEqual([]);
});

test('a stored language wins over the settings and is sent to the core', async ({ page, core }) => {
  await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'ja'));
  await openApp(page, core);
  await expect(page.getByTestId('status-bar')).toContainText('ローカルデータベースを開きました');
  await expect.poll(async () => (await settingsOf(page, core)).ui_lang).toBe('ja');
});

test('without a stored language the settings seed it, and nothing is sent back', async ({ page, core }) => {
  await page.goto(core.url);
  await callInPage(page, core, 'update_settings', { payload: { ui_lang: 'en' } });
  await page.evaluate(() => localStorage.removeItem('pm_ui_lang_v1'));
  await page.reload();
  await expect(page.getByTestId('status-bar')).toContainText('Local library open');
  await expect.poll(() => page.evaluate(() => localStorage.getItem('pm_ui_lang_v1'))).toBe('en');
  expect((await settingsOf(page, core)).ui_lang).toBe('en');
});

test('the palette opens with Ctrl+K, filters, moves with the arrows and runs with Enter', async ({ page, core, pageErrors }) => {
  await openApp(page, core);
  const palette = page.getByTestId('command-palette');
  await page.keyboard.press('Control+k');
  await expect(palette).toBeVisible();
  await expect(page.getByTestId('palette-input')).toBeFocused();
  const options = page.locator('[role="option"]');
  // Without a project: the main views built so far (reader, overview, debates, Feynman,
  // verification queue, timeline, redaction, organizer), two languages, theme, serif and the
  // research chat.
  await expect(options).toHaveCount(13);
  await expect(options.nth(0)).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('ArrowUp');
  await expect(options.nth(12)).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('ArrowDown');
  await expect(options.nth(0)).toHaveAttribute('aria-selected', 'true');

  await page.getByTestId('palette-input').fill('Dark');
  await expect(options).toHaveCount(1);
  await expect(options.first()).toContainText('切换为曜石纯墨（暗夜模式）');
  await page.getByTestId('palette-input').fill('no such thing');
  await expect(options).toHaveCount(0);
  await expect(palette).toContainText('未找到匹配项，请尝试更换关键词');
  await page.getByTestId('palette-input').fill('dark');
  await page.keyboard.press('Enter');
  await expect(palette).toBeHidden();
  expect(await rootClasses(page)).toContain('dark');

  // Ctrl+K toggles; Escape and the backdrop close.
  await page.keyboard.press('Control+k');
  await expect(palette).toBeVisible();
  await expect(page.getByTestId('palette-input')).toHaveValue('');
  await page.keyboard.press('Control+k');
  await expect(palette).toBeHidden();
  await page.keyboard.press('Control+k');
  await expect(page.getByTestId('palette-input')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(palette).toBeHidden();
  await page.keyboard.press('Control+k');
  await page.getByTestId('palette-backdrop').click({ position: { x: 5, y: 5 } });
  await expect(palette).toBeHidden();
  expect(pageErrors).toEqual([]);
});

test('light, dark and serif themes apply to the root element and are remembered', async ({ page, core }) => {
  await openApp(page, core);
  const light = { surface: await token(page, '--pm-surface'), body: await page.evaluate(() => getComputedStyle(document.body).backgroundColor) };
  expect(await rootClasses(page)).toEqual(expect.arrayContaining(['pm-edition-vantrel']));
  expect(await rootClasses(page)).not.toContain('dark');
  expect(await page.evaluate(() => document.documentElement.dataset.pmEdition)).toBe('vantrel');

  await page.getByTestId('rail-theme').click();
  expect(await rootClasses(page)).toContain('dark');
  expect(await token(page, '--pm-surface')).toBe('#141c23');
  const darkBody = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(darkBody).not.toBe(light.body);
  expect(light.surface).toBe('#fff');
  expect(await page.evaluate(() => localStorage.getItem('pm_theme_mode_v1'))).toBe('dark');

  await page.getByTestId('rail-serif').click();
  expect(await rootClasses(page)).toContain('pm-serif');
  await expect(page.getByTestId('rail-serif')).toHaveAttribute('aria-pressed', 'true');
  expect(await page.evaluate(() => localStorage.getItem('pm_serif_prose_v1'))).toBe('1');
  const serifFont = await page.evaluate(() => {
    const prose = document.createElement('div');
    prose.className = 'pm-prose';
    document.body.appendChild(prose);
    const font = getComputedStyle(prose).fontFamily;
    prose.remove();
    return font;
  });
  expect(serifFont).toContain('Noto Serif SC');

  await page.reload();
  await expect(page.getByTestId('settings-summary')).toBeVisible();
  expect(await rootClasses(page)).toEqual(expect.arrayContaining(['dark', 'pm-serif', 'pm-edition-vantrel']));

  await page.getByTestId('rail-theme').click();
  await page.getByTestId('rail-serif').click();
  expect(await rootClasses(page)).not.toContain('dark');
  expect(await rootClasses(page)).not.toContain('pm-serif');
  expect(await token(page, '--pm-surface')).toBe('#fff');
});

test('a stored theme other than exactly "dark" gives the light theme', async ({ page, core }) => {
  await page.addInitScript(() => {
    localStorage.setItem('pm_theme_mode_v1', 'Dark');
    localStorage.setItem('pm_serif_prose_v1', 'true');
  });
  await openApp(page, core);
  const classes = await rootClasses(page);
  expect(classes).not.toContain('dark');
  expect(classes).not.toContain('pm-serif');
});

test('the status bar switches the advanced mode through the settings', async ({ page, core }) => {
  await openApp(page, core);
  const mode = page.getByTestId('mode-button');
  await expect(mode).toHaveText('模式');
  await mode.click();
  const menu = page.getByTestId('mode-menu');
  await expect(menu).toContainText('进阶模式（工程参数）');
  await page.keyboard.press('Escape');
  await expect(menu).toBeHidden();

  await mode.click();
  await menu.getByRole('menuitemcheckbox').click();
  await expect(menu).toBeHidden();
  await expect(mode).toHaveText('进阶模式');
  await expect.poll(async () => (await settingsOf(page, core)).advanced_mode).toBe(true);

  // A change behind the page's back arrives as "advanced-mode-changed".
  await callInPage(page, core, 'update_settings', { payload: { advanced_mode: false } });
  await expect(mode).toHaveText('模式');
});

test('the settings door opens the settings dialog', async ({ page, core }) => {
  await openApp(page, core);
  await page.getByTestId('rail-settings').click();
  await expect(page.getByRole('dialog')).toBeVisible();
});

test('with a project the status bar summarises it and the rail offers only the views that exist', async ({ page, core }) => {
  await page.goto(core.url);
  const created = await callInPage(page, core, 'create_case', {
    name: '近代财政史',
    caseNumber: 'HIST-01',
    securityLevel: 'local_only',
    practiceArea: 'general',
    clientSide: 'na',
  });
  expect(created.error).toBeUndefined();
  await page.reload();
  const status = page.getByTestId('status-bar');
  await expect(status).toContainText('0 篇文献 · 0 页 · 0 切片');
  await expect(status).toContainText('MCP 未开放');
  await expect(page.getByRole('alert')).toHaveCount(0);
  // The reader is the main view shown first.
  const current = page.getByTestId('nav-rail').locator('[aria-current="page"]');
  await expect(current).toHaveCount(1);
  await expect(current).toHaveAttribute('title', '双栏精读与原书印制页码对照');
});

// The desktop window's page area on a 1280×800 screen is 1270×744; an error banner over the frame
// takes about 40 of it. The rail's last button stays above the status bar in both.
for (const height of [744, 700]) {
  test(`the navigation rail ends above the status bar at 1270×${height}`, async ({ page, core }) => {
    await page.setViewportSize({ width: 1270, height });
    await openApp(page, core);
    const buttons = page.getByTestId('nav-rail').getByRole('button');
    const last = (await buttons.last().boundingBox())!;
    const bar = (await page.getByTestId('status-bar').boundingBox())!;
    expect(last.y + last.height).toBeLessThanOrEqual(bar.y);
  });
}
