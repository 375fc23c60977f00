import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { callInPage, expect, openApp, SETTINGS_FILE, test } from './fixtures';

const CORRUPT = Buffer.from('{"ui_lang": "en", "vlm": {"api_key": "sk-keep-me-0000"\n', 'utf8');

test.describe('a settings file that cannot be read', () => {
  test.use({ vaultFiles: { [SETTINGS_FILE]: CORRUPT } });

  test('is kept aside with its original bytes and never overwritten', async ({ page, core }) => {
    await openApp(page, core);
    const settings = (await callInPage(page, core, 'get_settings')).value as Record<string, unknown>;
    expect(settings.ui_lang).toBe('zh'); // defaults stand

    const saved = await callInPage(page, core, 'update_settings', { payload: { dpi: 200 } });
    expect(saved.ok).toBe(true);

    const names = await readdir(core.vault);
    const aside = names.filter((name) => name.startsWith(`${SETTINGS_FILE}.corrupt-`));
    expect(aside.length).toBeGreaterThanOrEqual(1);
    const copies = await Promise.all(aside.map((name) => readFile(path.join(core.vault, name))));
    expect(copies.some((bytes) => bytes.equals(CORRUPT))).toBe(true);

    const fresh = JSON.parse(await readFile(core.settingsFile, 'utf8'));
    expect(fresh).toBeTruthy();
  });
});
