// Reading and finding in Chromium against a real core: the sidebar filters titles and searches
// content by words, short substrings and meaning; a hit opens its page and box in the reader;
// pages turn and zoom; a verbatim edit persists and is found; originals show natively.
import { createHash } from 'node:crypto';
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { expect, keepShot, test as base } from './fixtures';
import { call, openLibrary, openReaderApp, sql, type Library } from './readerLibrary';

const test = base.extend<object, { library: Library }>({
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
});

test.describe.configure({ mode: 'serial' });

async function searchContent(page: Page, query: string, mode: 'hybrid' | 'exact' | 'semantic') {
  if ((await page.getByTestId('scope-content').getAttribute('aria-selected')) !== 'true') await page.getByTestId('scope-content').click();
  await page.getByTestId(`mode-${mode}`).click();
  await page.getByTestId('sidebar-search').fill(query);
}

async function openDoc(page: Page, title: string) {
  await page.getByTestId('scope-filename').click();
  await page.getByTestId('sidebar-search').fill('');
  await page.locator('[data-testid="doc-row"]', { hasText: title }).locator('button').first().click();
  await expect(page.getByTestId('reader-title')).toHaveText(title);
}

interface PageDetail {
  page_id: string;
  blocks: { block_id: string; content_text: string; content_markdown: string }[];
}

test('the sidebar filters titles in the page and finds content by words, short substrings and meaning', async ({ page, library, pageErrors }) => {
  await openReaderApp(page, library.core);
  const rows = page.getByTestId('doc-row');
  await expect(rows).toHaveCount(4);

  // Title filter: instant, highlighted, no call to the core.
  await page.getByTestId('scope-filename').click();
  await page.getByTestId('sidebar-search').fill('ATTEN');
  await expect(rows).toHaveCount(1);
  await expect(rows.first().locator('mark')).toHaveText('atten');
  await expect(page.getByTestId('filter-count')).toHaveText('命中 1/4 篇');

  // Two English words, exactly: the trigram index.
  await searchContent(page, 'attention mechanisms', 'exact');
  await expect(page.getByTestId('hit-mode')).toHaveAttribute('data-mode', 'fts5_trigram');
  const first = page.getByTestId('hit-card').first();
  await expect(first.getByTestId('hit-snippet')).toContainText('Attention mechanisms weigh every token');
  await expect(first.getByTestId('hit-page')).toHaveText('P1');

  // Two Chinese characters: the substring path.
  await searchContent(page, '因果', 'exact');
  await expect(page.getByTestId('hit-mode')).toHaveAttribute('data-mode', 'exact_substring_short_cjk');
  await expect(page.getByTestId('hit-snippet').first()).toContainText('因果');

  // Build the local vectors from the index line, then hybrid and meaning searches.
  await searchContent(page, 'attention mechanisms', 'hybrid');
  await page.getByTestId('build-index').click();
  await expect(page.getByTestId('vectors-ready')).toBeVisible({ timeout: 60_000 });
  await expect(page.getByTestId('hit-mode')).toHaveAttribute('data-mode', 'hybrid_rrf');
  await expect(page.getByTestId('hit-snippet').first()).toContainText('Attention mechanisms');

  await searchContent(page, 'weigh every token of the input', 'semantic');
  await expect(page.getByTestId('hit-mode')).toHaveAttribute('data-mode', 'semantic_vector');
  await expect(page.getByTestId('hit-snippet').first()).toContainText('weigh every token');
  await expect(page.getByTestId('hit-badge').first()).toContainText('语义');
  expect(pageErrors).toEqual([]);
});

test('a hit opens the reader on its page with its box, and pages turn and zoom', async ({ page, library, pageErrors }) => {
  const pdf = library.docs.pdf;
  sql(library.dbPath, 'UPDATE blocks SET bbox_x1 = 0.1, bbox_y1 = 0.2, bbox_x2 = 0.6, bbox_y2 = 0.3 WHERE doc_id = ? AND page_id = (SELECT id FROM pages WHERE doc_id = ? AND seq_page_num = 2)', [pdf.doc_id, pdf.doc_id]);
  await openReaderApp(page, library.core);
  await searchContent(page, 'key dimension', 'exact');
  await page.getByTestId('hit-card').first().click();

  await expect(page.getByTestId('reader-title')).toHaveText(pdf.doc_title);
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P2');
  await expect(page.getByTestId('focus-box')).toBeVisible();
  const box = page.getByTestId('focus-box');
  expect(await box.evaluate((el) => [el.style.left, el.style.top, el.style.width])).toEqual(['10%', '20%', '50%']);
  await expect(page.getByTestId('highlight-banner')).toContainText('key dimension');
  await expect(page.getByTestId('term-mark').first()).toHaveText('key dimension');

  // Arrow keys and edge buttons turn; the box belongs to the hit's page only.
  await page.keyboard.press('ArrowRight');
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P3');
  await expect(page.getByTestId('focus-box')).toHaveCount(0);
  await expect(page.getByTestId('page-right')).toBeDisabled();
  await page.getByTestId('edge-left').click();
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P2');

  // Pulling past the bottom of the scan turns to the next page.
  const scroller = page.getByTestId('scan-scroller');
  await expect(page.getByTestId('scan-sheet')).toBeVisible();
  await scroller.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.waitForTimeout(700); // the edge must not have been reached just now
  const at = await scroller.boundingBox();
  await page.mouse.move(at!.x + at!.width / 2, at!.y + at!.height / 2);
  // One strong pull in a gesture that starts at the edge: 800 px is past the dead zone and the
  // needed pull, whatever the pauses between events on a loaded machine.
  await page.mouse.wheel(0, 800);
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P3');

  // Zoom: buttons, Ctrl+wheel around the pointer, double click.
  await expect(page.getByTestId('zoom-value')).toHaveText('100%');
  await page.getByTestId('zoom-in').click();
  await expect(page.getByTestId('zoom-value')).toHaveText('125%');
  await page.mouse.move(at!.x + at!.width / 2, at!.y + at!.height / 2);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -200);
  await page.keyboard.up('Control');
  await expect.poll(async () => Number((await page.getByTestId('zoom-value').innerText()).replace('%', ''))).toBeGreaterThan(125);
  await page.getByTestId('zoom-reset').click();
  await expect(page.getByTestId('zoom-value')).toHaveText('100%');
  await scroller.dblclick({ position: { x: 80, y: 80 } });
  await expect(page.getByTestId('zoom-value')).toHaveText('200%');
  await expect.poll(() => page.getByTestId('scan-sheet').evaluate((el) => el.style.width)).toBe('200%');
  expect(pageErrors).toEqual([]);
});

test('a verbatim edit persists and is found by the next search', async ({ page, library }) => {
  const pdf = library.docs.pdf;
  const detail = await call<PageDetail>(library.core, 'get_document_page', { caseId: library.caseId, docId: pdf.doc_id, seqPageNum: 3 });
  const edited = await call<PageDetail>(library.core, 'update_page_verbatim_block', { caseId: library.caseId, pageId: detail.page_id, mode: 'append', text: '  Zyzzyva glossary appendix  ' });
  expect(edited.blocks.some((b) => b.content_text.endsWith('\n\nZyzzyva glossary appendix'))).toBe(true);

  await openReaderApp(page, library.core);
  await searchContent(page, 'Zyzzyva glossary', 'exact');
  await expect(page.getByTestId('hit-page').first()).toHaveText('P3');
  await page.getByTestId('hit-card').first().click();
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P3');
  await expect(page.getByTestId('block-card').filter({ hasText: 'Zyzzyva glossary appendix' })).toHaveCount(1);
});

test('cached translations show alone or beside the text', async ({ page, library }) => {
  const pdf = library.docs.pdf;
  const detail = await call<PageDetail>(library.core, 'get_document_page', { caseId: library.caseId, docId: pdf.doc_id, seqPageNum: 1 });
  for (const b of detail.blocks) {
    const source = (b.content_markdown.replace(/^ +| +$/g, '') || b.content_text).trim();
    if (!source) continue;
    const hash = createHash('sha256').update(source, 'utf8').digest('hex');
    sql(
      library.dbPath,
      'INSERT OR REPLACE INTO page_block_translations (block_id, page_id, case_id, target_lang, source_hash, translated_markdown, model_used) VALUES (?, ?, ?, ?, ?, ?, ?)',
      [b.block_id, detail.page_id, library.caseId, 'zh', hash, '注意力机制为输入序列中的每个词元分配权重。', 'test-model'],
    );
  }
  await openReaderApp(page, library.core);
  await openDoc(page, pdf.doc_title);
  await page.getByTestId('target-zh').click();
  const card = page.getByTestId('block-card').first();
  await expect(card).toContainText('注意力机制为输入序列中的每个词元分配权重。');
  await expect(card).not.toContainText('Attention mechanisms weigh');
  await page.getByTestId('display-bilingual').click();
  await expect(card).toContainText('Attention mechanisms weigh');
  await expect(card).toContainText('中文译文');
});

test('electronic originals show natively, and the original opens or shows in the file manager', async ({ page, library, pageErrors }) => {
  await openReaderApp(page, library.core);
  await openDoc(page, library.docs.docx.doc_title);
  await expect(page.getByTestId('native-docx')).toContainText('Literature review draft', { timeout: 15_000 });
  await expect(page.getByTestId('rotate')).toHaveCount(0);

  await page.getByTestId('open-original').click();
  await expect.poll(async () => (await readFile(library.openedLog, 'utf8').catch(() => '')).trim().split('\n').pop() ?? '').toMatch(/review\.docx$/);
  await page.getByRole('button', { name: '在文件管理器中显示' }).click();
  await expect.poll(async () => (await readFile(library.openedLog, 'utf8').catch(() => '')).trim().split('\n').length).toBe(2);
  const shown = (await readFile(library.openedLog, 'utf8')).trim().split('\n')[1];
  expect(shown).not.toMatch(/review\.docx$/); // the folder that holds it
  await expect(page.getByTestId('reader-notice')).toHaveCount(0);

  await openDoc(page, library.docs.xlsx.doc_title);
  const sheet = page.getByTestId('native-sheet');
  await expect(sheet).toContainText('Lin');
  await sheet.getByText('91', { exact: true }).click();
  await expect(page.getByTestId('cell-ref')).toHaveText('B2');

  await openDoc(page, library.docs.md.doc_title);
  await expect(page.getByTestId('native-text')).toContainText('研究笔记', { timeout: 15_000 });
  expect(pageErrors).toEqual([]);
});

test('the command palette opens a document with Enter', async ({ page, library }) => {
  await openReaderApp(page, library.core);
  await page.keyboard.press('Control+k');
  await page.getByTestId('palette-input').fill(library.docs.xlsx.doc_title);
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('reader-title')).toHaveText(library.docs.xlsx.doc_title);
  await expect(page.locator(`[data-testid="doc-row"][data-doc-id="${library.docs.xlsx.doc_id}"]`)).toHaveAttribute('data-active', 'true');
});

const PLACEHOLDERS = {
  zh: ['搜文献名称 / 作者 / 编号 / 目录…', '搜正文：核心概念 / 公式定理 / 学者观点…', '语义搜概念：因果识别 / 注意力机制…'],
  en: ['Title, author, ID, folder…', 'Words, phrases, theorems…', 'Concepts, e.g. attention…'],
  ja: ['文献名・著者・番号…', '本文：概念・定理…', '概念：因果推論…'],
} as const;

for (const lang of ['zh', 'en', 'ja'] as const) {
  test(`at 1280×800 the search field shows its whole placeholder in each scope (${lang})`, async ({ page, library }) => {
    await openReaderApp(page, library.core, lang);
    await page.setViewportSize({ width: 1270, height: 744 });
    const shown = page.getByTestId('sidebar-search-placeholder');
    const [filename, content, semantic] = PLACEHOLDERS[lang];
    const steps: [string, () => Promise<void>][] = [
      [filename, () => page.getByTestId('scope-filename').click()],
      [content, async () => {
        await page.getByTestId('scope-content').click();
        await page.getByTestId('mode-hybrid').click();
      }],
      [semantic, () => page.getByTestId('mode-semantic').click()],
    ];
    for (const [text, choose] of steps) {
      await choose();
      await expect(shown).toHaveText(text);
      await expect(page.getByTestId('sidebar-search')).toHaveAttribute('title', text);
      // No line runs past the field's text area, and all its lines lie inside the field.
      const fits = await shown.evaluate((el) => el.scrollWidth <= el.clientWidth);
      expect(fits, text).toBe(true);
      const box = (await shown.boundingBox())!;
      const field = (await page.getByTestId('sidebar-search').boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(field.y);
      expect(box.y + box.height).toBeLessThanOrEqual(field.y + field.height);
    }
    await page.getByTestId('sidebar-search').fill('x');
    await expect(shown).toHaveCount(0);
  });
}

for (const [lang, theme] of [['zh', 'light'], ['en', 'light'], ['ja', 'light'], ['zh', 'dark'], ['en', 'dark'], ['ja', 'dark']] as const) {
  test(`at 1280×800 the library, the reader and the chat share the window (${lang}, ${theme})`, async ({ page, library }) => {
    test.skip(theme === 'dark' && !process.env.VANTREL_SHOTS, 'the dark theme only for screenshots');
    await openReaderApp(page, library.core, lang, theme);
    // The page area of the desktop window on a 1280×800 screen.
    await page.setViewportSize({ width: 1270, height: 744 });
    await page.keyboard.press('Control+j');
    await expect(page.getByTestId('chat-drawer')).toBeVisible();
    await expect(page.getByTestId('literature-sidebar')).toBeVisible();
    // The reader's tools stay on one line (their words give way to icons), and its text shows.
    const toolbar = await page.getByTestId('reader-toolbar').boundingBox();
    expect(toolbar!.height).toBeLessThanOrEqual(36);
    const card = await page.getByTestId('block-card').first().boundingBox();
    expect(card!.width).toBeGreaterThan(150);
    const drawer = await page.getByTestId('chat-drawer').boundingBox();
    expect(card!.x + card!.width).toBeLessThanOrEqual(drawer!.x);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(1270);
    await keepShot(page, `reader-chat-1280-${lang}-${theme}`);
  });
}

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test(`screenshots of the reader and sidebar (${lang}, ${theme})`, async ({ page, library }) => {
      await openReaderApp(page, library.core, lang, theme);
      await searchContent(page, 'key dimension', 'hybrid');
      await page.getByTestId('hit-card').first().click();
      await expect(page.getByTestId('scan-sheet')).toBeVisible();
      await expect(page.getByTestId('focus-box')).toBeVisible();
      await keepShot(page, `reader-${lang}-${theme}`);
      await openDoc(page, library.docs.docx.doc_title);
      await expect(page.getByTestId('native-docx')).toContainText('Literature review draft', { timeout: 15_000 });
      await keepShot(page, `reader-docx-${lang}-${theme}`);
    });
  }
}

/** Whether the element's drawn box lies inside the scroll area's visible box (1 px of slack). */
async function edgesInside(page: Page, inner: string, outer: string): Promise<{ left: boolean; top: boolean; right: boolean; bottom: boolean }> {
  return page.evaluate(
    ([innerId, outerId]) => {
      const a = document.querySelector(`[data-testid="${innerId}"] img`)!.getBoundingClientRect();
      const el = document.querySelector<HTMLElement>(`[data-testid="${outerId}"]`)!;
      const b = el.getBoundingClientRect();
      return {
        left: a.left >= b.left - 1,
        top: a.top >= b.top - 1,
        right: a.right <= b.left + el.clientWidth + 1,
        bottom: a.bottom <= b.top + el.clientHeight + 1,
      };
    },
    [inner, outer],
  );
}

test('a page turned to 270° scrolls to each edge in the reader, and the verification view pans by drag', async ({ page, library, pageErrors }) => {
  const pdf = library.docs.pdf;
  await openReaderApp(page, library.core);
  await openDoc(page, pdf.doc_title);
  await expect(page.getByTestId('scan-sheet').locator('img')).toBeVisible();
  for (let i = 0; i < 3; i++) await page.getByTestId('rotate').click();
  for (let i = 0; i < 4; i++) await page.getByTestId('zoom-in').click();
  await expect(page.getByTestId('zoom-value')).toHaveText('200%');
  await expect(page.getByTestId('scan-sheet')).toHaveAttribute('data-rotation', '270');

  // Turned and zoomed, the page is larger than the pane both ways: the scroll area follows the
  // turned page, so its left edge (the heading, at 270°) and its top are reached at scroll 0...
  const scroller = page.getByTestId('scan-scroller');
  await scroller.evaluate((el) => el.scrollTo(0, 0));
  let edges = await edgesInside(page, 'scan-sheet', 'scan-scroller');
  expect([edges.left, edges.top]).toEqual([true, true]);
  expect(await scroller.evaluate((el) => [el.scrollWidth > el.clientWidth, el.scrollHeight > el.clientHeight])).toEqual([true, true]);
  // ...and its right and bottom edges at the end.
  await scroller.evaluate((el) => el.scrollTo(el.scrollWidth, el.scrollHeight));
  edges = await edgesInside(page, 'scan-sheet', 'scan-scroller');
  expect([edges.right, edges.bottom]).toEqual([true, true]);

  // The verification view: the page of an item, turned and zoomed, dragged around.
  sql(
    library.dbPath,
    "INSERT OR REPLACE INTO pending_verifications (id, case_id, doc_id, page_id, item_category, prompt_message) VALUES ('pv_turned', ?, ?, (SELECT id FROM pages WHERE doc_id = ? AND seq_page_num = 1), 'low_confidence', 'Check the heading')",
    [library.caseId, pdf.doc_id, pdf.doc_id],
  );
  await page.getByTitle('公式角标、模糊扫描与印制页码待核对清单').click();
  await page.locator('[data-testid="pending-item"]', { hasText: 'Check the heading' }).click();
  const image = page.getByTestId('pending-image').locator('img');
  await expect(image).toBeVisible();
  const panel = page.getByTestId('pending-scroller');
  // At 100 % the whole scan fits its box: nothing is cut at the top.
  edges = await edgesInside(page, 'pending-image', 'pending-scroller');
  expect(edges).toEqual({ left: true, top: true, right: true, bottom: true });
  const rotate = page.getByRole('button', { name: '顺时针旋转 90°' });
  for (let i = 0; i < 3; i++) await rotate.click();
  await expect(page.getByTestId('pending-image')).toHaveAttribute('data-rotation', '270');
  for (let i = 0; i < 3; i++) await page.getByRole('button', { name: '放大', exact: true }).click();
  await panel.evaluate((el) => el.scrollTo(0, 0));
  edges = await edgesInside(page, 'pending-image', 'pending-scroller');
  expect([edges.left, edges.top]).toEqual([true, true]);
  const box = (await panel.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 150, box.y + box.height / 2 - 100, { steps: 6 });
  await page.mouse.up();
  const [left, top] = await panel.evaluate((el) => [el.scrollLeft, el.scrollTop]);
  expect(left).toBeGreaterThan(100);
  expect(top).toBeGreaterThan(60);
  await panel.evaluate((el) => el.scrollTo(el.scrollWidth, el.scrollHeight));
  edges = await edgesInside(page, 'pending-image', 'pending-scroller');
  expect([edges.right, edges.bottom]).toEqual([true, true]);
  expect(pageErrors).toEqual([]);
});

test('7,000 hits: the first 200 are drawn well under a second after the reply, all are counted, and more follow on request', async ({ page, library, pageErrors }) => {
  const pdf = library.docs.pdf;
  sql(
    library.dbPath,
    "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, block_type, content_text) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7000) SELECT 'blk_many_' || i, ?, ?, (SELECT id FROM pages WHERE doc_id = ? AND seq_page_num = 1), 100 + i, 'verbatim_text', 'paragraph', '借款合同第 ' || i || ' 条：借款人应当按期归还借款本金及利息，逾期按日计收违约金。' FROM n",
    [library.caseId, pdf.doc_id, pdf.doc_id],
  );
  // What the core sends: the whole result at once, against the sidebar's window of 200.
  const timed = async (args: Record<string, unknown>) => {
    const t0 = Date.now();
    const reply = await call<{ total_hits: number; total_matches?: number }>(library.core, 'search_evidence', { caseId: library.caseId, query: '借款', mode: 'exact', docId: null, sectionKey: null, ...args });
    return { ms: Date.now() - t0, bytes: JSON.stringify(reply).length, hits: reply.total_hits, total: reply.total_matches };
  };
  const whole = await timed({ limit: 0 });
  const windowed = await timed({ limit: 200, offset: 0 });
  expect(whole.hits).toBe(7000);
  expect([windowed.hits, windowed.total]).toEqual([200, 7000]);
  console.log(`core: whole result ${whole.bytes} bytes in ${whole.ms} ms; window of 200 ${windowed.bytes} bytes in ${windowed.ms} ms`);

  // The page notes when each search reply arrives and when the cards are on the screen.
  await page.addInitScript(() => {
    const marks = { replies: [] as number[] };
    (window as unknown as { __marks: typeof marks }).__marks = marks;
    const original = window.fetch.bind(window);
    window.fetch = async (...args: Parameters<typeof fetch>) => {
      const response = await original(...args);
      if (String(args[0]).includes('search_evidence')) marks.replies.push(performance.now());
      return response;
    };
  });
  await openReaderApp(page, library.core);
  await searchContent(page, '', 'exact');
  // One drawing of the sidebar for `query`, from an empty list: ms from the reply to the frame
  // that shows the 200 cards and the count.
  const drawOnce = async (query: string) => {
    await page.getByTestId('sidebar-search').fill('');
    await expect(page.getByTestId('hit-card')).toHaveCount(0);
    const repliesBefore = await page.evaluate(() => (window as unknown as { __marks: { replies: number[] } }).__marks.replies.length);
    const drawn = page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const check = () => {
            const total = document.querySelector('[data-testid="hit-total"]')?.textContent;
            if (document.querySelectorAll('[data-testid="hit-card"]').length === 200 && total === '7000') {
              observer.disconnect();
              // The frame after the change is the one that shows it.
              requestAnimationFrame(() => resolve(performance.now()));
            }
          };
          const observer = new MutationObserver(check);
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
        }),
    );
    const typed = await page.evaluate(() => performance.now());
    await page.getByTestId('sidebar-search').fill(query);
    const shownAt = await drawn;
    const replies = await page.evaluate(() => (window as unknown as { __marks: { replies: number[] } }).__marks.replies);
    expect(replies.length).toBeGreaterThan(repliesBefore);
    const renderMs = Math.round(shownAt - replies[replies.length - 1]);
    console.log(`sidebar: "${query}": 7000 hits counted and 200 drawn ${renderMs} ms after the reply, ${Math.round(shownAt - typed)} ms after typing (180 ms of it the typing pause)`);
    return renderMs;
  };
  // Three queries that each find every one of the 7,000 blocks. The best of the three must be
  // well within budget: on a two-core machine the other test worker can take the page's core
  // away for a second at a time, which one drawing alone cannot tell from a slow page.
  const drawings = [];
  for (const query of ['借款', '借款合同', '借款人']) drawings.push(await drawOnce(query));
  expect(Math.min(...drawings)).toBeLessThan(500);
  await expect(page.getByTestId('hit-total')).toHaveText('7000');
  await expect(page.getByTestId('hit-card')).toHaveCount(200);

  await page.getByTestId('show-more-hits').click();
  await expect(page.getByTestId('hit-card')).toHaveCount(400);
  await expect(page.getByTestId('show-more-hits')).toContainText('400 / 7000');
  sql(library.dbPath, "DELETE FROM blocks WHERE id LIKE 'blk_many_%'");
  expect(pageErrors).toEqual([]);
});
