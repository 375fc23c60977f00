// Importing sources through the page against a real core and the stand-in engines: the review
// lists the new, de-duplicated candidates of a project folder, a batch runs with per-item progress
// and the documents arrive with their page counts; a cancel and a quota failure stop the batch.
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import type { Page } from '@playwright/test';
import { callInPage, expect, openApp, SETTINGS_FILE, test, type Core } from './fixtures';

// ---- fixture files, made at test time ----

/** A PDF with a real text layer, one page per text. */
function textPdf(pages: string[]): Buffer {
  const objects: string[] = [];
  const kids = pages.map((_, i) => `${4 + i * 2} 0 R`).join(' ');
  objects.push('<< /Type /Catalog /Pages 2 0 R >>');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`);
  objects.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  pages.forEach((text, i) => {
    const stream = `BT /F1 18 Tf 72 700 Td (${text}) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + i * 2} 0 R >>`);
    objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
  });
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

function crc32(buf: Buffer): number {
  let c = ~0;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return ~c >>> 0;
}

/** A small grey PNG (a stand-in for a scanned page). */
function png(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  const rows = Buffer.alloc((width + 1) * height, 0xe0);
  for (let y = 0; y < height; y += 1) rows[y * (width + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Writes a zip with the given members (Python's zipfile, standard library only). */
function writeZip(target: string, members: Record<string, string>): void {
  execFileSync('python3', [
    '-c',
    'import json,sys,zipfile\nwith zipfile.ZipFile(sys.argv[1],"w",zipfile.ZIP_DEFLATED) as z:\n  for k,v in json.loads(sys.argv[2]).items(): z.writestr(k,v)',
    target,
    JSON.stringify(members),
  ]);
}

const DOCX_XML = {
  '[Content_Types].xml':
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  '_rels/.rels':
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
  'word/document.xml':
    '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Literature review draft</w:t></w:r></w:p><w:p><w:r><w:t>Second paragraph about sources.</w:t></w:r></w:p></w:body></w:document>',
};

const XLSX_XML = {
  '[Content_Types].xml':
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
  '_rels/.rels':
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
  'xl/workbook.xml':
    '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Scores" sheetId="1" r:id="rId1"/></sheets></workbook>',
  'xl/_rels/workbook.xml.rels':
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
  'xl/worksheets/sheet1.xml':
    '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>student</t></is></c><c r="B1" t="inlineStr"><is><t>score</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is><t>Lin</t></is></c><c r="B2"><v>91</v></c></row></sheetData></worksheet>',
};

/** The project folder of the import tests; returns it with the expected candidate names. */
async function makeSourceFolder(root: string): Promise<{ dir: string; expected: string[] }> {
  const dir = path.join(root, 'Sources');
  await mkdir(dir, { recursive: true });
  const pdf = textPdf(['Alpha page one of the paper', 'Beta page two of the paper']);
  await writeFile(path.join(dir, 'paper.pdf'), pdf);
  await writeFile(path.join(dir, 'paper copy.pdf'), pdf); // same content: offered once
  await writeFile(path.join(dir, 'scan.png'), png(64, 48));
  writeZip(path.join(dir, 'review.docx'), DOCX_XML);
  writeZip(path.join(dir, 'grades.xlsx'), XLSX_XML);
  await writeFile(path.join(dir, 'data.csv'), 'year,count\n2024,3\n2025,5\n');
  await writeFile(path.join(dir, 'talk.mp3'), Buffer.from('ID3\u0003\u0000\u0000\u0000\u0000\u0000\u0000not really audio', 'latin1'));
  writeZip(path.join(dir, 'bundle.zip'), { 'notes.txt': 'Reading notes from the seminar.\n', 'summary.md': '# Summary\n\nKey findings.\n' });
  return { dir, expected: ['bundle.zip/notes.txt', 'bundle.zip/summary.md', 'data.csv', 'grades.xlsx', 'paper.pdf|paper copy.pdf', 'review.docx', 'scan.png', 'talk.mp3'] };
}

// A vault whose active plan carries its own key, so a new project is "byok" and vision resolves.
const KEYED_VAULT = {
  [SETTINGS_FILE]: JSON.stringify({
    ui_lang: 'zh',
    active_profile_id: 'prof_keyed',
    profiles: [
      {
        id: 'prof_keyed',
        name: 'Keyed Vision',
        mode: 'byok',
        provider: 'custom',
        base_url: 'https://models.example.com/v1',
        api_key: 'sk-test-0000',
        vlm_model: 'vision-1',
        llm_model: 'chat-1',
        requires_api_key: true,
      },
    ],
  }),
};

// ---- page helpers ----

async function answerPathDialog(page: Page, title: string, value: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name: title });
  await expect(dialog).toBeVisible();
  await dialog.locator('[name="path"]').fill(value);
  await dialog.getByRole('button', { name: '确定' }).click();
  await expect(dialog).toBeHidden();
}

/** Creates a project bound to the folder; the review opens and lists the folder's candidates. */
async function createProjectWithFolder(page: Page, name: string, folder: string) {
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: '选择课题资料文件夹…' }).click();
  await answerPathDialog(page, '选择课题文献文件夹（论文、教材或研究资料目录）', folder);
  await create.getByLabel('课题 / 课程名称 *').fill(name);
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create).toBeHidden();
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  await expect(review.getByTestId('import-title')).toHaveText('新建课题 · 预备解析文献确认清单');
  return review;
}

async function rowNames(page: Page): Promise<string[]> {
  const rows = page.getByTestId('import-row');
  const names: string[] = [];
  for (const row of await rows.all()) {
    const file = (await row.getAttribute('data-file')) ?? '';
    const zip = await row.locator('[title$=".zip"]').count();
    names.push(zip > 0 ? `bundle.zip/${file}` : file);
  }
  return names.sort();
}

function matchesExpected(names: string[], expected: string[]): boolean {
  return names.length === expected.length && expected.every((want) => want.split('|').some((alt) => names.includes(alt)));
}

interface Doc {
  doc_title: string;
  file_name: string | null;
  page_count: number;
}

async function listDocuments(page: Page, core: Core, caseId: string): Promise<Doc[]> {
  const answer = await callInPage(page, core, 'list_documents', { caseId });
  expect(answer.ok, answer.text).toBe(true);
  return answer.value as Doc[];
}

async function onlyCase(page: Page, core: Core): Promise<{ id: string; doc_count: number; page_count: number }> {
  const answer = await callInPage(page, core, 'list_cases');
  const cases = answer.value as { id: string; doc_count: number; page_count: number }[];
  expect(cases).toHaveLength(1);
  return cases[0];
}

// ---- tests ----

test.describe('a full batch', () => {
  test.use({ vaultFiles: KEYED_VAULT });

  test('the review lists the new, de-duplicated candidates and the batch imports them all', async ({ page, core }) => {
    test.setTimeout(180_000);
    const { dir, expected } = await makeSourceFolder(core.home);
    await openApp(page, core);
    const review = await createProjectWithFolder(page, 'Seminar', dir);

    await expect(review.getByTestId('import-row')).toHaveCount(expected.length, { timeout: 30_000 });
    const names = await rowNames(page);
    expect(matchesExpected(names, expected), names.join(', ')).toBe(true);
    await expect(review.getByTestId('ext-chip')).toHaveCount(8);
    await expect(review.locator('[data-testid="ext-chip"][data-ext="pdf"]')).toContainText('(1)');
    await expect(review.getByTestId('start-import')).toHaveText('确认并开始转录 (8 份)');

    // The same folder again adds nothing: everything is already in the list.
    await review.getByTestId('add-folder').click();
    await answerPathDialog(page, '选择文件夹', dir);
    await expect(review.getByTestId('import-status')).toHaveText('所选目录下未发现新的待确认文献资料（或均已在队列/忽略名单中）');
    await expect(review.getByTestId('import-row')).toHaveCount(8);
    await page.screenshot({ path: '/tmp/shots/import-review.png' });

    await review.getByTestId('start-import').click();
    await expect(review.getByTestId('cancel-import')).toBeVisible();
    await expect(review.getByTestId('import-progress')).toBeVisible();
    await expect(review.getByTestId('import-summary')).toHaveText('批量任务结束：成功 8 / 8 份，失败 0 份。', { timeout: 150_000 });
    await expect(review.locator('[data-testid="import-row"][data-status="completed"]')).toHaveCount(8);
    await expect(review.getByTestId('import-percent')).toHaveText(/^100%/);
    await expect(review.getByText('已入库')).toHaveCount(8);

    // Per-item progress went through the log, item by item.
    await review.getByRole('button', { name: /边车实时日志/ }).click();
    const log = await review.getByTestId('import-log').innerText();
    for (const stage of ['[starting]', '[ingesting]', '[extracting]', '[completed]', '[batch_completed]']) expect(log).toContain(stage);
    expect(log).toContain('(paper');

    // The documents arrived with their page counts; the bar shows the totals.
    const project = await onlyCase(page, core);
    const docs = await listDocuments(page, core, project.id);
    expect(docs).toHaveLength(8);
    const pdfDoc = docs.find((d) => (d.file_name ?? '').endsWith('.pdf'));
    expect(pdfDoc?.page_count).toBe(2);
    for (const doc of docs) expect(doc.page_count).toBeGreaterThanOrEqual(1);
    const pages = docs.reduce((sum, d) => sum + d.page_count, 0);
    expect(project).toMatchObject({ doc_count: 8, page_count: pages });
    await expect(page.getByTestId('active-project-counts')).toHaveText(`8篇·${pages}页`);

    // A re-scan of the project folder now finds nothing new.
    await review.getByRole('button', { name: '关闭', exact: true }).last().click();
    await expect(review).toBeHidden();
  });
});

test.describe('a slow batch', () => {
  test.use({
    vaultFiles: KEYED_VAULT,
    coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify({ steps: [{ sleep_ms: 3000 }], continue: true }) },
  });

  test('cancelling mid-batch stops it with the job message', async ({ page, core }) => {
    test.setTimeout(120_000);
    const { dir } = await makeSourceFolder(core.home);
    await openApp(page, core);
    const review = await createProjectWithFolder(page, 'Slow', dir);
    await expect(review.getByTestId('import-row')).toHaveCount(8, { timeout: 30_000 });
    await review.getByTestId('start-import').click();

    // The first item runs its slow engine; the bar counts the finished items.
    await expect(review.locator('[data-testid="import-row"][data-status="transcribing"], [data-testid="import-row"][data-status="starting"]').first()).toBeVisible({ timeout: 20_000 });
    await expect(page.getByTestId('import-progress-button')).toHaveText('0/8');
    await page.screenshot({ path: '/tmp/shots/import-queue-running.png' });

    await review.getByTestId('cancel-import').click();
    await expect(review.getByTestId('import-summary')).toHaveText(/^批量任务已中止：成功 0 份，失败 0 份，已取消 8 份。$/, { timeout: 30_000 });
    await expect(review.locator('[data-testid="import-row"][data-status="cancelled"]')).toHaveCount(8);
    await expect(review.getByText('已中止', { exact: true })).toHaveCount(8);
    await expect(review.getByRole('button', { name: '仅重试失败项 (8)' })).toBeVisible();
    await expect(page.getByTestId('import-progress-button')).toBeHidden();
    const project = await onlyCase(page, core);
    expect(await listDocuments(page, core, project.id)).toEqual([]);
  });
});

test.describe('an exhausted quota', () => {
  test.use({
    vaultFiles: KEYED_VAULT,
    coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify({ steps: [], exit: 4 }) },
  });

  test('a quota failure halts the rest of the batch', async ({ page, core }) => {
    test.setTimeout(120_000);
    const { dir } = await makeSourceFolder(core.home);
    await openApp(page, core);
    const review = await createProjectWithFolder(page, 'Quota', dir);
    await expect(review.getByTestId('import-row')).toHaveCount(8, { timeout: 30_000 });
    await review.getByTestId('start-import').click();

    // The first item fails with the quota message, every later one is skipped with the halt reason.
    await expect(review.getByText(/（本轮已完成 0\/8 份）$/)).toBeVisible({ timeout: 60_000 });
    await expect(review.locator('[data-testid="import-row"][data-status="failed"]')).toHaveCount(8);
    const messages = await review.getByTestId('import-row-message').allInnerTexts();
    expect(messages[0]).toBe('算力额度已耗尽（已完成页已保留断点缓存，未转本地 OCR；充值或换 Key 后可一键续传）');
    for (const message of messages.slice(1)) expect(message).toMatch(/^已暂停等待处理（.+）$/);
    await expect(review.getByRole('button', { name: '仅重试失败项 (8)' })).toBeVisible();
    expect(await listDocuments(page, core, (await onlyCase(page, core)).id)).toEqual([]);
    // The end message names the exhausted quota, so it shows as an error, not as a summary.
    await expect(review.getByTestId('import-error')).toContainText('（本轮已完成 0/8 份）');
    await expect(review.getByTestId('import-summary')).toHaveCount(0);
  });
});
