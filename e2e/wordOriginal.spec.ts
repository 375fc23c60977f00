// A Word original from LibreOffice in the reader's native view: drawn at reading size (the text at
// the size the document sets, at 100 %), and its list bullets, which LibreOffice writes as a
// private-use character of the Symbol font, drawn as bullets rather than empty boxes.
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { expect, keepShot, test } from './fixtures';
import { importedProject, KEYED_VAULT, openReaderApp } from './readerLibrary';

test.use({ vaultFiles: KEYED_VAULT });

const HTML =
  '<html><body><p style="font-size:12pt">Reading list for the seminar on urban renewal and its archives</p>' +
  '<ul><li>First source: the council minutes</li><li>Second source: interviews with residents</li></ul></body></html>';

/** A .docx written by LibreOffice itself from a small page with a bulleted list. */
async function libreOfficeDocx(folder: string): Promise<void> {
  const work = await mkdtemp(path.join(tmpdir(), 'vt-lo-'));
  try {
    await writeFile(path.join(work, 'reading-list.html'), HTML);
    execFileSync('soffice', [`-env:UserInstallation=file://${work}/profile`, '--headless', '--convert-to', 'docx:MS Word 2007 XML', '--outdir', folder, path.join(work, 'reading-list.html')], {
      timeout: 120_000,
      stdio: 'ignore',
    });
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

test('a LibreOffice Word original is drawn at reading size with its bullets as bullets', async ({ page, core, pageErrors }) => {
  test.setTimeout(180_000);
  await importedProject(core, 'Seminar', 'Seminar', async (dir) => {
    await libreOfficeDocx(dir);
    // What LibreOffice wrote: the bullet as U+F0B7 of the Symbol font.
    const numbering = execFileSync('unzip', ['-p', path.join(dir, 'reading-list.docx'), 'word/numbering.xml']).toString('utf8');
    expect(numbering).toContain('\uf0b7');
  });
  await openReaderApp(page, core, 'en');
  await page.setViewportSize({ width: 1280, height: 800 });
  const view = page.getByTestId('native-docx');
  await expect(view).toContainText('First source: the council minutes', { timeout: 20_000 });

  const item = view.locator('p', { hasText: 'First source' }).first();
  // The bullet drawn before the item is a bullet, not the private-use character.
  const bullet = await item.evaluate((el) => getComputedStyle(el, '::before').content);
  expect(bullet).toContain('•');
  expect(bullet).not.toContain('\uf0b7');

  // Reading size: the 12 pt text is drawn at 16 px on screen at 100 % (it was about 8 px).
  const drawn = await view.locator('p', { hasText: 'Reading list for the seminar' }).first().evaluate((el) => {
    const span = el.querySelector('span') ?? el;
    const size = parseFloat(getComputedStyle(span).fontSize);
    const zoom = parseFloat(getComputedStyle(el.closest('.pm-docx-scope') as HTMLElement).zoom || '1');
    return { size, zoom, height: span.getBoundingClientRect().height };
  });
  expect(drawn.size * drawn.zoom).toBeGreaterThanOrEqual(15);
  expect(drawn.height).toBeGreaterThanOrEqual(15);
  await keepShot(page, 'word-original-bullets');
  expect(pageErrors).toEqual([]);
});
