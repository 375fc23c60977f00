// A query in another width and case than the stored text finds it and marks exactly what matched:
// the core's search form of text is the one fold, and every view marks the stretches the core
// answered (the hit's snippet, the transcript, the original's own lines, the title filter).
import { copyFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, keepShot, test } from './fixtures';
import { importedProject, openReaderApp } from './readerLibrary';

// The licence text Debian installs; nobody here wrote it.
const LICENSE = '/usr/share/common-licenses/Apache-2.0';
const QUERY = 'ＶＥＲＳＩＯＮ\u30002.0， january';

test('a full-width query marks "Version 2.0, January" in the snippet, the transcript and the original', async ({ page, core, pageErrors }) => {
  test.setTimeout(120_000);
  await importedProject(core, 'Licences', 'Licences', (dir) => copyFile(LICENSE, path.join(dir, 'apache-license.txt')));
  await openReaderApp(page, core);

  // The hit's snippet marks the whole stretch the query matched, not its one literal word.
  await page.getByTestId('scope-content').click();
  await page.getByTestId('sidebar-search').fill(QUERY);
  const hit = page.getByTestId('hit-card').filter({ hasText: 'Version 2.0' }).first();
  await expect(hit).toBeVisible({ timeout: 15_000 });
  await expect(hit.getByTestId('match-mark')).toHaveText(['Version 2.0, January']);

  // Its page in the reader: the transcript block and the original's line mark the same stretch.
  await hit.click();
  const marked = page.locator('[data-testid="block-card"][data-matched="true"]');
  await expect(marked).toHaveCount(1, { timeout: 15_000 });
  await expect(marked.getByTestId('term-mark')).toHaveText(['Version 2.0, January']);
  const original = page.getByTestId('native-text');
  await expect(original.getByTestId('match-mark')).toHaveText(['Version 2.0, January'], { timeout: 15_000 });
  await expect(page.getByTestId('highlight-banner')).toContainText(QUERY);
  await keepShot(page, 'folded-query-reader-zh-light');

  // The title filter finds a title in another width the same way, marked where it matched.
  await page.getByTestId('scope-filename').click();
  await page.getByTestId('sidebar-search').fill('ＡＰＡＣＨＥ');
  await expect(page.getByTestId('doc-row')).toHaveCount(1);
  await expect(page.getByTestId('doc-row').locator('mark')).toHaveText('apache');
  expect(pageErrors).toEqual([]);
});
