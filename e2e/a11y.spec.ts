// Contrast and labels, checked by axe-core in Chromium over the main screen, the settings dialog
// (essential and advanced views, the delete question), the command palette, the create dialog and
// its folder prompt, and the import review (a list under review, then a batch with a damaged file),
// in the light and the dark theme.
import AxeBuilder from '@axe-core/playwright';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { callInPage, expect, openApp, SETTINGS_FILE, test } from './fixtures';
import { textPdf } from './sourceFiles';

// The rules the interface must pass: text contrast and a name for every control.
const RULES = new Set([
  'color-contrast',
  'label',
  'button-name',
  'select-name',
  'link-name',
  'input-button-name',
  'aria-input-field-name',
  'aria-toggle-field-name',
  'aria-dialog-name',
  'image-alt',
  'document-title',
]);

async function violations(page: Page, where: string): Promise<string[]> {
  // Nothing may be moving while contrast is measured.
  // A looping animation (a spinner) has no end to finish at: it is stopped where it is.
  await page.evaluate(() =>
    document.getAnimations().forEach((a) => {
      const timing = a.effect?.getComputedTiming();
      if (timing && timing.endTime === Infinity) a.pause();
      else a.finish();
    }),
  );
  // Only the rules above run: the scan costs what it checks.
  const result = await new AxeBuilder({ page }).withRules([...RULES]).analyze();
  return result.violations
    .flatMap((v) => v.nodes.map((n) => `${where} · ${v.id} · ${n.target.join(' ')} · ${n.failureSummary?.split('\n').slice(-1)[0] ?? ''}`));
}

const VAULT = {
  [SETTINGS_FILE]: JSON.stringify({
    ui_lang: 'zh',
    active_profile_id: 'prof_local',
    profiles: [
      {
        id: 'prof_local',
        name: 'Local Ollama',
        mode: 'local',
        provider: 'ollama',
        base_url: 'http://127.0.0.1:9/v1',
        api_key: '',
        vlm_model: 'qwen2.5vl:7b',
        llm_model: '',
        requires_api_key: false,
      },
    ],
  }),
};

for (const theme of ['light', 'dark'] as const) {
  test.describe(`the ${theme} theme`, () => {
    test.use({ vaultFiles: VAULT });

    test(`main screen, settings and import review pass contrast and label checks (${theme})`, async ({ page, core }) => {
      test.setTimeout(120_000);
      await page.addInitScript((mode) => localStorage.setItem('pm_theme_mode_v1', mode), theme);
      const dir = path.join(core.home, 'Sources');
      await mkdir(dir, { recursive: true });
      await writeFile(path.join(dir, 'notes.txt'), 'Seminar notes.\n');
      await writeFile(path.join(dir, 'paper.pdf'), textPdf(['A readable page']));
      const whole = textPdf(['cut']);
      await writeFile(path.join(dir, 'broken.pdf'), whole.subarray(0, Math.floor(whole.length / 3)));
      await openApp(page, core);
      expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(theme === 'dark');

      const found: string[] = [];
      found.push(...(await violations(page, 'welcome')));

      // Settings, essential view.
      await page.getByTitle('算力方案、本地库、界面语言与外部 AI 设置').first().click();
      const settings = page.getByRole('dialog', { name: '工作台设置' });
      await expect(settings).toBeVisible();
      found.push(...(await violations(page, 'settings (essential)')));
      await page.keyboard.press('Escape');
      await expect(settings).toBeHidden();

      // Settings, advanced view.
      expect((await callInPage(page, core, 'update_settings', { payload: { advanced_mode: true } })).ok).toBe(true);
      await page.getByTitle('算力方案、本地库、界面语言与外部 AI 设置').first().click();
      await expect(settings.getByTestId('advanced-badge')).toBeVisible();
      found.push(...(await violations(page, 'settings (advanced)')));
      await settings.getByTestId('plan-card').filter({ hasText: 'Local Ollama' }).getByTestId('plan-delete').click();
      await expect(page.getByTestId('plan-delete-confirm')).toBeVisible();
      found.push(...(await violations(page, 'delete question')));
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await expect(settings).toBeHidden();

      await page.keyboard.press('Control+k');
      await expect(page.getByTestId('command-palette')).toBeVisible();
      found.push(...(await violations(page, 'command palette')));
      await page.keyboard.press('Escape');
      await expect(page.getByTestId('command-palette')).toBeHidden();

      // A project on the folder: the review lists its files.
      await page.getByTestId('new-project-button').click();
      const create = page.getByTestId('create-project-dialog');
      found.push(...(await violations(page, 'create project')));
      await create.getByRole('button', { name: '选择课题资料文件夹…' }).click();
      const prompt = page.getByRole('dialog', { name: '选择课题文献文件夹（论文、教材或研究资料目录）' });
      found.push(...(await violations(page, 'folder prompt')));
      await prompt.locator('[name="path"]').fill(dir);
      await prompt.getByRole('button', { name: '确定' }).click();
      await create.locator('#pm-project-name').fill('Contrast');
      await create.getByRole('button', { name: '确认创建课题' }).click();
      const review = page.getByTestId('import-review-dialog');
      await expect(review.getByTestId('import-row')).toHaveCount(3, { timeout: 30_000 });
      found.push(...(await violations(page, 'import review')));

      // A batch with a damaged file: failed rows, the partial banner and the failed-count entry.
      await review.getByTestId('start-import').click();
      await expect(review.getByTestId('import-summary')).toBeVisible({ timeout: 90_000 });
      await review.getByRole('button', { name: /解析实时日志/ }).click();
      // The project bar has come out of its importing state (its buttons fade back in).
      await expect(page.getByTestId('scan-new-button')).toBeEnabled();
      found.push(...(await violations(page, 'import review (ended)')));
      await review.getByTestId('import-done-close').click();
      await expect(page.getByTestId('import-failed-button')).toBeVisible();
      found.push(...(await violations(page, 'main screen with a project')));

      expect(found).toEqual([]);
    });
  });
}
