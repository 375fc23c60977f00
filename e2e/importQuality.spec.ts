// The quality line of an import: a file with a page left without its image, whose text layer was
// repaired and whose pages were read by OCR says so in the interface's language and is put on the
// verification list, and so does a Word file with parts that were not stored; a file whose pages
// all passed says so, and only then. The engine is scripted to report the checks.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { callInPage, expect, keepShot, openApp, SHOTS, test } from './fixtures';
import { switchLanguage } from './createProject';
import { KEYED_VAULT } from './readerLibrary';
import { textPdf } from './sourceFiles';

const REPAIR_NOTE = '文字层含无法映射的字形，已按纯文本层恢复';
const IMAGE_NOTE = '此页图像过大，未能在限定的内存与时间内渲染，页面图像缺失';

// Each file's run: its quality check, then a one-page result (the scan's page carries its marks).
const ENGINE_SCRIPT = {
  by_input: {
    'manual.pdf': {
      steps: [
        { event: { event: 'render_done', total: 3, source_kind: 'pdf' } },
        { event: { event: 'qa_completed', status: 'done', total: 3, repaired_pages: 2, ocr_pages: 1, unextracted_pages: 0, imageless_pages: 1 } },
        { write_blocks: 'stub', page_fields: { text_layer: 'repaired', text_layer_note: REPAIR_NOTE, image_missing: IMAGE_NOTE } },
      ],
    },
    'seminar.docx': {
      steps: [
        { event: { event: 'render_done', total: 1, source_kind: 'docx' } },
        { event: { event: 'qa_completed', status: 'done', total: 1, repaired_pages: 0, ocr_pages: 0, left_out: [{ part: 'comments', count: 1 }, { part: 'charts', count: 1 }] } },
        { write_blocks: 'stub', page_fields: { omitted: [{ part: 'comments', count: 1, detail: 'check folio nine' }, { part: 'charts', count: 1, detail: '' }] } },
      ],
    },
    'notes.txt': {
      steps: [
        { event: { event: 'render_done', total: 1, source_kind: 'text' } },
        { event: { event: 'qa_completed', status: 'done', total: 1, repaired_pages: 0, ocr_pages: 0 } },
        { write_blocks: 'stub' },
      ],
    },
  },
};

const WANT = {
  zh: {
    manual: '质检完成：1 页缺少页面图像，2 页文字层已修复，1 页经 OCR 识别，请复核',
    word: '质检完成：1 条批注、1 个图表中的文字未能存入，请复核',
    notes: '质检完成：全部页面已通过',
    note: '2 份文献含需复核的页面（原因见各文件的质检结果），已加入待核清单',
  },
  en: {
    manual: 'Quality check: no page image on 1 page, text layer repaired on 2 pages, 1 page read by OCR; please review',
    word: 'Quality check: 1 comment, the text of 1 chart not stored; please review',
    notes: 'Quality check: all pages passed',
    note: "2 files have pages to review (each file's quality check says why); they are on the verification list",
  },
  ja: {
    manual: '品質チェック完了：1 ページのページ画像なし、2 ページのテキスト層を修復、1 ページを OCR で認識。確認してください',
    word: '品質チェック完了：コメント 1 件、グラフ 1 個の文字を保存できず。確認してください',
    notes: '品質チェック完了：全ページ合格',
    note: '2 件の文献に要確認ページがあります（理由は各ファイルの品質チェックを参照）。確認待ちリストに追加しました',
  },
} as const;

const BAR = { zh: '1 份导入失败', en: '1 failed', ja: '1 件失敗' } as const;

// The decoders' refusal of a text file no rule reads, in the interface's words.
const REFUSED = {
  zh: /^无法识别此文本文件的编码/,
  en: /^The text encoding of this file is not recognised/,
  ja: /^このテキストファイルの文字コードを判別できません/,
} as const;

async function createProject(page: Page, folder: string): Promise<Locator> {
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: '选择课题资料文件夹…' }).click();
  const pick = page.getByRole('dialog', { name: '选择课题文献文件夹（论文、教材或研究资料目录）' });
  await pick.locator('[name="path"]').fill(folder);
  await pick.getByRole('button', { name: '确定' }).click();
  await expect(pick).toBeHidden();
  await create.getByLabel('课题 / 课程名称 *').fill('Quality Project');
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create).toBeHidden();
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  return review;
}

test.describe('the quality line', () => {
  test.use({ vaultFiles: KEYED_VAULT, coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify(ENGINE_SCRIPT) } });

  test('names pages without their image, repaired and OCR pages in zh, en and ja, and says all passed only when true', async ({ page, core, pageErrors }) => {
    test.setTimeout(120_000);
    await page.setViewportSize({ width: 1280, height: 800 });
    const dir = path.join(core.home, 'Quality');
    await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, 'manual.pdf'), textPdf(['A manual with a broken glyph']));
    await writeFile(path.join(dir, 'notes.txt'), 'Plain notes.\n');
    await writeFile(path.join(dir, 'seminar.docx'), 'PK not read: the engine is scripted');
    // Bytes no decoder reads cleanly: the real engine refuses them.
    await writeFile(path.join(dir, 'binary.txt'), Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x61, 0x00, 0x00, 0x01]));
    await openApp(page, core);
    const review = await createProject(page, dir);
    await expect(review.getByTestId('import-row')).toHaveCount(4, { timeout: 30_000 });
    await review.getByTestId('start-import').click();
    await expect(review.getByTestId('import-summary')).toContainText('批量任务结束：成功 3 / 4 份，失败 1 份。', { timeout: 90_000 });

    const manual = review.locator('[data-testid="import-row"][data-file="manual.pdf"]');
    const notes = review.locator('[data-testid="import-row"][data-file="notes.txt"]');
    const word = review.locator('[data-testid="import-row"][data-file="seminar.docx"]');
    const binary = review.locator('[data-testid="import-row"][data-file="binary.txt"]');
    await expect(binary).toHaveAttribute('data-status', 'failed');
    await expect(binary.getByTestId('import-row-quality')).toHaveCount(0);
    await expect(manual).toHaveAttribute('data-status', 'completed');
    await expect(manual.getByTestId('import-row-quality')).toHaveAttribute('data-review', 'true');
    await expect(notes.getByTestId('import-row-quality')).toHaveAttribute('data-review', 'false');
    await expect(review.getByTestId('import-summary')).toHaveAttribute('data-tone', 'warn');
    // The core's own log line says the same.
    await review.getByRole('button', { name: /解析实时日志/ }).click();
    await expect(review.getByTestId('import-log')).toContainText('质检完成：1 页缺少页面图像，2 页文字层已修复，1 页经 OCR 识别，请复核');
    await review.getByRole('button', { name: /解析实时日志/ }).click();

    for (const [lang, name] of [['zh', null], ['en', /English/], ['ja', /日本語/]] as const) {
      if (name) {
        // The bar names the files to review, and reopens their review in the new language.
        await review.getByTestId('import-done-close').click();
        await expect(review).toBeHidden();
        await switchLanguage(page, name);
        await expect(page.getByTestId('import-failed-button')).toHaveText(BAR[lang]);
        await page.getByTestId('import-failed-button').click();
        await expect(review).toBeVisible();
      } else {
        await expect(page.getByTestId('import-failed-button')).toHaveText(BAR.zh);
      }
      await expect(manual.getByTestId('import-row-quality')).toHaveText(WANT[lang].manual);
      await expect(word.getByTestId('import-row-quality')).toHaveText(WANT[lang].word);
      await expect(notes.getByTestId('import-row-quality')).toHaveText(WANT[lang].notes);
      await expect(review.getByTestId('import-review-note')).toHaveText(WANT[lang].note);
      await expect(binary.getByTestId('import-row-message')).toHaveText(REFUSED[lang]);
      // A stored row's line may be cut to one line; its whole text is the line's title.
      const message = manual.getByTestId('import-row-message');
      await expect(message).toHaveAttribute('title', await message.innerText());
      if (SHOTS) {
        for (const theme of ['light', 'dark'] as const) {
          await page.evaluate((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme);
          await keepShot(page, `import-quality-${lang}-${theme}`, { animations: 'disabled' });
          await word.scrollIntoViewIfNeeded();
          await keepShot(page, `import-quality-parts-${lang}-${theme}`, { animations: 'disabled' });
        }
        await page.evaluate(() => document.documentElement.classList.remove('dark'));
      }
    }

    // The repaired page without its image is on the verification list once for each reason, each
    // filed as what it is about (the page image, the text layer).
    const projects = await callInPage(page, core, 'list_cases');
    const caseId = (projects.value as { id: string }[])[0].id;
    const pending = await callInPage(page, core, 'list_pending_verifications', { caseId });
    expect(pending.ok, pending.text).toBe(true);
    const items = pending.value as { item_category: string; prompt_message: string; doc_title: string; seq_page_num: number }[];
    const filed = items.map((i) => [i.doc_title, i.seq_page_num, i.item_category]).sort((a, b) => String(a[2]).localeCompare(String(b[2])));
    expect(filed).toEqual([
      ['seminar', 1, 'left_out'],
      ['manual', 1, 'page_image'],
      ['manual', 1, 'text_layer'],
    ]);
    expect(items.find((i) => i.item_category === 'text_layer')?.prompt_message).toContain(REPAIR_NOTE);
    expect(items.find((i) => i.item_category === 'page_image')?.prompt_message).toContain(IMAGE_NOTE);
    // The Word file's parts that were not stored are named on its item.
    expect(items.find((i) => i.item_category === 'left_out')?.prompt_message).toBe('此页未存入原文件中的以下内容：1 条批注（如“check folio nine”）、1 个图表中的文字。请在原文件中查看。');
    expect(pageErrors).toEqual([]);
  });
});
