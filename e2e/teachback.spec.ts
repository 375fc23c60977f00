// Teach-back without a model, in Chromium against a real core: the report says what the local
// rules measured (the page's terms and relations, in the page's order), shows no score, and says
// that a retelling in another language than the page was not compared; in zh, en and ja, light
// and dark. The Russian page is real text: the first page of a TeX Live manual Debian installs.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, keepShot, launchCore, SETTINGS_FILE, test as base, type Core } from './fixtures';
import { call, importFolder, type Doc } from './readerLibrary';
import { openStudyApp } from './studyLibrary';

const RUSSIAN_PDF = '/usr/share/doc/texlive-doc/xelatex/xecyr/howto-tex-ru-x.pdf';
const PAGE = '在横向场中，量子比特发生翻转。电子退相干会破坏量子比特的相干性。横向场越强，电子退相干越快，量子比特越不稳定。';
// The page's facts with one turned round: a weaker field, slower decoherence, a stable qubit.
const REVERSED = '在横向场中，量子比特发生翻转。电子退相干会破坏量子比特的相干性。横向场越弱，电子退相干越慢，量子比特越稳定。';
const RUSSIAN_IN_CHINESE = 'TeX 不能像 Word 那样交互使用，直接运行安装目录里的可执行文件不会有任何结果。先在能把文本保存为 Unicode 的编辑器里输入文本，然后用空行分隔各段。';

interface Shelf {
  core: Core;
  zh: Doc;
  ru: Doc | null;
}

const test = base.extend<object, { shelf: Shelf }>({
  shelf: [
    async ({}, use) => {
      // No compute plan: every study aid runs on the local rules.
      const launched = await launchCore({ [SETTINGS_FILE]: JSON.stringify({ ui_lang: 'zh' }) });
      const { core } = launched;
      const dir = path.join(core.home, 'Pages');
      await mkdir(dir, { recursive: true });
      await writeFile(path.join(dir, 'qubits.md'), `# 量子比特\n\n${PAGE}\n`);
      const haveRussian = existsSync(RUSSIAN_PDF);
      if (haveRussian) {
        const text = execFileSync('pdftotext', ['-enc', 'UTF-8', '-f', '1', '-l', '1', RUSSIAN_PDF, '-']).toString('utf8');
        await writeFile(path.join(dir, 'howto-ru.txt'), text);
      }
      const { id: caseId } = await call<{ id: string }>(core, 'create_case', {
        name: 'Study', caseNumber: null, securityLevel: 'local_only', practiceArea: 'general', clientSide: 'na',
        filingProfile: null, sourceDir: null, groupName: null, trialStage: null,
      });
      const docs = await importFolder(core, caseId, dir, haveRussian ? 2 : 1);
      const byExt = (ext: string) => docs.find((d) => (d.file_name ?? '').endsWith(ext)) ?? null;
      try {
        await use({ core, zh: byExt('.md') as Doc, ru: byExt('.txt') });
      } finally {
        await launched.stop();
      }
    },
    { scope: 'worker', timeout: 180_000 },
  ],
});

test.describe.configure({ mode: 'serial' });

const WORDS = {
  zh: { nav: '费曼', tab: '② 费曼自述批改（Teach-Back）', submit: '提交费曼自述批改（盲区自动转闪卡）', terms: '本页术语：讲到 4 / 4', relations: '本页关系：保持一致 3 / 5', reversed: '说法与原页相反', other: '本页是俄文，您的自述是中文' },
  en: { nav: 'Study', tab: '2. Socratic Teach-Back', submit: 'Evaluate Teach-Back', terms: 'Terms of the page covered: 4 of 4', relations: 'Relations of the page kept: 3 of 5', reversed: 'says the opposite of the page', other: 'This page is in Russian and your explanation in Chinese' },
  ja: { nav: '学習', tab: '② ファインマン口述添削', submit: '添削を実行（盲点をカード化）', terms: '本頁の用語：4 件中 4 件に言及', relations: '本頁の関係：5 件中 3 件が一致', reversed: '原頁と逆のことを言っている', other: 'この頁はロシア語、説明は中国語です' },
} as const;

async function teachBack(page: Page, words: (typeof WORDS)[keyof typeof WORDS], doc: Doc, explanation: string) {
  const view = page.getByTestId('feynman-view');
  await view.getByTestId('feynman-doc').selectOption(doc.doc_id);
  await view.getByRole('tab', { name: words.tab }).click();
  await view.getByTestId('feynman-explanation').fill(explanation);
  await view.getByRole('button', { name: words.submit }).click();
  return view.getByTestId('feynman-report');
}

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test(`teach-back by the local rules says what it measured, in ${lang} (${theme})`, async ({ page, shelf }) => {
      test.setTimeout(120_000);
      const words = WORDS[lang];
      await openStudyApp(page, shelf.core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByTestId('nav-rail').getByRole('button', { name: words.nav, exact: true }).click();
      await expect(page.getByTestId('feynman-view')).toBeVisible({ timeout: 30_000 });

      const report = await teachBack(page, words, shelf.zh, REVERSED);
      await expect(report.getByTestId('teachback-terms-count')).toHaveText(words.terms, { timeout: 60_000 });
      await expect(report.getByTestId('teachback-relations-count')).toHaveText(words.relations);
      await expect(report.getByTestId('feynman-rules-note')).toBeVisible();
      await expect(report.getByTestId('feynman-mastery')).toHaveCount(0);
      const reversed = report.locator('[data-testid="teachback-relations"] li[data-status="reversed"]');
      await expect(reversed.first()).toContainText(words.reversed);
      await expect(reversed.first()).toContainText('横向场越弱');
      await expect(report).not.toContainText('偷换');
      await keepShot(page, `teachback-${lang}-${theme}`);

      test.skip(shelf.ru === null, 'TeX Live’s Russian manual is not installed');
      const other = await teachBack(page, words, shelf.ru as Doc, RUSSIAN_IN_CHINESE);
      await expect(other.getByTestId('teachback-not-compared')).toContainText(words.other, { timeout: 60_000 });
      await expect(other.getByTestId('teachback-measure')).toHaveCount(0);
      await expect(other.getByTestId('feynman-mastery')).toHaveCount(0);
      await keepShot(page, `teachback-other-language-${lang}-${theme}`);
    });
  }
}
