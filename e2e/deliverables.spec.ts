// Academic deliverables in Chromium against a real core on a project imported from real files: the
// export dialog's panel writes a Word file through the citation gate and the project's .bib; a chat
// answer citing a page its source lacks is blocked by the same gate and writes nothing.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { parse as parseBibtex } from '@retorquere/bibtex-parser';
import mammoth from 'mammoth';
import type { Page } from '@playwright/test';
import { expect, test as base } from './fixtures';
import { startDevServer } from './devServer';
import { call } from './readerLibrary';
import { answerSave, openStudyApp, openStudyLibrary, tempDir, type StudyLibrary } from './studyLibrary';

const test = base.extend<object, { library: StudyLibrary; devServer: string }>({
  library: [
    async ({}, use) => {
      const library = await openStudyLibrary();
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

async function openExportDialog(page: Page, library: StudyLibrary, lang: 'zh' | 'en' | 'ja' = 'zh', theme: 'light' | 'dark' = 'light') {
  await openStudyApp(page, library.core, lang, theme);
  await page.getByRole('button', { name: { zh: '导出', en: 'Export', ja: 'エクスポート' }[lang], exact: true }).click();
  const dialog = page.getByTestId('export-dialog');
  await expect(dialog.getByTestId('deliverables-panel')).toBeVisible({ timeout: 30_000 });
  return dialog;
}

test('"核验并导出" writes a checked Word file and the project .bib parses with its entry count', async ({ page, library }) => {
  test.setTimeout(120_000);
  const out = await tempDir('vantrel-deliverables-');
  try {
    const dialog = await openExportDialog(page, library);
    await expect(dialog.getByTestId('deliverable-style')).toHaveValue('gbt7714');

    // Cancelling the save dialog sends nothing and leaves the boxes empty.
    await dialog.getByRole('button', { name: '核验并导出' }).click();
    const saveBox = page.getByTestId('browser-dialog');
    await expect(saveBox.locator('[name="path"]')).toHaveValue(/^\/.+\/Thesis_annotated_bibliography\.docx$/);
    await saveBox.getByRole('button', { name: '取消' }).click();
    await expect(saveBox).toBeHidden();
    await expect(dialog.getByTestId('deliverables-success')).toHaveCount(0);
    await expect(dialog.getByTestId('export-error')).toHaveCount(0);

    const docx = path.join(out.dir, 'bibliography.docx');
    await dialog.getByRole('button', { name: '核验并导出' }).click();
    await answerSave(page, docx, 'Thesis_annotated_bibliography.docx');
    const success = dialog.getByTestId('deliverables-success');
    await expect(success).toHaveText(new RegExp(`^✓ 引注防伪通过（已核验 [1-9]\\d* 处引注），已导出 ${docx.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}$`), { timeout: 60_000 });
    const { value: text } = await mammoth.extractRawText({ path: docx });
    expect(text).toContain('Thesis · 规范参考文献与原页摘录表');
    expect(text).toContain('“Chapter 2 Softmax”（attention，n.d.：PDF p. 2）');
    expect(text).not.toContain('[[cite:');

    // The project's bibliography, read back by a BibTeX parser.
    const bib = path.join(out.dir, 'thesis.bib');
    await dialog.getByRole('button', { name: '一键导出全课题 .bib' }).click();
    await answerSave(page, bib, 'Thesis_references.bib');
    await expect(success).toHaveText(`✓ 已导出 Overleaf 标准 BibTeX 文献库（共 2 条去重条目）：${bib}`, { timeout: 60_000 });
    const parsed = parseBibtex(readFileSync(bib, 'utf8'));
    expect(parsed.errors).toEqual([]);
    expect(parsed.entries).toHaveLength(2);

    // A Markdown export, then closing and reopening: the choices and the success line stay.
    await dialog.getByTestId('deliverable-kind').selectOption('reading_notes');
    await dialog.getByTestId('deliverable-format').selectOption('md');
    const md = path.join(out.dir, 'notes.md');
    await dialog.getByRole('button', { name: '核验并导出' }).click();
    await answerSave(page, md, 'Thesis_reading_notes.md');
    await expect(success).toContainText(`已导出 ${md}`, { timeout: 60_000 });
    expect(readFileSync(md, 'utf8')).not.toContain('[[cite:');
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
    await page.getByRole('button', { name: '导出', exact: true }).click();
    await expect(dialog.getByTestId('deliverable-kind')).toHaveValue('reading_notes');
    await expect(dialog.getByTestId('deliverable-format')).toHaveValue('md');
    await expect(dialog.getByTestId('deliverables-success')).toContainText(md);
  } finally {
    await out.remove();
  }
});

// A project .bib aimed at a FIFO replaced it with a regular file and answered ok: now it is refused in
// the interface's words, and the FIFO stays.
test('exporting the .bib onto a FIFO is refused in words in each language and the FIFO stays', async ({ page, library }) => {
  test.setTimeout(120_000);
  const out = await tempDir('vantrel-fifo-');
  try {
    const fifo = path.join(out.dir, 'refs.bib');
    execFileSync('mkfifo', [fifo]);
    const want = {
      zh: `导出课题 BibTeX 失败: 保存位置是管道 (FIFO)，不是普通文件，已拒绝写入：${fifo}`,
      en: `Not saved: the chosen place is a pipe (FIFO), not a regular file: ${fifo}`,
      ja: `保存しませんでした：指定先はパイプ（FIFO）で、通常のファイルではありません：${fifo}`,
    };
    const shots = process.env.VANTREL_SHOTS;
    for (const lang of ['zh', 'en', 'ja'] as const) {
      for (const theme of shots ? (['light', 'dark'] as const) : (['light'] as const)) {
        const dialog = await openExportDialog(page, library, lang, theme);
        await dialog.getByRole('button', { name: { zh: '一键导出全课题 .bib', en: 'Export Project .bib', ja: '課題全体の .bib 出力' }[lang] }).click();
        // The prompt sees a name that is taken and asks first; the core then refuses what stands there.
        const prompt = page.getByTestId('browser-dialog');
        await prompt.locator('[name="path"]').fill(fifo);
        await prompt.locator('button[type="submit"]').click();
        await prompt.getByTestId('browser-dialog-overwrite').getByRole('button', { name: { zh: '替换', en: 'Replace', ja: '置き換える' }[lang], exact: true }).click();
        await expect(prompt).toBeHidden();
        const error = dialog.getByTestId('export-error');
        await expect(error).toContainText(want[lang], { timeout: 60_000 });
        expect(statSync(fifo).isFIFO()).toBe(true);
        if (shots) {
          await page.setViewportSize({ width: 1280, height: 800 });
          await page.screenshot({ path: path.join(shots, `export-fifo-refused-${lang}-${theme}.png`) });
        }
      }
    }
  } finally {
    await out.remove();
  }
});

async function openChat(page: Page, devServer: string, library: StudyLibrary, messages: unknown[], lang = 'zh', theme = 'light') {
  await page.addInitScript((l) => localStorage.setItem('pm_ui_lang_v1', l), lang);
  await page.setViewportSize({ width: 900, height: 800 });
  const query = new URLSearchParams({ token: library.core.token, case: library.caseId, name: 'Thesis', style: '', messages: JSON.stringify(messages), theme });
  await page.goto(`${devServer}/harness/chat-citation.html?${query}`);
  await expect(page.getByTestId('chat-message').first()).toBeVisible({ timeout: 30_000 });
}

test('a chat answer citing page 97 of a two-page source is blocked and its export writes nothing', async ({ page, library, devServer }) => {
  test.setTimeout(120_000);
  const out = await tempDir('vantrel-chat-export-');
  try {
    const bad = `Attention weighs values [[cite:${library.pdf.doc_id}|97|attention]].`;
    const good = `Attention weighs values [[cite:${library.pdf.doc_id}|2|attention]].`;
    await openChat(page, devServer, library, [
      { id: 'u1', role: 'user', content: 'Summarise attention' },
      { id: 'a1', role: 'assistant', content: bad },
      { id: 'a2', role: 'assistant', content: good, deliverableKind: 'reading_notes' },
      { id: 'a3', role: 'assistant', content: '   ' },
    ]);
    const [user, blocked, passed, blank] = await page.getByTestId('chat-message').all();
    await expect(user.getByTestId('chat-citation-tools')).toHaveCount(0);

    await blocked.getByTestId('chat-citation-check').click();
    const result = blocked.getByTestId('chat-citation-result');
    await expect(result).toContainText('引注防伪拦截：检出 1 处未通过核验的引注！', { timeout: 60_000 });
    await expect(blocked.getByTestId('chat-citation-issue')).toHaveCount(1);
    // The finding is in words: no code of the check, no raw citation marker.
    await expect(blocked.getByTestId('chat-citation-issue')).toContainText('超出范围');
    await expect(blocked.getByTestId('chat-citation-issue')).not.toContainText('[page_out_of_range]');
    await expect(blocked.getByTestId('chat-citation-issue')).not.toContainText('[[cite:');

    // The export checks first: the text is refused before any save prompt, and nothing is written.
    await blocked.getByRole('button', { name: '.docx' }).click();
    await expect(blocked.getByTestId('chat-citation-status')).toContainText('未导出 .docx：上方列出的 1 处引注未通过核验。聊天回答不能修改；请重新提问', { timeout: 60_000 });
    await expect(page.getByTestId('browser-dialog')).toHaveCount(0);
    expect(readdirSync(out.dir).filter((f) => f.endsWith('.docx'))).toEqual([]);
    await expect(result).toContainText('引注防伪拦截');

    // A claim on a page that exists: found, not checked, never said to be verified; it exports.
    await passed.getByTestId('chat-citation-check').click();
    await expect(passed.getByTestId('chat-citation-result')).toHaveAttribute('data-verdict', 'unchecked', { timeout: 60_000 });
    await expect(passed.getByTestId('chat-citation-result')).toContainText('引注体检：0 处原文引文已在原页核验；1 处页码已找到，论断未核对');
    await expect(passed.getByTestId('chat-citation-unchecked')).toHaveText('• 《attention》第 2 页已找到，论断未核对：这句话不是引文，是否与原文所述相符未经核对');
    await expect(passed.getByTestId('chat-citation-result')).not.toContainText('通过');
    const md = path.join(out.dir, 'notes.md');
    await passed.getByRole('button', { name: '.md' }).click();
    await answerSave(page, md, 'Thesis_结构化文献精读笔记.md');
    const status = passed.getByTestId('chat-citation-status');
    await expect(status.locator('p').first()).toHaveText('✓ 已导出 .md：0 处原文引文已核验，1 处页码已找到、论断未核对', { timeout: 60_000 });
    await expect(status.getByTestId('written-file-path')).toHaveText(md);
    expect(readFileSync(md, 'utf8')).toContain('Attention weighs values');

    // An answer that is only white space has nothing to check.
    await blank.getByTestId('chat-citation-check').click();
    await expect(blank.getByTestId('chat-citation-result')).toHaveCount(0);
  } finally {
    await out.remove();
  }
});

for (const [lang, refused, quote, claim] of [
  ['zh', '未导出 .md：上方列出的 2 处引注未通过核验', '• 引文「Dogs are cats.」不在《attention》第 1 页上，全书中也找不到这段文字', '• 《attention》第 2 页没有所引的内容，与之相符的是第 1 页'],
  ['en', 'Not exported as .md: the 2 citations listed above did not pass the check', '• The quoted passage “Dogs are cats.” is not on page 1 of “attention”, nor anywhere else in it', '• Page 2 of “attention” does not say what is cited; page 1 does'],
  ['ja', '.md を出力していません：上に挙げた 2 件の引用が検証を通りませんでした', '• 引用文「Dogs are cats.」は『attention』の 1 ページになく、文献のどこにも見つかりません', '• 『attention』の 2 ページに引用内容はなく、該当するのは 1 ページです'],
] as const) {
  test(`a made-up quote and a claim cited to the wrong page are refused in words, and their export writes nothing (${lang})`, async ({ page, library, devServer }) => {
    test.setTimeout(120_000);
    const out = await tempDir('vantrel-chat-claims-');
    try {
      const doc = library.pdf.doc_id;
      const content = `“Dogs are cats.”[[cite:${doc}|1|attention]] Experiment data confirm that attention improves translation quality [[cite:${doc}|2|attention]]. “Experiment data confirm that attention\nimproves translation quality”[[cite:${doc}|1|attention]]`;
      await openChat(page, devServer, library, [{ id: 'a1', role: 'assistant', content }], lang);
      const message = page.getByTestId('chat-message').first();
      await message.getByTestId('chat-citation-check').click();
      await expect(message.getByTestId('chat-citation-result')).toHaveAttribute('data-verdict', 'blocked', { timeout: 60_000 });
      const issues = message.getByTestId('chat-citation-issue');
      await expect(issues).toHaveCount(2);
      await expect(issues.nth(0)).toContainText(quote);
      await expect(issues.nth(1)).toContainText(claim);
      // Checked before any save prompt: refused in words, nothing asked, nothing written.
      await message.getByRole('button', { name: '.md' }).click();
      await expect(message.getByTestId('chat-citation-status')).toContainText(refused, { timeout: 60_000 });
      await expect(page.getByTestId('browser-dialog')).toHaveCount(0);
      expect(readdirSync(out.dir)).toEqual([]);
    } finally {
      await out.remove();
    }
  });
}

test('screenshots of the deliverables panel and the chat check', async ({ page, library, devServer }) => {
  test.setTimeout(120_000);
  const shots = process.env.VANTREL_SHOTS;
  test.skip(!shots, 'screenshots only when VANTREL_SHOTS names a folder');
  for (const lang of ['zh', 'en', 'ja'] as const) {
    for (const theme of ['light', 'dark'] as const) {
      const dialog = await openExportDialog(page, library, lang, theme);
      await dialog.screenshot({ path: path.join(shots as string, `deliverables-${lang}-${theme}.png`) });
      const doc = library.pdf.doc_id;
      const content = `See [[cite:${doc}|97|attention]]. “Dogs are cats.”[[cite:${doc}|1|attention]] Experiment data confirm that attention improves translation quality [[cite:${doc}|2|attention]].`;
      const found = `“Attention is defined as a weighted sum of value vectors.”[[cite:${doc}|1|attention]] Critics doubt that attention explains decisions [[cite:${doc}|2|attention]].`;
      await openChat(page, devServer, library, [{ id: 'a1', role: 'assistant', content }, { id: 'a2', role: 'assistant', content: found }], lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByTestId('chat-citation-check').nth(0).click();
      await page.getByTestId('chat-citation-check').nth(1).click();
      await expect(page.getByTestId('chat-citation-result')).toHaveCount(2, { timeout: 60_000 });
      await expect(page.getByTestId('chat-citation-result').nth(1)).toHaveAttribute('data-verdict', 'unchecked');
      await page.screenshot({ path: path.join(shots as string, `chat-check-${lang}-${theme}.png`) });
      await page.getByRole('button', { name: '.docx' }).first().click();
      await expect(page.getByTestId('chat-citation-status').first()).toBeVisible({ timeout: 60_000 });
      await expect(page.getByTestId('browser-dialog')).toHaveCount(0);
      await page.screenshot({ path: path.join(shots as string, `chat-export-refused-${lang}-${theme}.png`) });
    }
  }
});

// A deliverable the gate stops was refused with the gate's raw code and citation marker
// ("[quote_not_found] … [[cite:doc_…|1|…]]"): now the panel says, in the interface's language,
// which quoted passage failed on which page and why, and no file is written. The draft stands in
// for a model that changed a word of a German quotation; the real core checks and refuses it.
test('a stopped deliverable export says which quotation failed and why, in words, in each language', async ({ page, library }) => {
  test.setTimeout(180_000);
  const out = await tempDir('vantrel-refused-');
  try {
    const doc = library.pdf.doc_id;
    const changed = 'Attention is defined as a weighted sum of key vectors';
    const markdown = `# Thesis\n\nDie Quelle sagt: „${changed}“[[cite:${doc}|1|attention P1]]\n`;
    await page.route('**/invoke/generate_academic_deliverable', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: { title: 'Thesis', content_markdown: markdown } }) }),
    );
    const heads = {
      zh: '未导出 .docx：1 处引注未通过核验，引文须与所引页上的原文逐字相符',
      en: 'Not exported as .docx: 1 citation did not pass the check; a quoted passage must match the cited page word for word',
      ja: '.docx を出力していません：1 件の引用が検証を通りませんでした。引用文は引用ページの原文と一字一句一致する必要があります',
    };
    const why = {
      zh: new RegExp(`引文「${changed}」不在《[^》]+》第 1 页上，全书中也找不到这段文字`),
      en: new RegExp(`The quoted passage “${changed}” is not on page 1 of “[^”]+”, nor anywhere else in it`),
      ja: new RegExp(`引用文「${changed}」は『[^』]+』の 1 ページになく、文献のどこにも見つかりません`),
    };
    const shots = process.env.VANTREL_SHOTS;
    for (const lang of ['zh', 'en', 'ja'] as const) {
      for (const theme of shots ? (['light', 'dark'] as const) : (['light'] as const)) {
        const dialog = await openExportDialog(page, library, lang, theme);
        const target = path.join(out.dir, `refused-${lang}-${theme}.docx`);
        await dialog.getByRole('button', { name: { zh: '核验并导出', en: 'Verify & Export', ja: '検証して出力' }[lang] }).click();
        const prompt = page.getByTestId('browser-dialog');
        await prompt.locator('[name="path"]').fill(target);
        await prompt.locator('button[type="submit"]').click();
        await expect(prompt).toBeHidden();
        const refused = dialog.getByTestId('deliverables-refused');
        await expect(refused).toContainText(heads[lang], { timeout: 60_000 });
        await expect(refused.getByTestId('deliverables-refused-issue')).toHaveText(why[lang]);
        await expect(refused).not.toContainText('quote_not_found');
        await expect(refused).not.toContainText('[[cite');
        await expect(dialog.getByTestId('export-error')).toHaveCount(0);
        await expect(dialog.getByTestId('deliverables-success')).toHaveCount(0);
        expect(existsSync(target)).toBe(false);
        if (shots) {
          await page.setViewportSize({ width: 1280, height: 800 });
          await page.screenshot({ path: path.join(shots, `deliverable-refused-${lang}-${theme}.png`) });
        }
      }
    }
  } finally {
    await page.unroute('**/invoke/generate_academic_deliverable');
    await out.remove();
  }
});

test('a deliverable generated on an English screen has English headings, its sources quoted as they are', async ({ page, library }) => {
  test.setTimeout(120_000);
  const out = await tempDir('vantrel-deliverable-en-');
  try {
    const dialog = await openExportDialog(page, library, 'en');
    // The screen's language reaches the core's settings, which the generation is worded by.
    await expect.poll(async () => (await call<{ ui_lang: string }>(library.core, 'get_settings')).ui_lang, { timeout: 15_000 }).toBe('en');
    await dialog.getByTestId('deliverable-kind').selectOption('literature_review');
    await dialog.getByTestId('deliverable-format').selectOption('md');
    const md = path.join(out.dir, 'review.md');
    await dialog.getByRole('button', { name: 'Verify & Export' }).click();
    await answerSave(page, md);
    await expect(dialog.getByTestId('deliverables-success')).toContainText(md, { timeout: 60_000 });
    const text = readFileSync(md, 'utf8');
    const headings = text.split('\n').filter((line) => line.startsWith('#'));
    expect(headings).toEqual(['# Thesis · Literature review', '## 1. How the research developed', '## 2. Core issues', '## 3. Research gaps', '## References']);
    expect(text).toContain(' states: “');
    expect(text).not.toMatch(/研究脉络|核心议题|研究空白|参考文献|指出：/);
  } finally {
    await out.remove();
  }
});

test("on an English screen a reading note, a Word export's scholar card and an untitled document are worded in English", async ({ page, library }) => {
  test.setTimeout(120_000);
  const out = await tempDir('vantrel-templates-en-');
  try {
    await openExportDialog(page, library, 'en');
    await expect.poll(async () => (await call<{ ui_lang: string }>(library.core, 'get_settings')).ui_lang, { timeout: 15_000 }).toBe('en');
    const { caseId, md } = library;
    // The reading notes begun on this screen: their heading and the comment's label.
    const note = await call<{ notes_path: string }>(library.core, 'append_academic_reading_note', {
      caseId, docId: md.doc_id, pageNo: 1, quoteText: 'Attention', noteComment: 'check the second edition',
    });
    const notes = readFileSync(note.notes_path, 'utf8');
    expect(notes.split('\n')[0]).toMatch(/^# .+ · Structured reading notes$/);
    expect(notes).toContain('**Comment**: check the second edition');
    expect(notes).not.toMatch(/结构化精读笔记|批注/);
    // The scholar card at the head of a Word export.
    await call(library.core, 'update_settings', { payload: { lawyer_profile: { lawyer_name: 'Grace Hopper', lawyer_title: 'Doctoral student' } } });
    const docx = path.join(out.dir, 'draft.docx');
    await call(library.core, 'export_markdown_deliverable_docx', { caseId, docKind: 'literature_review', title: 'Draft', contentMarkdown: 'Body text.', outputPath: docx });
    const { value: card } = await mammoth.extractRawText({ path: docx });
    expect(card).toContain('Name: Grace Hopper');
    expect(card).toContain('Position: Doctoral student');
    expect(card).not.toMatch(/姓名|身份/);
    // A document the organizer's plan gave no title.
    const detail = await call<{ page_id: string }>(library.core, 'get_document_page', { caseId, docId: md.doc_id, seqPageNum: 1 });
    await call(library.core, 'apply_dossier_organization', { req: { case_id: caseId, groups: [{ title: '', doc_type: 'other', page_ids: [detail.page_id] }] } });
    const after = await call<{ doc_title: string }>(library.core, 'get_document_page', { caseId, docId: md.doc_id, seqPageNum: 1 });
    expect(after.doc_title).toBe('Untitled document');
  } finally {
    await out.remove();
  }
});
