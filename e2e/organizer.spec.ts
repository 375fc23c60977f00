// The organizer against a real core, the stand-in sidecar and real imported files: the filing list
// (move, mark latest, retitle, generate folders), dossier proposals (split, cut, merge up, manual
// merge, apply) and semantic plans by the local rules and by a model on a loopback server.
import { createServer, type Server } from 'node:http';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, keepShot, launchCore, SETTINGS_FILE, test, type Core } from './fixtures';
import { openOrganizer } from './organizerLibrary';
import { call, KEYED_VAULT, makeSources, sql, type Doc } from './readerLibrary';

interface Project {
  core: Core;
  caseId: string;
  openedLog: string;
  stop: () => Promise<void>;
}

async function fakeOpener(): Promise<{ root: string; bin: string; log: string }> {
  const root = await mkdtemp(path.join(tmpdir(), 'vantrel-e2e-opener-'));
  const bin = path.join(root, 'bin');
  const log = path.join(root, 'opened.log');
  await mkdir(bin, { recursive: true });
  await writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return { root, bin, log };
}

/** A project imported from the given folder (made by `make` inside the core's home). */
async function openProject(vault: Record<string, string>, make: (home: string) => Promise<string>, expected: number): Promise<Project> {
  const opener = await fakeOpener();
  const launched = await launchCore(vault, { PATH: `${opener.bin}:${process.env.PATH ?? ''}`, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
  const { core } = launched;
  const folder = await make(core.home);
  const { id: caseId } = await call<{ id: string }>(core, 'create_case', {
    name: 'Reading Group',
    caseNumber: null,
    securityLevel: 'byok',
    practiceArea: 'general',
    clientSide: 'na',
    filingProfile: null,
    sourceDir: null,
    groupName: null,
    trialStage: null,
  });
  const candidates = await call<{ path: string }[]>(core, 'scan_import_paths', { paths: [folder], caseId });
  await call(core, 'start_batch_import', { req: { case_id: caseId, resume: false, items: candidates.map((c, i) => ({ item_id: `item_${i}`, pdf_path: c.path, replace: false })) } });
  await expect.poll(async () => (await call<Doc[]>(core, 'list_documents', { caseId })).length, { timeout: 120_000, intervals: [500] }).toBe(expected);
  return {
    core,
    caseId,
    openedLog: opener.log,
    stop: async () => {
      await launched.stop();
      await rm(opener.root, { recursive: true, force: true });
    },
  };
}

async function chooseFolder(page: Page, title: string, folder: string): Promise<void> {
  const chooser = page.getByRole('dialog', { name: title });
  await chooser.locator('[name="path"]').fill(folder);
  await chooser.getByRole('button', { name: '确定' }).click();
}

/** Every file below `root`, relative, with "/" separators. */
async function filesBelow(root: string): Promise<string[]> {
  const out: string[] = [];
  for (const entry of await readdir(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) out.push(path.relative(root, path.join(entry.parentPath, entry.name)));
  }
  return out.sort();
}

test.describe.serial('organizer with the local rules', () => {
  let project: Project;
  test.beforeAll(async () => {
    test.setTimeout(180_000);
    project = await openProject(KEYED_VAULT, makeSources, 4);
    // A local-only project: the keyed plan is out of its reach, so no model is ready and every
    // proposal runs on the local rules.
    const { db_path: dbPath } = await call<{ db_path: string }>(project.core, 'get_settings');
    sql(dbPath, "UPDATE cases SET security_level = 'local_only' WHERE id = ?", [project.caseId]);
    const docs = await call<Doc[]>(project.core, 'list_documents', { caseId: project.caseId });
    // Two versions of one paper, as a scholar names drafts.
    const md = docs.find((d) => (d.file_name ?? '').endsWith('.md')) as Doc;
    const xlsx = docs.find((d) => (d.file_name ?? '').endsWith('.xlsx')) as Doc;
    await call(project.core, 'update_document', { docId: md.doc_id, docTitle: 'Causal Notes v1', docType: 'notes' });
    await call(project.core, 'update_document', { docId: xlsx.doc_id, docTitle: 'Causal Notes v2', docType: 'notes' });
  });
  test.afterAll(async () => project?.stop());

  test('filing list: move, mark latest, retitle ../../x, generate folders inside the target', async ({ page }) => {
    const { core, caseId } = project;
    await openOrganizer(page, core);
    await expect(page.getByTestId('filing-row')).toHaveCount(4);
    await expect(page.getByTestId('organizer-counts')).toContainText('4 篇文献');
    await expect(page.getByTestId('preview-title')).not.toHaveText('选择左侧文献预览原件');

    // Mark the older version as the latest: it is highlighted and the other goes to the old folder.
    const versions = page.getByTestId('version-group');
    await expect(versions).toHaveCount(1);
    await versions.getByRole('button', { name: 'Causal Notes v1' }).click();
    await expect(versions.getByTestId('version-doc').filter({ hasText: 'Causal Notes v1（最新）' })).toHaveAttribute('aria-pressed', 'true');
    const v2Row = page.getByTestId('filing-row').filter({ hasText: 'Causal Notes v2' });
    await expect(page.locator('[data-testid="filing-folder"][data-key="05_other"]').getByTestId('filing-row').filter({ hasText: 'Causal Notes v2' })).toHaveCount(1);

    // Move a document to another folder: it is listed there and its selector is highlighted.
    const docs = await call<Doc[]>(core, 'list_documents', { caseId });
    const pdf = docs.find((d) => (d.file_name ?? '').endsWith('.pdf')) as Doc;
    const docx = docs.find((d) => (d.file_name ?? '').endsWith('.docx')) as Doc;
    const pdfRow = page.locator(`[data-testid="filing-row"][data-doc-id="${pdf.doc_id}"]`);
    const folders = await pdfRow.getByTestId('folder-select').locator('option').evaluateAll((opts) => opts.map((o) => (o as HTMLOptionElement).value));
    const moveTo = folders.find((k) => k.startsWith('03')) ?? folders[1];
    await pdfRow.getByTestId('folder-select').selectOption(moveTo);
    await expect(page.locator(`[data-testid="filing-folder"][data-key="${moveTo}"]`).locator(`[data-doc-id="${pdf.doc_id}"]`)).toHaveCount(1);
    await expect(pdfRow.getByTestId('folder-select')).toHaveClass(/border-amber-500/);
    await expect(v2Row).toHaveCount(1);

    // Retitle: Escape keeps the old title, a saved title is stored.
    const docxRow = page.locator(`[data-testid="filing-row"][data-doc-id="${docx.doc_id}"]`);
    await docxRow.getByTestId('title-edit').click();
    await docxRow.getByTestId('title-input').fill('ignored');
    await docxRow.getByTestId('title-input').press('Escape');
    await expect(docxRow.getByTestId('title-input')).toHaveCount(0);
    await docxRow.getByTestId('title-edit').click();
    await docxRow.getByTestId('title-input').fill('../../x');
    await docxRow.getByTestId('title-input').press('Enter');
    await expect(docxRow.getByTestId('filing-title')).toHaveText('../../x');
    expect((await call<Doc[]>(core, 'list_documents', { caseId })).find((d) => d.doc_id === docx.doc_id)?.doc_title).toBe('../../x');

    // Generate the folders into a chosen place: a subfolder named for the project.
    const out = path.join(core.home, 'out');
    await mkdir(out, { recursive: true });
    const generate = page.getByTestId('generate-folders');
    await expect(generate).toHaveText('生成标准夹');
    await generate.click();
    await chooseFolder(page, '选择生成学术文献标准归档目录 (01–05) 的保存位置', `${out}/`);
    const target = path.join(out, 'Reading Group_vANTREL');
    await expect(page.getByTestId('export-success')).toContainText('学术归档目录创建成功');
    await expect(page.getByTestId('export-target')).toHaveText(target);
    await page.getByTestId('export-reveal').click();
    // Revealing opens the folder that holds the target in the file manager.
    await expect.poll(async () => (await readFile(project.openedLog, 'utf8').catch(() => '')).split('\n')).toContain(out);

    // Everything stays inside the target: the moved document sits in its folder, the ../../x
    // title became one file name inside it, nothing was written beside or above.
    expect(await readdir(out)).toEqual(['Reading Group_vANTREL']);
    const written = await filesBelow(target);
    expect(written.some((f) => f.split('/')[0].startsWith(moveTo.slice(0, 2)) && /attention/i.test(f))).toBe(true);
    expect(written.every((f) => !f.split('/').includes('..'))).toBe(true);
    expect(written.some((f) => /\/[^/]*x[^/]*\.docx$/.test(f))).toBe(true);
    for (const above of [core.home, path.dirname(core.home)]) expect(await readdir(above)).not.toContain('x.docx');
  });

  test('dossier: smart split, cut, merge up, apply; manual merge of two documents', async ({ page }) => {
    const { core, caseId } = project;
    await openOrganizer(page, core);
    await page.getByTestId('smart-split').click();
    const panel = page.getByTestId('dossier-panel');
    await expect(panel.getByTestId('dossier-heading')).toContainText('全课题智能章节拆包与合并预览');
    const proposals = panel.getByTestId('proposal');
    const before = await proposals.count();
    const threePages = proposals.filter({ has: page.getByTestId('proposal-pages').getByText('3p', { exact: true }) });
    await expect(threePages).toHaveCount(1);
    await threePages.getByTestId('proposal-toggle').click();
    await expect(threePages.getByTestId('proposal-page')).toHaveCount(3);
    await expect(threePages.getByTestId('proposal-cut')).toHaveCount(2);

    // Clicking a page shows it in the preview.
    await threePages.getByTestId('proposal-page').nth(1).click();
    await expect(page.getByTestId('preview-chip')).toHaveText('P2');

    await threePages.getByTestId('proposal-cut').first().click();
    await expect(proposals).toHaveCount(before + 1);
    const index = await proposals.evaluateAll((rows) => rows.findIndex((r) => r.querySelector('[data-testid="proposal-pages"]')?.textContent === '2p'));
    expect(index).toBeGreaterThan(0);
    await expect(proposals.nth(0).getByTestId('proposal-merge-up')).toHaveCount(0);
    await proposals.nth(index).getByTestId('proposal-merge-up').click();
    await expect(proposals).toHaveCount(before);
    await expect(proposals.filter({ has: page.getByTestId('proposal-pages').getByText('3p', { exact: true }) })).toHaveCount(1);

    // Cut again and apply: the volume becomes two documents.
    const volume = proposals.filter({ has: page.getByTestId('proposal-pages').getByText('3p', { exact: true }) });
    await volume.getByTestId('proposal-cut').last().click();
    await expect(proposals).toHaveCount(before + 1);
    await panel.getByTestId('dossier-apply').click();
    // Every page was in a proposal: the project now holds one document per proposal.
    const after = before + 1;
    await expect(page.getByTestId('dossier-result')).toContainText(`已整理为 ${after} 篇独立文献/章节`);
    await expect(panel).toHaveCount(0);
    await expect.poll(async () => (await call<Doc[]>(core, 'list_documents', { caseId })).length).toBe(after);
    await expect(page.getByTestId('filing-row')).toHaveCount(after);
    const stored = (await call<Doc[]>(core, 'list_documents', { caseId })).map((d) => d.doc_id).sort();
    await expect.poll(async () => (await page.getByTestId('filing-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-doc-id')))).sort()).toEqual(stored);

    // Manual merge: tick two documents (the second row first), merge, apply.
    await page.getByTestId('organizer-options').click();
    await page.getByTestId('option-manual-merge').click();
    const ticks = page.getByTestId('merge-tick');
    await expect(ticks).toHaveCount(after);
    await expect(page.getByTestId('merge-run')).toBeDisabled();
    const rows = page.getByTestId('filing-row');
    await rows.nth(1).getByTestId('merge-tick').check();
    await rows.nth(0).getByTestId('merge-tick').check();
    await expect(page.getByTestId('merge-run')).toHaveText('合并 (2)');
    await page.getByTestId('merge-run').click();
    await expect(panel.getByTestId('dossier-heading')).toHaveText('散页合并预览（2 合 1）');
    await expect(panel.getByTestId('proposal')).toHaveCount(1);
    await expect(panel.getByTestId('proposal-title')).not.toHaveValue('');
    await expect(page.getByTestId('merge-tick')).toHaveCount(0);
    await panel.getByTestId('dossier-apply').click();
    await expect(page.getByTestId('dossier-result')).toBeVisible();
    await expect.poll(async () => (await call<Doc[]>(core, 'list_documents', { caseId })).length).toBe(after - 1);
    await expect(page.getByTestId('filing-row')).toHaveCount(after - 1);
  });

  test('semantic plan by the local rules: proposed, applied, exported', async ({ page }) => {
    const { core } = project;
    await openOrganizer(page, core);
    await page.getByTestId('semantic-toggle').click();
    const panel = page.getByTestId('semantic-panel');
    await expect(panel.getByTestId('semantic-engine')).toHaveText('本地零Token语义引擎', { timeout: 30_000 });
    const items = panel.getByTestId('semantic-item');
    await expect(items).toHaveCount(await page.getByTestId('filing-row').count());
    // Editing a title ticks its rename box.
    const first = items.first();
    await first.getByTestId('semantic-rename').uncheck();
    await first.getByTestId('semantic-title').fill('2020_Doe_Attention');
    await expect(first.getByTestId('semantic-rename')).toBeChecked();

    const out = path.join(core.home, 'sem');
    await mkdir(out, { recursive: true });
    await panel.getByTestId('semantic-export').click();
    await chooseFolder(page, '选择导出语义整理文件夹的保存位置', out);
    await expect(page.getByTestId('export-target')).toHaveText(path.join(out, 'Reading Group_语义整理'));
    expect(await readdir(out)).toEqual(['Reading Group_语义整理']);
    expect((await filesBelow(path.join(out, 'Reading Group_语义整理'))).some((f) => f.includes('2020_Doe_Attention'))).toBe(true);

    await panel.getByTestId('semantic-apply').click();
    await expect(page.getByTestId('semantic-result')).toContainText('篇文献的书目与语义画像写入');
    await expect(page.getByTestId('filing-title').filter({ hasText: '2020_Doe_Attention' })).toHaveCount(1);
  });
  // Every language and theme when screenshots are asked for (VANTREL_SHOTS), else the project's own.
  const looks = process.env.VANTREL_SHOTS ? (['zh', 'en', 'ja'] as const).flatMap((l) => (['light', 'dark'] as const).map((t) => [l, t] as const)) : ([['zh', 'light']] as const);
  for (const [lang, theme] of looks) {
    test(`a chosen rename to a name of markup is refused, and the result says so (${lang}, ${theme})`, async ({ page }) => {
      const { core, caseId } = project;
      const before = (await call<Doc[]>(core, 'list_documents', { caseId })).map((d) => d.doc_title).sort();
      await openOrganizer(page, core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByTestId('semantic-toggle').click();
      const panel = page.getByTestId('semantic-panel');
      const first = panel.getByTestId('semantic-item').first();
      await expect(first).toBeVisible({ timeout: 30_000 });
      await first.getByTestId('semantic-title').fill('2021_Jiro}}_Attention');
      await expect(first.getByTestId('semantic-rename')).toBeChecked();
      await panel.getByTestId('semantic-apply').click();
      const refused = { zh: '1 篇未改名：建议的名称含有排版标记', en: '1 not renamed: the proposed name holds markup', ja: '1 件はリネームしていません' }[lang];
      await expect(page.getByTestId('semantic-refused')).toContainText(refused, { timeout: 30_000 });
      await keepShot(page, `semantic-refused-${lang}-${theme}`);
      expect((await call<Doc[]>(core, 'list_documents', { caseId })).map((d) => d.doc_title).sort()).toEqual(before);
    });
  }
  test('Scan New offers a file put into the generated tree and re-files it after import', async ({ page }) => {
    const { core, caseId } = project;
    // The first test generated the folders and bound them as the project's filing folder.
    const filing = path.join(core.home, 'out', 'Reading Group_vANTREL');
    await expect.poll(async () => (await call<{ id: string; filing_dir?: string }[]>(core, 'list_cases')).find((c) => c.id === caseId)?.filing_dir).toBe(filing);
    await writeFile(path.join(filing, '00_待归类', 'seminar notes.md'), '# Seminar notes\n\nDiscussion of identification.\n');
    await openOrganizer(page, core);
    await expect(page.getByTestId('generate-folders')).toHaveText('同步标准夹');
    const rowsBefore = await page.getByTestId('filing-row').count();

    // A project with a filing folder scans it without asking for a folder.
    await page.getByTestId('scan-new-button').click();
    const review = page.getByTestId('import-review-dialog');
    await expect(review.getByTestId('import-row')).toHaveCount(1);
    await expect(review.getByTestId('import-row')).toHaveAttribute('data-file', 'seminar notes.md');
    await review.getByTestId('start-import').click();

    // Imported, then moved out of the unsorted area into its folder; the list shows it.
    await expect(page.getByTestId('filing-row')).toHaveCount(rowsBefore + 1, { timeout: 60_000 });
    await expect.poll(async () => (await readdir(path.join(filing, '00_待归类'))).includes('seminar notes.md'), { timeout: 30_000 }).toBe(false);
    expect((await filesBelow(filing)).some((f) => !f.startsWith('00_') && f.endsWith('.md') && /seminar/i.test(f))).toBe(true);
  });
});

/** An OpenAI-compatible endpoint on 127.0.0.1: its model list, folder plans get a fixed answer, anything else a 500. */
async function loopbackModel(answer: (docIds: string[]) => unknown): Promise<{ server: Server; baseUrl: string; requests: string[] }> {
  const requests: string[] = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      // The home panel asks a local plan's server for its models to tell whether it answers.
      if (req.method === 'GET') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ data: [{ id: 'loop-model' }] }));
        return;
      }
      requests.push(body);
      const parsed = JSON.parse(body) as { messages: { content: string }[] };
      const text = parsed.messages.map((m) => m.content).join('\n');
      if (!text.includes('standard_folders')) {
        res.writeHead(500).end('no');
        return;
      }
      const docIds = [...text.matchAll(/"doc_id": ?"([^"]+)"/g)].map((m) => m[1]);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: JSON.stringify(answer(docIds)) } }] }));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  return { server, baseUrl: `http://127.0.0.1:${port}/v1`, requests };
}

test.describe.serial('organizer with a model on a loopback server', () => {
  let project: Project;
  let model: Awaited<ReturnType<typeof loopbackModel>>;
  test.beforeAll(async () => {
    test.setTimeout(180_000);
    model = await loopbackModel((ids) => ({
      custom_folders: [{ key: 't1', display: 'Causal Methods' }],
      items: ids.map((id, i) => ({ doc_id: id, canonical_title: i === 0 ? '../../x' : `2021_Roe_Topic${i}`, target_folder_key: 't1', semantic_summary: 'About identification.' })),
      plan_summary: 'One custom folder.',
    }));
    const vault = {
      [SETTINGS_FILE]: JSON.stringify({
        ui_lang: 'zh',
        active_profile_id: 'prof_loop',
        profiles: [{ id: 'prof_loop', name: 'Loopback', mode: 'byok', provider: 'custom', base_url: model.baseUrl, api_key: 'sk-loop-secret-1', vlm_model: 'loop-vl', llm_model: 'loop-1', requires_api_key: true }],
      }),
    };
    project = await openProject(
      vault,
      async (home) => {
        const dir = path.join(home, 'Notes');
        await mkdir(dir, { recursive: true });
        await writeFile(path.join(dir, 'iv.md'), '# Instrumental variables\n\nIdentification with instruments.\n');
        await writeFile(path.join(dir, 'rd.md'), '# Regression discontinuity\n\nIdentification at a cutoff.\n');
        return dir;
      },
      2,
    );
  });
  test.afterAll(async () => {
    await project?.stop();
    model?.server.close();
  });

  test('a model plan is proposed, applied and exported; a ../../x title stays inside the target', async ({ page }) => {
    const { core } = project;
    await openOrganizer(page, core);
    await page.getByTestId('semantic-toggle').click();
    const panel = page.getByTestId('semantic-panel');
    await expect(panel.getByTestId('semantic-engine')).toHaveText('AI 深度语义理解', { timeout: 30_000 });
    await expect(panel.getByTestId('semantic-custom')).toHaveText('自定义专题目录 (1)');
    await expect(panel.getByTestId('semantic-title').first()).toHaveValue('../../x');
    expect(model.requests.some((r) => r.includes('sk-loop-secret-1'))).toBe(false);

    const out = path.join(core.home, 'model-out');
    await mkdir(out, { recursive: true });
    await panel.getByTestId('semantic-export').click();
    await chooseFolder(page, '选择导出语义整理文件夹的保存位置', out);
    const target = path.join(out, 'Reading Group_语义整理');
    await expect(page.getByTestId('export-target')).toHaveText(target);
    expect(await readdir(out)).toEqual(['Reading Group_语义整理']);
    const written = await filesBelow(target);
    expect(written.some((f) => f.startsWith('Causal Methods/'))).toBe(true);
    expect(written.every((f) => !f.split('/').includes('..'))).toBe(true);
    for (const above of [core.home, path.dirname(core.home), out]) expect((await readdir(above)).filter((n) => n.startsWith('x'))).toEqual([]);

    // Applied: the custom-folder plan stays on show and the titles are stored.
    await panel.getByTestId('semantic-apply').click();
    await expect(page.getByTestId('semantic-result')).toContainText('已完成 2 篇文献的书目与语义画像写入');
    await expect(panel).toBeVisible();
    await expect(page.getByTestId('filing-title').filter({ hasText: '2021_Roe_Topic1' })).toHaveCount(1);
  });
});

test.describe.serial('organizer with a model that does not answer', () => {
  let project: Project;
  test.beforeAll(async () => {
    test.setTimeout(180_000);
    // A port nothing listens on: like the local model server of a fresh install that was never started.
    const probe = createServer();
    await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
    const port = (probe.address() as { port: number }).port;
    await new Promise<void>((resolve) => probe.close(() => resolve()));
    const vault = {
      [SETTINGS_FILE]: JSON.stringify({
        ui_lang: 'zh',
        active_profile_id: 'prof_down',
        profiles: [{ id: 'prof_down', name: 'Down', mode: 'byok', provider: 'custom', base_url: `http://127.0.0.1:${port}/v1`, api_key: 'sk-down-1', vlm_model: 'down-vl', llm_model: 'down-1', requires_api_key: true }],
      }),
    };
    project = await openProject(
      vault,
      async (home) => {
        const dir = path.join(home, 'Notes');
        await mkdir(dir, { recursive: true });
        await writeFile(path.join(dir, 'iv.md'), '# Instrumental variables\n\nIdentification with instruments.\n');
        return dir;
      },
      1,
    );
  });
  test.afterAll(async () => project?.stop());

  test('the semantic panel falls back to the local rules and says no model answered', async ({ page }) => {
    await openOrganizer(page, project.core);
    await page.getByTestId('semantic-toggle').click();
    const panel = page.getByTestId('semantic-panel');
    await expect(panel.getByTestId('semantic-engine')).toHaveText('本地零Token语义引擎', { timeout: 30_000 });
    await expect(panel.getByTestId('semantic-fallback')).toContainText('没有模型应答（无法连接模型服务');
    await expect(panel.getByTestId('semantic-fallback')).toContainText('这份方案由本地规则引擎生成');
    await expect(page.getByTestId('organizer-error')).toHaveCount(0);
    await expect(panel.getByTestId('semantic-item')).toHaveCount(1);
  });
});
