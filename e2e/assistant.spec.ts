// The research assistant in Chromium against a real core and the loopback model server: the chat
// drawer streams cited answers and stops, a local-only project refuses a public endpoint, and the
// reader's page translation is asked once and then served from the cache.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { closedPort } from './closedPort';
import { callInPage, expect, test } from './fixtures';
import { call, sql, type Doc } from './readerLibrary';
import { linesPdf, STUDY_PDF_PAGES } from './studyLibrary';
import { chatAgents, sidecarChildren, loopbackSettings, openAssistantApp, openDrawer, openProject, publicOnlySettings, startModelServer, type AssistantProject, type ModelServer } from './assistantSupport';

let server: ModelServer;
let project: AssistantProject;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  test.setTimeout(120_000);
  server = await startModelServer();
  project = await openProject(loopbackSettings(server), 'byok');
});

test.afterAll(async () => {
  await project?.stop();
  await server?.stop();
});

test.beforeEach(async () => {
  await server.reset();
});

test('a question streams an answer with a citation that previews the cited page', async ({ page }) => {
  await openAssistantApp(page, project.core);
  await openDrawer(page);
  const drawer = page.getByTestId('chat-drawer');
  await drawer.getByTestId('chat-input').fill('What do attention mechanisms weigh?');
  await drawer.getByTestId('chat-input').press('Enter');
  await expect(drawer.getByTestId('chat-question')).toHaveText('What do attention mechanisms weigh?');
  const answer = drawer.getByTestId('chat-answer').last();
  await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
  await expect(answer).toContainText('这是测试模型的回答');
  await expect(answer.getByTestId('chat-error')).toHaveCount(0);
  // The retrieval step shows as a tool trace, and the answer cites the note.
  await answer.getByTestId('chat-trace-toggle').click();
  await expect(answer.getByTestId('chat-trace').first()).toContainText('文献全文检索');
  await expect(answer.getByTestId('chat-citation')).not.toHaveCount(0);
  // The answer cites its page for a claim, not a quotation: the page is found, the claim is not
  // checked, and nothing calls it verified.
  const chip = answer.getByTestId('chat-cite-unchecked').first();
  await expect(chip).toBeVisible({ timeout: 30_000 });
  await expect(answer.getByTestId('chat-cite-chip')).toHaveCount(0);
  await expect(answer.getByTestId('chat-citation-state').first()).toHaveAttribute('data-state', 'unchecked');
  await expect(answer.getByTestId('chat-citation-state').first()).toHaveText('页码已找到，论断未核对');
  expect(await server.count()).toBe(1);

  await chip.click();
  const explanation = answer.getByTestId('chat-cite-explanation');
  await expect(explanation).toContainText('页码已找到，论断未核对');
  await expect(explanation.getByTestId('chat-cite-checked')).toHaveText(`核对内容：《${project.doc.doc_title}》第 1 页是否存在`);
  await explanation.getByTestId('chat-cite-open-page').click();
  const preview = page.getByTestId('evidence-preview');
  await expect(preview).toBeVisible({ timeout: 15_000 });
  await expect(preview.getByTestId('preview-title')).toContainText(project.doc.doc_title);
  await page.keyboard.press('Escape');
  await expect(preview).toBeHidden();

  await answer.getByTestId('chat-citation').first().click();
  await expect(preview).toBeVisible();
  await page.keyboard.press('Escape');

  // The finished answer carries the citation check; its verdict shows under the answer.
  const tools = drawer.getByTestId('chat-citation-tools').last();
  await tools.getByTestId('chat-citation-check').click();
  await expect(drawer.getByTestId('chat-citation-result').last()).toBeVisible({ timeout: 30_000 });

  // The history is kept per project and read back after a reload.
  await page.reload();
  await expect(page.getByTestId('reader-title')).toBeVisible({ timeout: 30_000 });
  await openDrawer(page);
  await expect(page.getByTestId('chat-question')).toHaveText('What do attention mechanisms weigh?');
});

test('an answer citing a page the note lacks or an unknown document shows them marked as unverified', async ({ page }) => {
  const real = `[[cite:${project.doc.doc_id}|1|${project.doc.doc_title} P1]]`;
  const beyond = `[[cite:${project.doc.doc_id}|99|${project.doc.doc_title} P99]]`;
  const invented = '[[cite:doc_invented|3|Invented Paper P3]]';
  await server.cue({ pieces: [`Attention weighs tokens ${real}. `, `It also says ${beyond} and ${invented}.`] });
  await openAssistantApp(page, project.core, 'en');
  await openDrawer(page);
  const drawer = page.getByTestId('chat-drawer');
  await drawer.getByTestId('chat-input').fill('What does attention weigh?');
  await drawer.getByTestId('chat-input').press('Enter');
  const answer = drawer.getByTestId('chat-answer').last();
  await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
  // Only the real page is a listed source, found with its claim not checked; the others fail.
  await expect(answer.getByTestId('chat-cite-unchecked')).toHaveText(`${project.doc.doc_title} P1 (claim not checked)`, { timeout: 30_000 });
  await expect(answer.getByTestId('chat-cite-chip')).toHaveCount(0);
  await expect(answer.getByTestId('chat-citation')).toHaveCount(1);
  await expect(answer.getByTestId('chat-citation')).toContainText('P1');
  const unverified = answer.getByTestId('chat-cite-unverified');
  await expect(unverified).toHaveCount(2);
  await expect(unverified.nth(0)).toHaveText(`${project.doc.doc_title} P99 (unverified)`);
  await expect(unverified.nth(1)).toHaveText('Invented Paper P3 (unverified)');
  // A click opens the explanation in words, never some page.
  await unverified.nth(1).click();
  const explanation = answer.getByTestId('chat-cite-explanation');
  await expect(explanation).toHaveCount(1);
  await expect(explanation.getByTestId('chat-cite-checked')).toHaveText("What was checked: whether the cited source is in this project's library");
  await expect(explanation.getByTestId('chat-cite-outcome')).toHaveText("Failed: The cited work is not in this project's library");
  await expect(explanation).not.toContainText('doc_invented');
  await expect(explanation.getByTestId('chat-cite-open-page')).toHaveCount(0);
  await expect(page.getByTestId('evidence-preview')).toHaveCount(0);
  // By keyboard: Enter opens the other one's explanation, Escape closes it and keeps the focus.
  await unverified.nth(1).click();
  await expect(explanation).toHaveCount(0);
  await unverified.nth(0).focus();
  await page.keyboard.press('Enter');
  await expect(unverified.nth(0)).toHaveAttribute('aria-expanded', 'true');
  await expect(explanation.getByTestId('chat-cite-outcome')).toHaveText(`Failed: “${project.doc.doc_title}” has only 1 page; the cited page 99 is out of range`);
  await page.keyboard.press('Escape');
  await expect(explanation).toHaveCount(0);
  await expect(unverified.nth(0)).toBeFocused();
  await expect(page.getByTestId('evidence-preview')).toHaveCount(0);
});

for (const [lang, mark] of [
  ['zh', '（未核验）'],
  ['en', ' (unverified)'],
  ['ja', '（未検証）'],
] as const) {
  test(`a quote its page does not hold is unverified; a true one across a line break is a chip (${lang})`, async ({ page }) => {
    const cite = `[[cite:${project.doc.doc_id}|1|${project.doc.doc_title} P1]]`;
    await server.cue({ pieces: [`Dogs, it says: “Dogs are cats.”${cite}`] });
    await openAssistantApp(page, project.core, lang);
    await openDrawer(page);
    const drawer = page.getByTestId('chat-drawer');
    const ask = async (question: string) => {
      await drawer.getByTestId('chat-input').fill(question);
      await drawer.getByTestId('chat-input').press('Enter');
      const answer = drawer.getByTestId('chat-answer').last();
      await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
      return answer;
    };
    const made = await ask('What are dogs?');
    await expect(made.getByTestId('chat-cite-chip')).toHaveCount(0);
    await expect(made.getByTestId('chat-citation')).toHaveCount(0);
    await expect(made.getByTestId('chat-cite-unverified')).toHaveText(`${project.doc.doc_title} P1${mark}`);
    // The note's two paragraphs are two lines of its page; the quote runs across them.
    await server.cue({ pieces: [`“every token of the input sequence. Scaled dot product attention”${cite}`] });
    const true_ = await ask('What does attention weigh?');
    await expect(true_.getByTestId('chat-cite-chip')).toHaveCount(1, { timeout: 30_000 });
    await expect(true_.getByTestId('chat-citation')).toHaveCount(1);
    await expect(true_.getByTestId('chat-citation-state')).toHaveAttribute('data-state', 'verified');
    await expect(true_.getByTestId('chat-cite-unverified')).toHaveCount(0);
  });
}

test('a claim cited to a page of a PDF that does not say it is flagged and names the page that does, while on its own page it is found and not checked, in each language', async ({ page }) => {
  test.setTimeout(180_000);
  // Importing a PDF needs a plan that names a vision model; its text layer is read as it is.
  const settings = JSON.parse(loopbackSettings(server)) as { profiles: { vlm_model: string }[] };
  settings.profiles[0].vlm_model = 'chat-1';
  const own = await openProject(JSON.stringify(settings), 'byok');
  try {
    const folder = path.join(own.core.home, 'Papers');
    await mkdir(folder, { recursive: true });
    await writeFile(path.join(folder, 'attention.pdf'), linesPdf(STUDY_PDF_PAGES));
    const candidates = await call<{ path: string }[]>(own.core, 'scan_import_paths', { paths: [folder], caseId: own.caseId });
    await call(own.core, 'start_batch_import', { req: { case_id: own.caseId, resume: false, items: candidates.map((c, i) => ({ item_id: `pdf_${i}`, pdf_path: c.path, replace: false })) } });
    let pdf: Doc | undefined;
    await expect
      .poll(async () => (pdf = (await call<Doc[]>(own.core, 'list_documents', { caseId: own.caseId })).find((d) => (d.file_name ?? '').endsWith('.pdf')))?.doc_id ?? '', { timeout: 60_000, intervals: [300] })
      .not.toBe('');
    const claim = 'Experiment data confirm that attention improves translation quality';
    for (const [lang, mark, notChecked, openOne] of [
      ['zh', '（未核验）', '（论断未核对）', '打开第 1 页（所引内容在此页）'],
      ['en', ' (unverified)', ' (claim not checked)', 'Open page 1, which holds it'],
      ['ja', '（未検証）', '（主張未確認）', '該当する 1 ページを開く'],
    ] as const) {
      await server.cue({ pieces: [`${claim} [[cite:${pdf!.doc_id}|2|attention P2]]. `, `${claim} [[cite:${pdf!.doc_id}|1|attention P1]].`] });
      await openAssistantApp(page, own.core, lang);
      await openDrawer(page);
      const drawer = page.getByTestId('chat-drawer');
      await drawer.getByTestId('chat-input').fill('What do experiments show?');
      await drawer.getByTestId('chat-input').press('Enter');
      const answer = drawer.getByTestId('chat-answer').last();
      await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
      await expect(answer.getByTestId('chat-cite-unverified')).toHaveText(`attention P2${mark}`, { timeout: 30_000 });
      // The same claim on its own page is found, not verified: it is no quotation.
      await expect(answer.getByTestId('chat-cite-unchecked')).toHaveText(`attention P1${notChecked}`);
      await expect(answer.getByTestId('chat-cite-chip')).toHaveCount(0);
      await expect(answer.getByTestId('chat-citation')).toHaveCount(1);
      // The flagged one names the page that says it, and opens that page.
      await answer.getByTestId('chat-cite-unverified').click();
      const open = answer.getByTestId('chat-cite-explanation').getByTestId('chat-cite-open-page');
      await expect(open).toHaveText(openOne);
      await open.click();
      await expect(page.getByTestId('evidence-preview')).toContainText('P1', { timeout: 15_000 });
      await page.keyboard.press('Escape');
      await page.evaluate(() => localStorage.clear());
    }
  } finally {
    await own.stop();
  }
});

test('screenshots of a chat answer with a claim not checked and a flagged citation explained', async ({ page }) => {
  const shots = process.env.VANTREL_SHOTS;
  test.skip(!shots, 'screenshots only when VANTREL_SHOTS names a folder');
  const cite = `[[cite:${project.doc.doc_id}|1|${project.doc.doc_title} P1]]`;
  for (const lang of ['zh', 'en', 'ja'] as const) {
    for (const theme of ['light', 'dark'] as const) {
      await server.reset();
      await server.cue({
        pieces: [`Attention weighs tokens ${cite}. `, `“every token of the input sequence”${cite} `, `Dogs, it says: “Dogs are cats.”${cite}`],
      });
      await openAssistantApp(page, project.core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await openDrawer(page);
      const drawer = page.getByTestId('chat-drawer');
      await drawer.getByTestId('chat-input').fill('What are dogs?');
      await drawer.getByTestId('chat-input').press('Enter');
      const answer = drawer.getByTestId('chat-answer').last();
      await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
      await answer.getByTestId('chat-cite-unchecked').click();
      await expect(answer.getByTestId('chat-cite-explanation')).toBeVisible();
      await page.screenshot({ path: path.join(shots as string, `chat-unchecked-${lang}-${theme}.png`) });
      await answer.getByTestId('chat-cite-unchecked').click();
      await answer.getByTestId('chat-cite-unverified').click();
      await expect(answer.getByTestId('chat-cite-explanation')).toBeVisible();
      await page.screenshot({ path: path.join(shots as string, `chat-flagged-${lang}-${theme}.png`) });
      await page.evaluate(() => localStorage.clear());
    }
  }
});

test('Stop ends the stream with "*(Stopped)*" and leaves no chat agent running', async ({ page }) => {
  await server.cue({ pieces: ['The first part of a long answer'], hold: 30 });
  await openAssistantApp(page, project.core);
  await openDrawer(page);
  const drawer = page.getByTestId('chat-drawer');
  await drawer.getByTestId('chat-input').fill('Tell me about scaled dot product attention');
  await drawer.getByTestId('chat-send').click();
  const answer = drawer.getByTestId('chat-answer').last();
  await expect(answer).toContainText('The first part of a long answer', { timeout: 30_000 });
  expect(await chatAgents(project.core.vault)).not.toHaveLength(0);
  await drawer.getByTestId('chat-stop').click();
  await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 15_000 });
  await expect(answer.locator('em').last()).toHaveText('(Stopped)');
  await expect(drawer.getByTestId('chat-send')).toBeVisible();
  await expect.poll(() => chatAgents(project.core.vault), { timeout: 10_000 }).toHaveLength(0);
});

test('a model failure shows in the drawer and the next question works', async ({ page }) => {
  await server.cue({ status: 401, body: { error: { message: 'invalid api key' } } });
  await openAssistantApp(page, project.core, 'en');
  await openDrawer(page);
  const drawer = page.getByTestId('chat-drawer');
  await drawer.getByTestId('chat-input').fill('Explain attention');
  await drawer.getByTestId('chat-input').press('Enter');
  await expect(drawer.getByTestId('chat-error')).toBeVisible({ timeout: 30_000 });
  await expect(drawer.getByTestId('chat-error')).toContainText('401');
  await drawer.getByTestId('chat-input').fill('Explain attention again');
  await drawer.getByTestId('chat-input').press('Enter');
  await expect(drawer.getByTestId('chat-answer').last()).toContainText('这是测试模型的回答', { timeout: 30_000 });
});

test('a stream that ends without its end marker is an error in the drawer and keeps its text', async ({ page }) => {
  await server.cue({ pieces: ['The first half ', 'of an answer'], cut: true });
  await openAssistantApp(page, project.core, 'en');
  await openDrawer(page);
  const drawer = page.getByTestId('chat-drawer');
  await drawer.getByTestId('chat-input').fill('Explain attention');
  await drawer.getByTestId('chat-input').press('Enter');
  const answer = drawer.getByTestId('chat-answer').last();
  await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
  await expect(answer).toContainText('The first half of an answer');
  await expect(answer.getByTestId('chat-error')).toContainText('The answer was cut off');
  await expect(answer.getByTestId('chat-citation-tools')).toHaveCount(0);
  // At 1280×800, with a status message and the chat open, the top bar stays on one line and the
  // reader keeps its document title.
  await page.setViewportSize({ width: 1280, height: 800 });
  const bar = page.getByTestId('project-bar');
  const heights = await bar.locator('button').evaluateAll((els) => els.filter((e) => (e as HTMLElement).offsetParent).map((e) => e.getBoundingClientRect().height));
  expect(heights.length).toBeGreaterThan(3);
  expect(Math.max(...heights)).toBeLessThanOrEqual(34);
  expect((await bar.boundingBox())!.height).toBeLessThanOrEqual(48);
  const title = await page.getByTestId('reader-title').boundingBox();
  expect(title!.width).toBeGreaterThanOrEqual(60);
});

test('translating a page asks the model once; the second time the cache answers', async ({ page }) => {
  await openAssistantApp(page, project.core, 'en');
  const toolbar = page.getByTestId('translation-toolbar');
  await toolbar.getByTestId('target-en').click();
  await expect(page.getByText('[en] Attention mechanisms weigh every token of the input sequence.').first()).toBeVisible({ timeout: 30_000 });
  expect(await server.count()).toBe(1);
  await toolbar.getByTestId('target-orig').click();
  await toolbar.getByTestId('target-en').click();
  await expect(page.getByText('[en] Attention mechanisms weigh every token of the input sequence.').first()).toBeVisible();
  // Asking the core directly without force is answered from the cache too.
  const again = await callInPage(page, project.core, 'translate_document_page', {
    req: { case_id: project.caseId, doc_id: project.doc.doc_id, page_no: 1, target_lang: 'en', force: false },
  });
  expect(again.ok).toBe(true);
  expect(await server.count()).toBe(1);
});

test('the analysis job streams "analysis-event" stages to the page, runs to the end, and can be cancelled', async ({ page }) => {
  await openAssistantApp(page, project.core, 'en');
  // The page's own event channel, as the interface's transport opens it.
  await page.evaluate((token) => {
    const seen: unknown[] = [];
    (window as unknown as { analysisEvents: unknown[] }).analysisEvents = seen;
    const es = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    es.addEventListener('analysis-event', (m) => seen.push(JSON.parse((m as MessageEvent).data as string)));
    return new Promise((resolve) => es.addEventListener('open', resolve, { once: true }));
  }, project.core.token);
  const events = () => page.evaluate(() => (window as unknown as { analysisEvents: { job_id: string; stage: string; message: string }[] }).analysisEvents);

  const done = await callInPage(page, project.core, 'start_case_analysis', { req: { case_id: project.caseId, action: 'extract_llm', thinking: 'disabled' } });
  expect(done.ok).toBe(true);
  await expect.poll(async () => (await events()).filter((e) => e.job_id === done.value).map((e) => e.stage).pop(), { timeout: 60_000 }).toBe('completed');
  const stages = (await events()).filter((e) => e.job_id === done.value);
  // On this English screen the job's own lines are English.
  expect(stages[0]).toMatchObject({ stage: 'running', message: "Starting the language model's extraction of the scholarly lineage and its people…" });
  expect(stages.at(-1)).toMatchObject({ stage: 'completed', message: 'The analysis is complete.' });
  expect(await server.count()).toBeGreaterThan(0);

  await server.cue({ stall: 60, times: 50 });
  const slow = await callInPage(page, project.core, 'start_case_analysis', { req: { case_id: project.caseId, action: 'extract_llm' } });
  expect(slow.ok).toBe(true);
  await expect.poll(async () => (await events()).some((e) => e.job_id === slow.value && e.stage === 'running'), { timeout: 30_000 }).toBe(true);
  const cancelled = await callInPage(page, project.core, 'cancel_analysis', { jobId: slow.value });
  expect(cancelled.ok).toBe(true);
  await expect.poll(async () => (await events()).filter((e) => e.job_id === slow.value).map((e) => e.stage).pop(), { timeout: 30_000 }).toBe('cancelled');
  await expect.poll(() => sidecarChildren(project.core.vault), { timeout: 10_000 }).toHaveLength(0);
  await server.reset();
});

test('the verification queue lists, filters, confirms, ignores and reopens items with a note', async ({ page }) => {
  const rows: [string, string, string][] = [
    ['pv_a', 'low_confidence', 'Is the exponent in the attention formula legible?'],
    ['pv_b', 'low_confidence', 'Check the key dimension symbol'],
    ['pv_c', 'stamp_overlap', 'A marginal note lies over the first paragraph'],
  ];
  for (const [id, category, prompt] of rows) {
    sql(
      project.dbPath,
      "INSERT OR REPLACE INTO pending_verifications (id, case_id, doc_id, page_id, block_id, item_category, prompt_message, status) " +
        "SELECT ?, ?, ?, p.id, (SELECT b.id FROM blocks b WHERE b.page_id = p.id LIMIT 1), ?, ?, 'pending' FROM pages p WHERE p.doc_id = ? ORDER BY p.seq_page_num LIMIT 1",
      [id, project.caseId, project.doc.doc_id, category, prompt, project.doc.doc_id],
    );
  }
  await openAssistantApp(page, project.core, 'en');
  await page.getByRole('button', { name: /Verify|QC Queue/ }).first().click();
  const view = page.getByTestId('pending-view');
  await expect(view).toBeVisible({ timeout: 15_000 });
  const list = view.getByTestId('pending-item');
  // Pending, low confidence by default.
  await expect(list).toHaveCount(2);
  await expect(view.getByTestId('pending-count')).toHaveText('2');
  await view.getByTestId('pending-category').selectOption('stamp_overlap');
  await expect(list).toHaveCount(1);
  await expect(list.first()).toContainText('Annotation / Seal Overlap');
  await view.getByTestId('pending-category').selectOption('low_confidence');
  await expect(list).toHaveCount(2);

  // Confirm the first with a note: it leaves the pending list, the selection moves on.
  await list.first().click();
  await view.getByTestId('pending-note').fill('  exponent reads 2  ');
  await view.getByTestId('pending-confirm').click();
  await expect(list).toHaveCount(1);
  await expect(view.getByTestId('pending-detail')).toContainText('Check the key dimension symbol');
  // Ignore the last one: the queue is empty.
  await view.getByTestId('pending-ignore').click();
  await expect(view.getByTestId('pending-empty')).toBeVisible();

  // Under "Confirmed" the verdict, its note and time are kept; reopening sends it back.
  await view.getByTestId('pending-status-confirmed').click();
  await expect(list).toHaveCount(1);
  await expect(list.first()).toContainText('✓ Confirmed');
  await expect(view.getByTestId('pending-note')).toHaveValue('exponent reads 2');
  await expect(view.getByTestId('pending-verified-at')).toBeVisible();
  await view.getByTestId('pending-note').fill('needs a second look');
  await view.getByTestId('pending-reopen').click();
  await expect(view.getByTestId('pending-empty')).toBeVisible();
  await view.getByTestId('pending-status-pending').click();
  await expect(list).toHaveCount(1);
  await expect(view.getByTestId('pending-note')).toHaveValue('needs a second look');
  await expect(view.getByTestId('pending-verified-at')).toHaveCount(0);
  const stored = await callInPage(page, project.core, 'list_pending_verifications', { caseId: project.caseId, status: 'all' });
  const byId = Object.fromEntries((stored.value as { id: string; status: string; lawyer_note: string | null }[]).map((i) => [i.id, i]));
  expect(byId.pv_a).toMatchObject({ status: 'pending', lawyer_note: 'needs a second look' });
  expect(byId.pv_b).toMatchObject({ status: 'ignored' });
  expect(byId.pv_c).toMatchObject({ status: 'pending' });
});

test.describe('a local-only project with only a public endpoint', () => {
  test('refuses with the endpoint-resolution text and sends nothing', async ({ page }) => {
    test.setTimeout(120_000);
    const local = await openProject(publicOnlySettings(), 'local_only');
    try {
      await openAssistantApp(page, local.core);
      await openDrawer(page);
      const drawer = page.getByTestId('chat-drawer');
      await expect(drawer.getByTestId('chat-readiness')).toContainText('「本地绝密」');
      await expect(drawer.getByTestId('chat-readiness')).toContainText('Public Cloud');
      await expect(drawer.getByTestId('chat-input')).toBeDisabled();
      await expect(drawer.getByTestId('chat-input')).toHaveAttribute('placeholder', '本地绝密模式已禁用公网对话');
      // The core itself refuses too, with its endpoint-resolution text, and starts no agent.
      const refused = await callInPage(page, local.core, 'start_case_chat', {
        req: { case_id: local.caseId, messages: [{ role: 'user', content: 'attention' }] },
      });
      expect(refused.ok).toBe(false);
      expect(refused.kind).toBe('endpoint.no_route');
      expect(refused.fields).toMatchObject({ level: 'local_only' });
      expect(refused.error).toContain('禁止连接公网端点「Public Cloud」');
      expect(await chatAgents(local.core.vault)).toHaveLength(0);
      expect(await server.count()).toBe(0);
    } finally {
      await local.stop();
    }
  });
});

test.describe('a local plan whose server is not running', () => {
  test('fails a chat in plain words naming the plan and its address, in each language', async ({ page }) => {
    test.setTimeout(120_000);
    // Held for the whole test: nothing else may take the port the plan names.
    const closed = await closedPort();
    const base = `http://127.0.0.1:${closed.port}/v1`;
    const settings = JSON.stringify({
      ui_lang: 'zh',
      active_profile_id: 'prof_down',
      profiles: [{ id: 'prof_down', name: 'Desk Ollama', mode: 'local', provider: 'ollama', base_url: base, api_key: '', vlm_model: '', llm_model: 'qwen-local', requires_api_key: false }],
    });
    const down = await openProject(settings, 'byok');
    try {
      const wants = {
        zh: `本地方案「Desk Ollama」（${base}）没有在运行`,
        en: `The local profile "Desk Ollama" (${base}) is not running`,
        ja: `ローカルプロファイル「Desk Ollama」（${base}）は起動していません`,
      } as const;
      for (const lang of ['zh', 'en', 'ja'] as const) {
        await openAssistantApp(page, down.core, lang);
        await openDrawer(page);
        const drawer = page.getByTestId('chat-drawer');
        await drawer.getByTestId('chat-input').fill(`attention ${lang}`);
        await drawer.getByTestId('chat-input').press('Enter');
        await expect(drawer.getByTestId('chat-question').last()).toHaveText(`attention ${lang}`);
        const answer = drawer.getByTestId('chat-answer').last();
        await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
        const error = answer.getByTestId('chat-error');
        await expect(error).toBeVisible();
        const head = (await error.getByTestId('error-head').innerText()).trim();
        expect(head).toContain(wants[lang]);
        expect(head).not.toMatch(/Errno|refused|Traceback/);
        await expect(error.getByTestId('error-detail')).toContainText('Connection refused');
      }
    } finally {
      await down.stop();
      closed.release();
    }
  });
});
