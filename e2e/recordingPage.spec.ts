// A recording's page in the reader, in English and Japanese: its player on the left (the recording
// plays in the page), its transcript on the right; a recording not transcribed says so in the
// interface's language, its review item filed as what it is (no transcript), not as OCR.
import { copyFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, keepShot, test } from './fixtures';
import { importedProject, KEYED_VAULT, openReaderApp } from './readerLibrary';

// A reading of a novel that pocketsphinx installs as test data: nobody here recorded it.
const RECORDING = '/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav';

const WANT = {
  en: {
    placeholder: 'Not transcribed: no speech-to-text service is set up; no transcript was made of this recording.',
    category: 'Content not extracted (no transcript)',
    prompt: 'This recording was not transcribed (no speech-to-text service is set up), so it has no transcript; listen to it in the original.',
  },
  ja: {
    placeholder: '未転写：音声文字起こしサービスが設定されていません。この録音の文字起こしはありません。',
    category: '内容を抽出できず（文字起こしなし）',
    prompt: 'この録音は文字起こしされていません（音声文字起こしサービスが設定されていません）。文字起こしがないため、原本で聞いてください。',
  },
} as const;

test.use({ vaultFiles: KEYED_VAULT });

for (const lang of ['en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test(`a recording's page shows its player and its transcript in ${lang} (${theme})`, async ({ page, core, pageErrors }) => {
      test.setTimeout(120_000);
      await importedProject(core, 'Lectures', 'Lectures', (dir) => copyFile(RECORDING, path.join(dir, 'lecture.wav')));
      await openReaderApp(page, core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });

      const player = page.getByTestId('media-player');
      await expect(player).toBeVisible({ timeout: 20_000 });
      // The recording really plays here: the page reads its length from the bytes it was given.
      await expect.poll(() => player.evaluate((el) => (el as HTMLMediaElement).duration), { timeout: 15_000 }).toBeGreaterThan(1);
      await expect(page.getByTestId('scan-sheet')).toHaveCount(0);
      expect(await page.locator('body').innerText()).not.toContain('No scan image found');

      await expect(page.getByTestId('block-placeholder')).toHaveText(WANT[lang].placeholder);
      const item = page.getByTestId('verification-item').first();
      await expect(item).toContainText(WANT[lang].category);
      await expect(item.getByTestId('verification-prompt')).toHaveText(WANT[lang].prompt);
      const shown = await page.locator('main').innerText();
      expect(shown).not.toMatch(/未转录|此页内容未能提取|公式\/字迹存疑|Low OCR/);
      await keepShot(page, `recording-page-${lang}-${theme}`);
      expect(pageErrors).toEqual([]);
    });
  }
}
