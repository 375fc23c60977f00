// temporary screenshot helper (not a test); removed after use
import { chromium } from '@playwright/test';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const bin = process.env.VANTREL_BIN;
const root = mkdtempSync(path.join(tmpdir(), 'vt-shots-'));
const vault = path.join(root, 'vault'); const home = path.join(root, 'home');
mkdirSync(vault); mkdirSync(home);
const env = { ...process.env, VANTREL_VAULT_ROOT: vault, HOME: home };
delete env.DISPLAY; delete env.WAYLAND_DISPLAY;
const child = spawn(bin, ['--serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
const line = await new Promise((r) => createInterface({ input: child.stdout }).once('line', r));
child.stdout.resume();
const url = line.trim().split(' ')[1];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
page.on('console', (m) => m.type() === 'error' && console.log('console error:', m.text()));
page.on('pageerror', (e) => console.log('pageerror:', e.message));
await page.goto(url);
await page.waitForTimeout(3000);
await page.screenshot({ path: '/tmp/shots/debug.png' });
console.log((await page.content()).slice(0, 1500));
await page.waitForSelector('[data-testid="settings-summary"]');
await page.waitForTimeout(1500);
const shots = (process.env.SHOTS ?? 'zh,en,ja,dark,palette').split(',');
for (const shot of shots) {
  if (['zh', 'en', 'ja'].includes(shot)) {
    await page.evaluate((l) => localStorage.setItem('pm_ui_lang_v1', l), shot);
    await page.evaluate(() => localStorage.setItem('pm_theme_mode_v1', 'light'));
    await page.reload(); await page.waitForSelector('[data-testid="settings-summary"]'); await page.waitForTimeout(500);
    await page.screenshot({ path: `/tmp/shots/frame-${shot}.png` });
  } else if (shot === 'dark') {
    await page.evaluate(() => localStorage.setItem('pm_theme_mode_v1', 'dark'));
    await page.reload(); await page.waitForSelector('[data-testid="settings-summary"]'); await page.waitForTimeout(500);
    await page.screenshot({ path: `/tmp/shots/frame-dark.png` });
  } else if (shot === 'palette') {
    await page.keyboard.press('Control+k'); await page.waitForTimeout(300);
    await page.screenshot({ path: `/tmp/shots/frame-palette.png` });
    await page.keyboard.press('Escape');
  } else if (shot === 'menus') {
    await page.click('[data-testid="rail-language"]'); await page.waitForTimeout(200);
    await page.screenshot({ path: `/tmp/shots/frame-langmenu.png` });
    await page.click('[data-testid="mode-button"]'); await page.waitForTimeout(200);
    await page.screenshot({ path: `/tmp/shots/frame-modemenu.png` });
  } else if (shot === 'settings') {
    await page.click('[data-testid="welcome-open-settings"]'); await page.waitForTimeout(600);
    await page.screenshot({ path: `/tmp/shots/frame-settings.png` });
  }
}
await browser.close(); child.kill('SIGTERM');
