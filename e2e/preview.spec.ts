// The evidence preview in Chromium, against a real core: the page behind a citation as a scan or a
// native original, page turning, zoom keys, the compare strip, moving the window and Escape.
// Other views open the preview; here a development harness of the interface shows it alone.
import type { Page } from '@playwright/test';
import { expect, keepShot, test as base } from './fixtures';
import { startDevServer } from './devServer';
import { openLibrary, type Library } from './readerLibrary';


const test = base.extend<object, { library: Library; devServer: string }>({
  library: [
    async ({}, use) => {
      const library = await openLibrary();
      try {
        await use(library);
      } finally {
        await library.stop();
      }
    },
    { scope: 'worker', timeout: 180_000 },
  ],
  devServer: [
    async ({ library }, use) => {
      const server = await startDevServer(library.core.origin);
      try {
        await use(server.url);
      } finally {
        server.child.kill('SIGTERM');
      }
    },
    { scope: 'worker', timeout: 90_000 },
  ],
});

test.describe.configure({ mode: 'serial' });

async function openPreview(page: Page, devServer: string, library: Library, lang = 'zh', theme = 'light') {
  const refs = [
    { doc_id: library.docs.pdf.doc_id, doc_title: library.docs.pdf.doc_title, page_no: 2, quote: 'Scaled dot product attention' },
    { doc_id: library.docs.md.doc_id, doc_title: library.docs.md.doc_title, page_no: 1, quote: '' },
  ];
  await page.addInitScript((l) => localStorage.setItem('pm_ui_lang_v1', l), lang);
  await page.setViewportSize({ width: 1440, height: 900 });
  const query = new URLSearchParams({ token: library.core.token, case: library.caseId, refs: JSON.stringify(refs), theme });
  await page.goto(`${devServer}/harness/preview.html?${query}`);
  await expect(page.getByTestId('evidence-preview')).toBeVisible({ timeout: 30_000 });
}

test('the preview turns pages, zooms by keys, compares citations, moves and closes with Escape', async ({ page, library, devServer }) => {
  test.setTimeout(90_000);
  await openPreview(page, devServer, library);
  const preview = page.getByTestId('evidence-preview');
  await expect(page.getByTestId('preview-image')).toBeVisible();
  await expect(page.getByTestId('preview-title')).toHaveText(`《${library.docs.pdf.doc_title}》`);
  await expect(page.getByTestId('preview-counter')).toHaveText('2/3');
  await expect(preview).toContainText('定位摘录：Scaled dot product attention');

  await page.keyboard.press('ArrowRight');
  await expect(page.getByTestId('preview-counter')).toHaveText('3/3');
  await page.keyboard.press('+');
  await expect(page.getByTestId('preview-zoom')).toHaveText('135%');
  await page.keyboard.press('0');
  await expect(page.getByTestId('preview-zoom')).toHaveText('100%');

  // Dragging the title bar moves the window.
  const before = (await preview.boundingBox())!;
  await page.mouse.move(before.x + 60, before.y + 14);
  await page.mouse.down();
  await page.mouse.move(before.x - 140, before.y + 64, { steps: 5 });
  await page.mouse.up();
  const after = (await preview.boundingBox())!;
  expect(Math.round(before.x - after.x)).toBe(200);
  expect(Math.round(after.y - before.y)).toBe(50);

  // The second citation is an electronic original: the native viewer shows it.
  await page.getByTestId('preview-compare').getByRole('button', { name: /^2\. / }).click();
  await expect(preview.getByTestId('native-text')).toContainText('研究笔记');

  await page.keyboard.press('Escape');
  await expect(page.locator('body')).toHaveAttribute('data-preview-closed', 'true');
});

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test(`screenshots of the preview (${lang}, ${theme})`, async ({ page, library, devServer }) => {
      await openPreview(page, devServer, library, lang, theme);
      await expect(page.getByTestId('preview-image')).toBeVisible();
      await keepShot(page, `preview-${lang}-${theme}`);
    });
  }
}
