// What an import could not read, and why, in the interface's language: a PDF whose text is drawn
// by a font without a map to text (as the Russian manual TeX Live installs is), imported where no
// Russian OCR model is installed, and a scan whose text layer is another tool's OCR drawn over it
// invisibly. Both files are made at test time from text Debian installs (runtime/tests/page_fixtures.py)
// and read by the real engine.
import { execFileSync } from 'node:child_process';
import { mkdir, readdir, rm, symlink } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { CREATE_DIALOG_WORDS, createProjectOnFolder, switchLanguage } from './createProject';
import { expect, keepShot, openApp, SHOTS, test } from './fixtures';
import { KEYED_VAULT } from './readerLibrary';

const RUNTIME = path.resolve(import.meta.dirname, '..', 'runtime');
const TESSDATA = '/usr/share/tesseract-ocr/5/tessdata';
// tesseract's models without the Russian one, for the engines the core starts.
const WITHOUT_RUSSIAN = path.join(os.tmpdir(), `vt-tessdata-no-rus-${process.pid}`);

const MAKE = `
import sys
from tests import page_fixtures as pf
folder = sys.argv[1]
pf.type3_pdf(folder + "/russian-manual.pdf", pf.man_lines(pf.RU_MAN, 6), folder + "/..")
image = pf.text_image(folder + "/../zh-scan.png", pf.cjk_lines(pf.ZH_MAN, 6))
pf.tesseract_pdf(image, "chi_sim", folder + "/scanned-ocr")
`;

const WANT = {
  zh: {
    manual: '质检完成：1 页文字无法读取，请复核',
    why: '1 页文字层无法读取：字体未映射为文字（存为拉丁字母乱码）；本机未安装俄文的 OCR 语言包（tesseract-ocr-rus），未能改由 OCR 识别',
    scan: '质检完成：1 页经 OCR 识别，1 页文字来自扫描件自带的 OCR 文字层，请复核',
  },
  en: {
    manual: 'Quality check: text unreadable on 1 page; please review',
    why: 'Text layer unreadable on 1 page: its font is not mapped to text (it reads as Latin-1 gibberish); no OCR model for Russian is installed (tesseract-ocr-rus), so OCR could not read it instead',
    scan: "Quality check: 1 page read by OCR, the text of 1 page is the scan's own OCR layer; please review",
  },
  ja: {
    manual: '品質チェック完了：1 ページのテキストを読み取れず。確認してください',
    why: '1 ページのテキスト層を読み取れません：フォントが文字に対応付けられていません（ラテン文字の文字化けになります）。ロシア語の OCR 言語データ（tesseract-ocr-rus）がインストールされていないため、OCR で読み直せませんでした',
    scan: '品質チェック完了：1 ページを OCR で認識、1 ページのテキストはスキャンに付属の OCR テキスト層。確認してください',
  },
} as const;

async function withoutRussian(): Promise<void> {
  await mkdir(WITHOUT_RUSSIAN, { recursive: true });
  for (const name of await readdir(TESSDATA)) {
    if (!name.endsWith('.traineddata') || name.startsWith('rus.')) continue;
    await symlink(path.join(TESSDATA, name), path.join(WITHOUT_RUSSIAN, name)).catch(() => undefined);
  }
}

test.describe('what an import could not read', () => {
  test.use({ vaultFiles: KEYED_VAULT, coreEnv: { TESSDATA_PREFIX: WITHOUT_RUSSIAN } });
  test.afterAll(async () => {
    await rm(WITHOUT_RUSSIAN, { recursive: true, force: true });
  });

  test('the review names a text layer no font maps and a scan with its own OCR layer, and why, in zh, en and ja', async ({ page, core, pageErrors }) => {
    test.setTimeout(180_000);
    await withoutRussian();
    await page.setViewportSize({ width: 1280, height: 800 });
    const dir = path.join(core.home, 'Unread', 'sources');
    await mkdir(dir, { recursive: true });
    execFileSync('python3', ['-c', MAKE, dir], { cwd: RUNTIME, stdio: 'pipe', timeout: 120_000 });
    await openApp(page, core);
    const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'Unread Project', dir);
    await expect(review.getByTestId('import-row')).toHaveCount(2, { timeout: 30_000 });
    await review.getByTestId('start-import').click();
    await expect(review.getByTestId('import-summary')).toContainText('批量任务结束：成功 2 / 2 份，失败 0 份。', { timeout: 150_000 });
    const manual = review.locator('[data-testid="import-row"][data-file="russian-manual.pdf"]');
    const scan = review.locator('[data-testid="import-row"][data-file="scanned-ocr.pdf"]');
    await expect(manual.getByTestId('import-row-quality')).toHaveAttribute('data-review', 'true');
    await expect(scan.getByTestId('import-row-quality')).toHaveAttribute('data-review', 'true');
    await expect(review.getByTestId('import-summary')).toHaveAttribute('data-tone', 'warn');

    for (const [lang, name] of [['zh', null], ['en', /English/], ['ja', /日本語/]] as const) {
      if (name) {
        await review.getByTestId('import-done-close').click();
        await expect(review).toBeHidden();
        await switchLanguage(page, name);
        await page.getByTestId('import-failed-button').click();
        await expect(review).toBeVisible();
      }
      await expect(manual.getByTestId('import-row-quality')).toHaveText(WANT[lang].manual);
      await expect(manual.getByTestId('import-row-unread')).toHaveText(WANT[lang].why);
      await expect(scan.getByTestId('import-row-quality')).toHaveText(WANT[lang].scan);
      await expect(scan.getByTestId('import-row-unread')).toHaveCount(0);
      if (SHOTS) {
        for (const theme of ['light', 'dark'] as const) {
          await page.evaluate((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme);
          await keepShot(page, `import-unread-${lang}-${theme}`, { animations: 'disabled' });
        }
        await page.evaluate(() => document.documentElement.classList.remove('dark'));
      }
    }
    expect(pageErrors).toEqual([]);
  });
});
