// The organizer says what its proposals rest on, in Chromium against a real core and a manual made
// at test time by pdflatex (a title page, then pages opening "2 Changes" and "3 The entries"): each
// cut at a numbered heading is marked for checking with why, where and under which heading; and a
// semantic plan applied with a folder chosen for the document files it there and says so. In zh,
// en and ja, light and dark.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, keepShot, launchCore, SETTINGS_FILE, test as base, type Core } from './fixtures';
import { openOrganizer } from './organizerLibrary';
import { call, importFolder, type Doc } from './readerLibrary';

// A manual as TeX writes one: a title page, then pages opening with numbered section headings.
const MANUAL_TEX = readFileSync(path.join(import.meta.dirname, '..', 'tests', 'data', 'manual_with_numbered_sections.tex'), 'utf8');

function havePdflatex(): boolean {
  try {
    execFileSync('pdflatex', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

interface Shelf {
  core: Core;
  caseId: string;
  manual: Doc;
}

const test = base.extend<object, { shelf: Shelf }>({
  shelf: [
    async ({}, use) => {
      const launched = await launchCore({ [SETTINGS_FILE]: JSON.stringify({ ui_lang: 'zh' }) });
      const { core } = launched;
      const tex = path.join(core.home, 'tex');
      const dir = path.join(core.home, 'Manuals');
      await mkdir(tex, { recursive: true });
      await mkdir(dir, { recursive: true });
      await writeFile(path.join(tex, 'btxdoc.tex'), MANUAL_TEX);
      execFileSync('pdflatex', ['-interaction=batchmode', '-output-directory', dir, path.join(tex, 'btxdoc.tex')], { cwd: tex, stdio: 'ignore' });
      for (const extra of ['btxdoc.aux', 'btxdoc.log']) execFileSync('rm', ['-f', path.join(dir, extra)]);
      // A local-only project: no model is ready, every proposal runs on the local rules.
      const { id: caseId } = await call<{ id: string }>(core, 'create_case', {
        name: 'Manuals', caseNumber: null, securityLevel: 'local_only', practiceArea: 'general', clientSide: 'na',
        filingProfile: null, sourceDir: null, groupName: null, trialStage: null,
      });
      const [manual] = await importFolder(core, caseId, dir, 1);
      try {
        await use({ core, caseId, manual });
      } finally {
        await launched.stop();
      }
    },
    { scope: 'worker', timeout: 180_000 },
  ],
});

test.describe.configure({ mode: 'serial' });

const WORDS = {
  zh: { badge: '待核对', note: '第 2 页以编号标题「2 Changes」开头', count: '其中 3 项', filed: '已按所选文件夹归档 1 篇。' },
  en: { badge: 'Check first', note: 'Page 2 opens with the numbered heading “2 Changes”', count: '3 proposals rest on weak evidence', filed: '1 source filed in the folders chosen.' },
  ja: { badge: '要確認', note: '第 2 頁は番号付きの見出し「2 Changes」で始まります', count: 'うち 3 件', filed: '1 件を選んだフォルダーに分類しました。' },
} as const;

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test(`cuts at numbered headings are marked for checking, and a chosen folder is filed, in ${lang} (${theme})`, async ({ page, shelf }) => {
      test.skip(!havePdflatex(), 'TeX Live’s pdflatex makes the manual');
      test.setTimeout(120_000);
      const words = WORDS[lang];
      await openOrganizer(page, shelf.core, lang, theme, { width: 1280, height: 800 });

      await page.getByTestId('smart-split').click();
      const panel = page.getByTestId('dossier-panel');
      const proposals = panel.getByTestId('proposal');
      await expect(proposals).toHaveCount(3, { timeout: 60_000 });
      await expect(proposals.getByTestId('proposal-uncertain')).toHaveCount(3);
      await expect(proposals.first().getByTestId('proposal-uncertain')).toHaveText(words.badge);
      await expect(proposals.nth(1).getByTestId('proposal-uncertain-note')).toContainText(words.note);
      await expect(panel.getByTestId('dossier-uncertain-count')).toContainText(words.count);
      await keepShot(page, `dossier-uncertain-${lang}-${theme}`);
      await panel.getByTestId('dossier-discard').click();
      await expect(panel).toHaveCount(0);

      await page.getByTestId('semantic-toggle').click();
      const semantic = page.getByTestId('semantic-panel');
      const item = semantic.getByTestId('semantic-item');
      await expect(item).toHaveCount(1, { timeout: 30_000 });
      await item.getByTestId('semantic-folder').selectOption('01_core');
      await semantic.getByTestId('semantic-apply').click();
      await expect(page.getByTestId('semantic-filed')).toHaveText(words.filed, { timeout: 30_000 });
      await expect(page.getByTestId('semantic-not-filed')).toHaveCount(0);
      await expect(page.locator('[data-testid="filing-folder"][data-key="01_core"]').locator(`[data-doc-id="${shelf.manual.doc_id}"]`)).toHaveCount(1);
      await keepShot(page, `semantic-filed-${lang}-${theme}`);
    });
  }
}
