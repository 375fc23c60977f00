// Study aids in Chromium against a real core on a project imported from real files, with a loopback
// model: the reader's quote-and-cite toolbar and chapter outline, the Feynman workbench (explain,
// teach-back, harvest, flip and rate on the 15 min / 1 day / 4 days schedule, three exports) and the
// project overview (debate matrix, concept graph, ledger).
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test as base } from './fixtures';
import { call } from './readerLibrary';
import { answerSave, MODEL_ANSWER, openStudyApp, openStudyLibrary, tempDir, type StudyLibrary } from './studyLibrary';
import type { Core } from './fixtures';

const test = base.extend<object, { library: StudyLibrary }>({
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
});

test.describe.configure({ mode: 'serial' });

interface Card {
  id: string;
  deck_name: string;
  card_type: string;
  mastery_level: number;
  next_review_at: string | null;
  front_md: string;
}

async function cards(core: Core, caseId: string): Promise<Card[]> {
  return (await call<{ cards: Card[] }>(core, 'list_academic_flashcards', { caseId, deckName: null })).cards;
}

async function openPdf(page: Page, library: StudyLibrary) {
  await page.locator('[data-testid="doc-row"]', { hasText: library.pdf.doc_title }).locator('button').first().click();
  await expect(page.getByTestId('reader-title')).toHaveText(library.pdf.doc_title, { timeout: 30_000 });
}

/** Selects the text of the first block that holds `text` and releases the mouse over it. */
async function selectInTranscript(page: Page, text: string) {
  // A pattern, not a string: a string matches without regard to case.
  const exact = new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  const block = page.getByTestId('block-card').filter({ hasText: exact }).first();
  await expect(block).toBeVisible({ timeout: 30_000 });
  await block.evaluate((el, wanted) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent?.indexOf(wanted) ?? -1;
      if (at >= 0) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + wanted.length);
        const selection = window.getSelection()!;
        selection.removeAllRanges();
        selection.addRange(range);
        return;
      }
    }
    throw new Error(`no text node holds ${wanted}`);
  }, text);
  await block.dispatchEvent('mouseup');
}

test('reader: a selection is quoted with the PDF page warning, noted, carded; chapters show in the outline', async ({ page, library }) => {
  test.setTimeout(120_000);
  await openStudyApp(page, library.core);
  await openPdf(page, library);
  await page.getByTestId('page-right').click();
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P2');

  // One character is not a quote.
  await selectInTranscript(page, 'T');
  await expect(page.getByTestId('quote-toolbar')).toHaveCount(0);

  await selectInTranscript(page, 'The softmax function');
  const toolbar = page.getByTestId('quote-toolbar');
  await expect(toolbar).toContainText('划词即引 (Quote & Cite)');
  await expect(toolbar.getByTestId('quote-page-badge')).toHaveText('⚠️ 物理页 PDF p. 2（无原书页码）', { timeout: 60_000 });
  await expect(toolbar.getByTestId('quote-preview')).toContainText('  ·  ');

  await toolbar.getByRole('button', { name: '复制引文 + 规范页码出处' }).click();
  await expect(toolbar.getByTestId('quote-message')).toHaveText('✓ 已复制引文与规范页码出处');
  await toolbar.getByRole('button', { name: '加入读书笔记' }).click();
  await expect(toolbar.getByTestId('quote-message')).toHaveText('✓ 已追加至本课题《结构化精读笔记》', { timeout: 60_000 });
  await toolbar.getByRole('button', { name: '制作为闪卡' }).click();
  await expect(toolbar.getByTestId('quote-message')).toHaveText('✓ 已沉淀至费曼记忆闪卡组', { timeout: 60_000 });
  const made = await cards(library.core, library.caseId);
  expect(made.filter((c) => c.deck_name === '精读摘录卡组')).toHaveLength(1);
  // The confirmation clears itself.
  await expect(toolbar.getByTestId('quote-message')).toHaveCount(0, { timeout: 10_000 });

  // Another style re-formats the quote at once.
  await toolbar.getByRole('button', { name: 'APA 7th' }).click();
  await expect(toolbar.getByRole('button', { name: 'APA 7th' })).toHaveAttribute('aria-pressed', 'true');
  await expect(toolbar.getByTestId('quote-page-badge')).toBeVisible({ timeout: 60_000 });

  // The chapter outline lists both chapters and jumps; the new page hides the toolbar.
  await page.getByTestId('outline-button').click();
  await expect(page.getByTestId('outline-button')).toContainText('章节 (2)');
  await page.getByRole('menuitem', { name: /Chapter 1 Attention/ }).click();
  await expect(page.getByTestId('badge-seq')).toHaveText('物理 P1');
  await expect(page.getByTestId('quote-toolbar')).toHaveCount(0);
});

test('Feynman: explain with the loopback model, teach back, harvest, flip and rate, export three formats', async ({ page, library }) => {
  test.setTimeout(180_000);
  const out = await tempDir('vantrel-feynman-');
  try {
    await openStudyApp(page, library.core);
    await page.getByTestId('nav-rail').getByRole('button', { name: '费曼', exact: true }).click();
    const view = page.getByTestId('feynman-view');
    await expect(view).toBeVisible({ timeout: 30_000 });
    await view.getByTestId('feynman-doc').selectOption(library.pdf.doc_id);

    // The page field clamps what is typed.
    const pageField = view.getByTestId('feynman-page');
    await pageField.fill('9');
    await pageField.blur();
    await expect(pageField).toHaveValue('2');
    await pageField.fill('0');
    await pageField.blur();
    await expect(pageField).toHaveValue('1');

    const before = library.modelRequests.length;
    await view.getByRole('button', { name: '生成本页费曼直觉讲义' }).click();
    const intuition = view.getByTestId('feynman-intuition');
    await expect(intuition).toContainText(MODEL_ANSWER.intuition_analogy, { timeout: 60_000 });
    await expect(intuition).toContainText('💡 生活直觉类比与一句话本质');
    await expect(intuition).toContainText('Normalise the scores with softmax.');
    await expect(intuition).toContainText(`🎯 ${MODEL_ANSWER.socratic_check}`);
    expect(library.modelRequests.length).toBeGreaterThan(before);

    await view.getByRole('tab', { name: '② 费曼自述批改（Teach-Back）' }).click();
    const evaluate = view.getByRole('button', { name: '提交费曼自述批改（盲区自动转闪卡）' });
    await expect(evaluate).toBeDisabled();
    await view.getByTestId('feynman-explanation').fill('Attention is a weighted sum of values.');
    const cardsBefore = (await cards(library.core, library.caseId)).length;
    await evaluate.click();
    const report = view.getByTestId('feynman-report');
    await expect(report).toContainText('掌握度 72 / 100', { timeout: 60_000 });
    await expect(report).toContainText('✕ 概念偏差');
    await expect(report).toContainText('Why divide by the key dimension?');

    // The blind spots became a card: the tab's count follows without a reload of the page.
    const cardsTab = view.getByRole('tab', { name: /^③ 闪卡自测与 Anki 导出/ });
    await expect(cardsTab).toHaveText(`③ 闪卡自测与 Anki 导出 (${cardsBefore + 1})`, { timeout: 30_000 });
    await cardsTab.click();
    await view.getByRole('button', { name: '自动提取考点与公式闪卡' }).click();
    await expect(view.getByTestId('feynman-success')).toHaveText(/^✓ 已自动提炼 [1-9]\d* 张新闪卡（当前课题共 \d+ 张）$/, { timeout: 60_000 });
    const all = await cards(library.core, library.caseId);
    await expect(cardsTab).toHaveText(`③ 闪卡自测与 Anki 导出 (${all.length})`);

    // Flip and rate each level: next review 15 min, 1 day, 4 days after the rating.
    const card = view.getByTestId('flashcard');
    for (const [level, label, minutes] of [
      [0, '待学（15 分钟后重测）', 15],
      [1, '模糊（1 天后复习）', 24 * 60],
      [2, '已掌握（4 天后巩固）', 4 * 24 * 60],
    ] as const) {
      const counter = await card.getByTestId('flashcard-counter').textContent();
      const front = await card.getByTestId('flashcard-front').textContent();
      const id = all.find((c) => front?.includes(c.front_md.slice(0, 12)))?.id;
      await card.getByRole('button', { name: '翻转查看原页解答与公式推导' }).click();
      await expect(card.getByTestId('flashcard-back')).toBeVisible();
      const ratedAt = Date.now();
      await card.getByRole('button', { name: label }).click();
      await expect(card.getByTestId('flashcard-counter')).not.toHaveText(counter ?? '', { timeout: 30_000 });
      await expect(card.getByRole('button', { name: '翻转查看原页解答与公式推导' })).toBeVisible();
      const rated = (await cards(library.core, library.caseId)).find((c) => c.id === id);
      expect(rated?.mastery_level).toBe(level);
      const due = Date.parse(`${rated?.next_review_at?.replace(' ', 'T')}Z`);
      expect(Math.abs(due - ratedAt - minutes * 60_000)).toBeLessThan(120_000);
    }

    // The filter shows only the mastered card.
    await view.getByTestId('feynman-filter').selectOption('2');
    await expect(card.getByTestId('flashcard-counter')).toHaveText('1 / 1');

    // Three exports through the save dialog.
    for (const [label, ext] of [
      ['Anki (.apkg)', 'apkg'],
      ['Anki MathJax (.tsv)', 'tsv'],
      ['Obsidian (.md)', 'md'],
    ] as const) {
      const target = path.join(out.dir, `deck.${ext}`);
      await view.getByRole('button', { name: label }).click();
      await answerSave(page, target, `Thesis_flashcards.${ext}`);
      await expect(view.getByTestId('feynman-success')).toHaveText(`✓ 已导出 ${all.length} 张闪卡（支持离线 MathJax/KaTeX 公式渲染）：${target}`, { timeout: 60_000 });
      expect(existsSync(target)).toBe(true);
    }
    expect(readFileSync(path.join(out.dir, 'deck.apkg')).subarray(0, 2).toString()).toBe('PK');
  } finally {
    await out.remove();
  }
});

test('overview: synthesises by itself on first display and shows ledger, matrix and concept graph', async ({ page, library }) => {
  test.setTimeout(120_000);
  await openStudyApp(page, library.core);
  await page.getByTestId('nav-rail').getByRole('button', { name: '综述', exact: true }).click();
  const view = page.getByTestId('project-overview');
  const ledger = view.getByTestId('literature-ledger');
  await expect(ledger).toBeVisible({ timeout: 60_000 });
  await expect(ledger.getByTestId('ledger-row')).toHaveCount(2);
  await expect(ledger).toContainText('已入库学术文献与规范题录台账 (2)');

  await view.getByRole('tab', { name: /^跨文献观点交锋与 Research Gap 矩阵/ }).click();
  const matrix = view.getByTestId('debate-matrix');
  await expect(matrix).toBeVisible();
  await expect(matrix.getByTestId('matrix-row').first()).toContainText('篇文献涉及');
  await expect(matrix.getByTestId('claim-card').first()).toBeVisible();

  await view.getByRole('tab', { name: /^核心概念与先修依赖图谱/ }).click();
  const dag = view.getByTestId('concept-dag');
  await expect(dag).toBeVisible();
  await expect(dag.getByTestId('dag-acyclic')).toHaveText('DAG 无环校验通过');
  await expect(dag.getByTestId('dag-node').first()).toBeVisible();

  // A claim opens the reader at its page.
  await view.getByRole('tab', { name: /^跨文献观点交锋与 Research Gap 矩阵/ }).click();
  await matrix.getByTestId('claim-card').first().click();
  await expect(page.getByTestId('reader-title')).toBeVisible({ timeout: 30_000 });
});

test('screenshots of the study views', async ({ page, library }) => {
  test.setTimeout(180_000);
  const shots = process.env.VANTREL_SHOTS;
  test.skip(!shots, 'screenshots only when VANTREL_SHOTS names a folder');
  await call(library.core, 'auto_generate_academic_flashcards', { caseId: library.caseId, docId: null, deckName: null });
  const rail = { zh: ['费曼', '综述'], en: ['Study', 'Brief'], ja: ['学習', '概要'] } as const;
  for (const lang of ['zh', 'en', 'ja'] as const) {
    for (const theme of ['light', 'dark'] as const) {
      await openStudyApp(page, library.core, lang, theme);
      await page.getByTestId('nav-rail').getByRole('button', { name: rail[lang][0], exact: true }).click();
      await page.getByTestId('feynman-view').getByRole('tab').nth(2).click();
      await page.getByTestId('flashcard').getByRole('button').last().click();
      await page.screenshot({ path: path.join(shots as string, `feynman-${lang}-${theme}.png`) });
      await page.getByTestId('nav-rail').getByRole('button', { name: rail[lang][1], exact: true }).click();
      await expect(page.getByTestId('literature-ledger')).toBeVisible({ timeout: 60_000 });
      await page.getByTestId('project-overview').getByRole('tab').nth(1).click();
      await page.screenshot({ path: path.join(shots as string, `overview-dag-${lang}-${theme}.png`) });
      await page.getByTestId('project-overview').getByRole('tab').nth(0).click();
      await page.screenshot({ path: path.join(shots as string, `overview-matrix-${lang}-${theme}.png`) });
      await openPdfAndQuote(page);
      await page.screenshot({ path: path.join(shots as string, `quote-${lang}-${theme}.png`) });
    }
  }

  async function openPdfAndQuote(p: Page) {
    await openPdf(p, library);
    await p.getByTestId('page-right').click();
    await selectInTranscript(p, 'The softmax function');
    await expect(p.getByTestId('quote-page-badge')).toBeVisible({ timeout: 60_000 });
  }
});
