// A new user's first import with only a loopback model plan, and how its failures show: a start the
// core refuses fails every row with the core's text, a partly failed batch names the failed count and
// never reads as a success, a damaged file gets the interface's words with the tool's line, a
// recording without a speech service needs attention, a PDF with pages beyond its tools' bounds is
// stored with those pages noted while the batch goes on, a cancel pressed at once stops the batch, a
// cancel after a short file's reading ended keeps it stored (a long manual before it read on), and a
// batch with a failure and a cancel counts and retries its cancelled items apart from the failed one.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { deflateSync } from 'node:zlib';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { CREATE_DIALOG_WORDS, createProjectOnFolder } from './createProject';
import { callInPage, expect, keepShot, openApp, SETTINGS_FILE, SHOTS, test as base, type Core } from './fixtures';
import { DOCX_XML, silentWav, textPdf, writeZip } from './sourceFiles';

// The core's refusal of managed compute without a signed-in account.
const NOT_SIGNED_IN = '尚未登录账号，请点击左下角账号图标登录后再使用内置算力。';

interface ModelServer {
  url: string;
  requests: string[];
}

// A small OpenAI-compatible model server on 127.0.0.1, the one plan the user configured points at.
const test = base.extend<{ model: ModelServer }>({
  model: async ({}, use) => {
    const requests: string[] = [];
    const server: Server = createServer((req, res) => {
      requests.push(`${req.method} ${req.url}`);
      res.setHeader('Content-Type', 'application/json');
      if (req.url?.endsWith('/models')) {
        res.end(JSON.stringify({ object: 'list', data: [{ id: 'loopback-vision', object: 'model' }] }));
        return;
      }
      res.end(JSON.stringify({ id: 'c1', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content: 'ok' }, finish_reason: 'stop' }] }));
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address() as AddressInfo;
    await use({ url: `http://127.0.0.1:${port}/v1`, requests });
    await new Promise<void>((resolve) => server.close(() => resolve()));
  },
  vaultFiles: async ({ model }, use) => {
    await use({
      [SETTINGS_FILE]: JSON.stringify({
        ui_lang: 'zh',
        active_profile_id: 'prof_loopback',
        profiles: [
          {
            id: 'prof_loopback',
            name: 'Loopback Model',
            mode: 'local',
            provider: 'ollama',
            base_url: model.url,
            api_key: '',
            vlm_model: 'loopback-vision',
            llm_model: 'loopback-chat',
            requires_api_key: false,
          },
        ],
      }),
    });
  },
});

async function folderWith(core: Core, name: string, files: Record<string, string | Buffer>): Promise<string> {
  const dir = path.join(core.home, name);
  await mkdir(dir, { recursive: true });
  for (const [file, content] of Object.entries(files)) await writeFile(path.join(dir, file), content);
  return dir;
}

async function onlyProject(page: Page, core: Core): Promise<{ id: string; security_level: string }> {
  const answer = await callInPage(page, core, 'list_cases');
  const cases = answer.value as { id: string; security_level: string }[];
  expect(cases).toHaveLength(1);
  return cases[0];
}

function rows(review: Locator, status?: string): Locator {
  return review.locator(status ? `[data-testid="import-row"][data-status="${status}"]` : '[data-testid="import-row"]');
}

test('with only a loopback plan a new project is local_only and imports text, PDF and docx', async ({ page, core, pageErrors }) => {
  test.setTimeout(120_000);
  const dir = await folderWith(core, 'FirstProject', {
    'notes.txt': 'Seminar notes on the first chapter.\n',
    'paper.pdf': textPdf(['Alpha page of the paper']),
  });
  writeZip(path.join(dir, 'draft.docx'), DOCX_XML);
  await openApp(page, core);

  await page.getByTestId('new-project-button').click();
  await expect(page.locator('#pm-security-level')).toHaveValue('local_only');
  await page.keyboard.press('Escape');

  const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'First Project', dir);
  await expect(rows(review)).toHaveCount(3, { timeout: 30_000 });
  await expect(review.getByTestId('compute-warning')).toHaveCount(0);
  await review.getByTestId('start-import').click();
  await expect(review.getByTestId('import-summary')).toHaveText('批量任务结束：成功 3 / 3 份，失败 0 份。', { timeout: 90_000 });
  await expect(review.getByTestId('import-summary')).toHaveAttribute('data-tone', 'ok');
  await expect(rows(review, 'completed')).toHaveCount(3);
  await expect(review).not.toContainText('登录');
  expect((await onlyProject(page, core)).security_level).toBe('local_only');

  // The batch has ended: the main button closes the dialog.
  await review.getByTestId('import-done-close').click();
  await expect(review).toBeHidden();
  await expect(page.getByTestId('import-failed-button')).toHaveCount(0);
  expect(pageErrors).toEqual([]);
});

test('a start the core refuses fails every row with its text, in the banner and the project bar', async ({ page, core }) => {
  test.setTimeout(90_000);
  const dir = await folderWith(core, 'Managed', {
    'a.txt': 'first\n',
    'b.pdf': textPdf(['second']),
  });
  await openApp(page, core);
  const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'Managed Project', dir, 'saas');
  await expect(rows(review)).toHaveCount(2, { timeout: 30_000 });
  await review.getByTestId('start-import').click();

  await expect(review.getByTestId('import-error')).toContainText(NOT_SIGNED_IN);
  await expect(rows(review, 'failed')).toHaveCount(2);
  for (const message of await review.getByTestId('import-row-message').allInnerTexts()) expect(message).toBe(NOT_SIGNED_IN);
  await expect(review).not.toContainText('排队中…');
  await expect(review.getByTestId('retry-failed')).toHaveText('仅重试失败项 (2)');
  await review.getByTestId('import-done-close').click();
  await expect(review).toBeHidden();
  await expect(page.getByTestId('import-failed-button')).toHaveText('导入失败');
  await page.getByTestId('import-failed-button').click();
  await expect(review).toBeVisible();
});

test('a partly failed batch names the failed count; a damaged file gets our words and the tool line', async ({ page, core }) => {
  test.setTimeout(120_000);
  const whole = textPdf(['This page will be cut short']);
  const dir = await folderWith(core, 'Mixed', {
    'good.txt': 'A readable source.\n',
    'broken.pdf': whole.subarray(0, Math.floor(whole.length / 3)),
  });
  await openApp(page, core);
  const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'Mixed Project', dir);
  await expect(rows(review)).toHaveCount(2, { timeout: 30_000 });
  await review.getByTestId('start-import').click();

  const summary = review.getByTestId('import-summary');
  await expect(summary).toContainText('批量任务结束：成功 1 / 2 份，失败 1 份。', { timeout: 90_000 });
  await expect(review.getByTestId('import-failed-count')).toHaveText('1 份失败（共 2 份）');
  await expect(summary).toHaveAttribute('data-tone', 'warn');
  const broken = review.locator('[data-testid="import-row"][data-file="broken.pdf"]');
  await expect(broken).toHaveAttribute('data-status', 'failed');
  await expect(broken.getByTestId('import-row-message')).toContainText('文件已损坏或无法读取');
  await expect(broken.getByTestId('import-row-detail')).toHaveText(/^(pdfinfo|pdftotext|pdftoppm): \S/);
  await expect(review.getByTestId('import-done-close')).toHaveText('关闭');
  await review.getByTestId('import-done-close').click();
  await expect(page.getByTestId('import-failed-button')).toHaveText('1 份导入失败');
});

test('a recording without a speech service is stored but needs attention, never a success', async ({ page, core }) => {
  test.setTimeout(120_000);
  const dir = await folderWith(core, 'Lecture', { 'notes.txt': 'Seminar notes.\n', 'talk.wav': silentWav() });
  await openApp(page, core);
  const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'Lecture Project', dir);
  await expect(rows(review)).toHaveCount(2, { timeout: 30_000 });
  await review.getByTestId('start-import').click();

  const summary = review.getByTestId('import-summary');
  await expect(summary).toContainText('批量任务结束：成功 1 / 2 份，需处理 1 份（内容未能提取），失败 0 份。', { timeout: 90_000 });
  await expect(summary).toHaveAttribute('data-tone', 'warn');
  await expect(review.getByTestId('import-failed-count')).toHaveText('1 份需处理（内容未能提取）');
  const talk = review.locator('[data-testid="import-row"][data-file="talk.wav"]');
  await expect(talk).toHaveAttribute('data-status', 'needs_attention');
  await expect(talk.getByTestId('import-row-attention')).toHaveText('需处理');
  await expect(talk.getByTestId('import-row-message')).toContainText('未配置语音转写服务');
  await expect(talk.getByTestId('import-row-message')).toContainText('语音转写 (ASR)');
  await expect(review.getByTestId('retry-failed')).toHaveText('重试失败与需处理项 (1)');
  await review.getByTestId('import-done-close').click();
  await expect(page.getByTestId('import-failed-button')).toHaveText('1 份需处理');
});

/**
 * A PDF whose first page draws a 30,000 x 30,000 image (112 MB of samples in 110 kB) that takes the
 * renderer seconds, whose second page is one 100 MB content stream, and whose third page is text.
 */
function hostilePdf(): Buffer {
  const n = 30_000;
  const samples = deflateSync(Buffer.alloc((n * n) / 8));
  const op = 'BT /F1 12 Tf 10 10 Td (x) Tj ET\n';
  const big = deflateSync(Buffer.from(op.repeat(Math.floor((100 * 1024 * 1024) / op.length)), 'latin1'));
  const draw = Buffer.from('q 612 0 0 792 0 0 cm /Im1 Do Q', 'latin1');
  const text = Buffer.from('BT /F1 18 Tf 72 700 Td (After the hard pages) Tj ET', 'latin1');
  const page = (contents: number, xobject: string) =>
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >>${xobject} >> /Contents ${contents} 0 R >>`;
  const stream = (dict: string, data: Buffer) => Buffer.concat([Buffer.from(`<< ${dict} /Length ${data.length} >>\nstream\n`, 'latin1'), data, Buffer.from('\nendstream', 'latin1')]);
  const objects: (string | Buffer)[] = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [4 0 R 7 0 R 9 0 R] /Count 3 >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    page(5, ' /XObject << /Im1 6 0 R >>'),
    stream('', draw),
    stream(`/Type /XObject /Subtype /Image /Width ${n} /Height ${n} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode`, samples),
    page(8, ''),
    stream('/Filter /FlateDecode', big),
    page(10, ''),
    stream('', text),
  ];
  const parts: Buffer[] = [Buffer.from('%PDF-1.4\n', 'latin1')];
  let size = parts[0].length;
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(size);
    const obj = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, 'latin1'), typeof body === 'string' ? Buffer.from(body, 'latin1') : body, Buffer.from('\nendobj\n', 'latin1')]);
    parts.push(obj);
    size += obj.length;
  });
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) tail += `${String(offset).padStart(10, '0')} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${size}\n%%EOF\n`;
  parts.push(Buffer.from(tail, 'latin1'));
  return Buffer.concat(parts);
}

test.describe('a PDF with pages beyond the bounds of its tools', () => {
  test.use({ coreEnv: { VANTREL_PAGE_TIME_LIMIT: '2' } });

  test('is stored with those pages noted as needing attention, and the batch goes on', async ({ page, core }) => {
    // Each hard page takes its tools the whole bound (more on a busy machine) before it is given
    // up, and its store follows: on two loaded cores the batch has taken over a minute.
    test.setTimeout(180_000);
    const dir = await folderWith(core, 'Hostile', { 'a-hard.pdf': hostilePdf(), 'b-notes.txt': 'Seminar notes.\n' });
    await openApp(page, core);
    const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'Hostile Project', dir);
    await expect(rows(review)).toHaveCount(2, { timeout: 30_000 });
    await review.getByTestId('start-import').click();

    const summary = review.getByTestId('import-summary');
    await expect(summary).toContainText('批量任务结束：成功 1 / 2 份，需处理 1 份（内容未能提取），失败 0 份。', { timeout: 120_000 });
    const hard = review.locator('[data-testid="import-row"][data-file="a-hard.pdf"]');
    await expect(hard).toHaveAttribute('data-status', 'needs_attention');
    await expect(hard.getByTestId('import-row-message')).toContainText('此页内容过大');
    await expect(review.locator('[data-testid="import-row"][data-file="b-notes.txt"]')).toHaveAttribute('data-status', 'completed');
    const project = await onlyProject(page, core);
    const docs = await callInPage(page, core, 'list_documents', { caseId: project.id });
    expect((docs.value as unknown[]).length).toBe(2);
  });
});

test.describe('a slow engine', () => {
  test.use({ coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify({ steps: [{ sleep_ms: 60_000 }], continue: true }) } });

  test('a cancel pressed at once stops the batch', async ({ page, core }) => {
    test.setTimeout(90_000);
    const dir = await folderWith(core, 'Slow', { 'a.txt': 'one\n', 'b.txt': 'two\n', 'c.txt': 'three\n' });
    await openApp(page, core);
    const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'Slow Project', dir);
    await expect(rows(review)).toHaveCount(3, { timeout: 30_000 });
    await review.getByTestId('start-import').click();
    await review.getByTestId('cancel-import').click();
    await expect(review.getByTestId('import-summary')).toContainText('批量任务已中止', { timeout: 30_000 });
    await expect(rows(review, 'completed')).toHaveCount(0);
    await expect(rows(review, 'cancelled')).toHaveCount(3);
    const project = await onlyProject(page, core);
    const docs = await callInPage(page, core, 'list_documents', { caseId: project.id });
    expect(docs.value).toEqual([]);
  });
});

test.describe('a long manual before a short file', () => {
  // The manual's reading takes a minute; the short file is read beside it.
  const script = { by_input: { 'a-manual.pdf': { steps: [{ sleep_ms: 60_000 }], continue: true } } };
  test.use({ coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify(script) } });

  const wants = {
    zh: { summary: '批量任务已中止：成功 1 份，失败 0 份，已取消 1 份。', progress: '转录进度：1/2 份已完成 (1 已取消)', cancelledRow: /^《a-manual\.pdf》(已取消解析|解析已中止（已完成页已保留断点缓存）)$/ },
    en: { summary: 'Import stopped: 1 succeeded, 0 failed, 1 cancelled.', progress: 'Progress: 1/2 done (1 cancelled)', cancelledRow: /^Reading “a-manual\.pdf” was (cancelled|stopped \(the finished pages are kept for resuming\))$/ },
    ja: { summary: '取り込みを中止しました：成功 1 件、失敗 0 件、中止 1 件。', progress: '転写進捗：1/2 件完了（1 中止）', cancelledRow: /^『a-manual\.pdf』の解析を(取り消しました|中止しました（完了したページは再開用に保存済みです）)$/ },
  } as const;

  test('a cancel once the short file is read keeps it stored, and its row and the summary count it', async ({ page, core }) => {
    test.setTimeout(180_000);
    for (const lang of ['zh', 'en', 'ja'] as const) {
      const dir = await folderWith(core, `Kept-${lang}`, { 'a-manual.pdf': textPdf(['A long manual']), 'b-short.txt': 'A short file.\n' });
      await page.addInitScript((l) => localStorage.setItem('pm_ui_lang_v1', l), lang);
      await page.goto(core.url);
      await expect(page.getByTestId('new-project-button')).toBeVisible({ timeout: 15_000 });
      const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS[lang], `Kept ${lang}`, dir);
      await expect(rows(review)).toHaveCount(2, { timeout: 30_000 });
      await review.getByTestId('start-import').click();
      const short = review.locator('[data-testid="import-row"][data-file="b-short.txt"]');
      const manual = review.locator('[data-testid="import-row"][data-file="a-manual.pdf"]');
      // Stored as soon as its reading ended, though the manual before it is still being read.
      await expect(short).toHaveAttribute('data-status', 'completed', { timeout: 30_000 });
      await expect(manual).not.toHaveAttribute('data-status', 'completed');
      await review.getByTestId('cancel-import').click();
      await expect(review.getByTestId('import-summary')).toContainText(wants[lang].summary, { timeout: 30_000 });
      await expect(short).toHaveAttribute('data-status', 'completed');
      await expect(manual).toHaveAttribute('data-status', 'cancelled');
      // The cancelled row says in each language what the Chinese says, not only "Cancelled".
      await expect(manual.getByTestId('import-row-message')).toHaveText(wants[lang].cancelledRow);
      await expect(review.getByTestId('import-progress')).toContainText(wants[lang].progress);
      const projects = (await callInPage(page, core, 'list_cases')).value as { id: string; name: string }[];
      const project = projects.find((p) => p.name === `Kept ${lang}`);
      expect(project).toBeTruthy();
      const docs = (await callInPage(page, core, 'list_documents', { caseId: project!.id })).value as { doc_title: string }[];
      expect(docs.map((d) => d.doc_title)).toEqual(['b-short']);
      if (SHOTS) {
        for (const theme of ['light', 'dark'] as const) {
          await page.evaluate((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme);
          await keepShot(page, `import-cancel-kept-${lang}-${theme}`, { animations: 'disabled' });
        }
        await page.evaluate(() => document.documentElement.classList.remove('dark'));
      }
    }
  });
});

test.describe('a file deleted while it waits for its turn', () => {
  const script = { by_input: { 'a-first.txt': { steps: [{ sleep_ms: 3_000 }], continue: true } } };
  test.use({ coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify(script) } });

  test('is reported missing at once with its path, never waited for as a cloud file', async ({ page, core }) => {
    test.setTimeout(90_000);
    const dir = await folderWith(core, 'Gone', { 'a-first.txt': 'First.\n', 'b-gone.txt': 'Deleted while queued.\n' });
    await openApp(page, core);
    const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS.zh, 'Gone Project', dir);
    await expect(rows(review)).toHaveCount(2, { timeout: 30_000 });
    // One at a time, so that the second file waits for its turn.
    expect((await callInPage(page, core, 'update_settings', { payload: { workers: 1 } })).ok).toBe(true);
    await review.getByTestId('start-import').click();
    // Deleted once the batch has begun reading the first file (which takes 3 s): before that, the
    // start itself finds the file missing and refuses it as a selected file that is not there.
    await expect(review.locator('[data-testid="import-row"][data-file="a-first.txt"]')).toHaveAttribute('data-status', /^(starting|transcribing)$/, { timeout: 20_000 });
    await rm(path.join(dir, 'b-gone.txt'));
    const gone = review.locator('[data-testid="import-row"][data-file="b-gone.txt"]');
    await expect(gone).toHaveAttribute('data-status', 'failed', { timeout: 20_000 });
    await expect(gone.getByTestId('import-row-message')).toContainText('文件已不在原位置');
    await expect(gone.getByTestId('import-row-detail')).toHaveText(path.join(dir, 'b-gone.txt'));
    await expect(review.locator('[data-testid="import-row"][data-file="a-first.txt"]')).toHaveAttribute('data-status', 'completed', { timeout: 30_000 });
    await expect(review.getByText('云盘')).toHaveCount(0);
    await keepShot(page, 'import-file-gone-zh-light', { animations: 'disabled' });
  });
});

test.describe('a batch with a failure and a cancel', () => {
  // a.txt fails at once; every other file waits a minute, long enough to be cancelled.
  const script = { by_input: { 'a.txt': { steps: [{ stderr: '解析失败' }], exit: 2 }, '*': { steps: [{ sleep_ms: 60_000 }], continue: true } } };
  test.use({ coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify(script) } });

  const wants = {
    zh: { failed: '(1 失败)', cancelled: '(2 已取消)', note: '1 份失败（共 3 份） · 2 份已取消', retry: '仅重试失败项 (1)', again: '重新导入已取消项 (2)' },
    en: { failed: '(1 failed)', cancelled: '(2 cancelled)', note: '1 of 3 failed · 2 cancelled', retry: 'Retry failed only (1)', again: 'Import cancelled again (2)' },
    ja: { failed: '（1 失敗）', cancelled: '（2 中止）', note: '3 件中 1 件失敗 · 2 件中止', retry: '失敗分のみ再試行（1）', again: '中止分を再取込（2）' },
  } as const;

  test('the summary and the retry count cancelled items apart from failed ones', async ({ page, core }) => {
    test.setTimeout(150_000);
    for (const lang of ['zh', 'en', 'ja'] as const) {
      const dir = await folderWith(core, `Mixed-${lang}`, { 'a.txt': 'one\n', 'b.txt': 'two\n', 'c.txt': 'three\n' });
      await page.addInitScript((l) => localStorage.setItem('pm_ui_lang_v1', l), lang);
      await page.goto(core.url);
      await expect(page.getByTestId('new-project-button')).toBeVisible({ timeout: 15_000 });
      const review = await createProjectOnFolder(page, CREATE_DIALOG_WORDS[lang], `Mixed ${lang}`, dir);
      await expect(rows(review)).toHaveCount(3, { timeout: 30_000 });
      await review.getByTestId('start-import').click();
      await expect(rows(review, 'failed')).toHaveCount(1, { timeout: 30_000 });
      await review.getByTestId('cancel-import').click();
      await expect(rows(review, 'cancelled')).toHaveCount(2, { timeout: 30_000 });
      await expect(review.getByTestId('import-done-close')).toBeVisible({ timeout: 30_000 });
      const want = wants[lang];
      const progress = review.getByTestId('import-progress');
      await expect(progress.getByTestId('import-progress-failed')).toHaveText(want.failed);
      await expect(progress.getByTestId('import-cancelled-count')).toHaveText(want.cancelled);
      await expect(review.getByTestId('import-failed-count')).toHaveText(want.note);
      await expect(review.getByTestId('retry-failed')).toHaveText(want.retry);
      await expect(review.getByTestId('retry-cancelled')).toHaveText(want.again);
      if (lang === 'ja') {
        // Importing the cancelled ones again runs those two, not the failed one.
        await review.getByTestId('retry-cancelled').click();
        await expect(rows(review, 'failed')).toHaveCount(1);
        await expect(rows(review, 'cancelled')).toHaveCount(0);
        await review.getByTestId('cancel-import').click();
        await expect(rows(review, 'cancelled')).toHaveCount(2, { timeout: 30_000 });
      }
    }
  });
});
