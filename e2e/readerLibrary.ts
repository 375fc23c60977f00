// One project imported from real files made at test time, shared by the tests of a worker: a
// three-page PDF (scans and text), a Chinese Markdown note, a Word file and a workbook.
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { expect, type Page } from '@playwright/test';
import { launchCore, SETTINGS_FILE, type Core } from './fixtures';
import { DOCX_XML, textPdf, writeZip, XLSX_XML } from './sourceFiles';

export const PDF_PAGES = [
  'Attention mechanisms weigh every token of the input sequence.',
  'Scaled dot product attention divides the scores by the key dimension.',
  'Positional encodings give the transformer a sense of word order.',
];

// A Word file as Word writes one: its page size and margins in the section properties.
export const WORD_XML = {
  ...DOCX_XML,
  'word/document.xml':
    '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
    '<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val="32"/></w:rPr><w:t>Literature review draft</w:t></w:r></w:p>' +
    '<w:p><w:r><w:t>Second paragraph about sources: attention, positional encodings and word order.</w:t></w:r></w:p>' +
    '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>' +
    '</w:body></w:document>',
};

export const NOTE_MD = '# 研究笔记\n\n因果推断需要可信的识别策略。\n\n工具变量与断点回归是常见的因果识别方法。\n';

// A vault whose active plan carries its own key, so a new project resolves its vision model.
export const KEYED_VAULT = {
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

export interface Doc {
  doc_id: string;
  doc_title: string;
  file_name: string | null;
  page_count: number;
  page_start: number | null;
}

export interface Library {
  core: Core;
  caseId: string;
  dbPath: string;
  folder: string;
  /** The xdg-open stand-in writes each target it is asked to open here, one per line. */
  openedLog: string;
  docs: { pdf: Doc; md: Doc; docx: Doc; xlsx: Doc };
  stop: () => Promise<void>;
}

/** Calls a command from the test process, as the browser bridge does. */
export async function call<T>(core: Core, name: string, args: unknown = {}): Promise<T> {
  const response = await fetch(`${core.origin}/invoke/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vantrel-Token': core.token },
    body: JSON.stringify(args),
  });
  const body = (await response.json()) as { ok: boolean; value?: T; error?: string };
  if (!body.ok) throw new Error(`${name}: ${body.error}`);
  return body.value as T;
}

/** Runs SQL on the project database (test set-up only: boxes, cached translations). */
export function sql(dbPath: string, statement: string, params: unknown[] = []): void {
  execFileSync('python3', ['-c', 'import json,sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nc.execute(sys.argv[2], json.loads(sys.argv[3]))\nc.commit()', dbPath, statement, JSON.stringify(params)]);
}

export async function makeSources(root: string): Promise<string> {
  const dir = path.join(root, 'Readings');
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, 'attention.pdf'), textPdf(PDF_PAGES));
  await writeFile(path.join(dir, 'notes.md'), NOTE_MD);
  writeZip(path.join(dir, 'review.docx'), WORD_XML);
  writeZip(path.join(dir, 'grades.xlsx'), XLSX_XML);
  return dir;
}

/** A fake xdg-open first on the PATH: it records what the core asks it to open. */
async function fakeOpener(): Promise<{ root: string; bin: string; log: string }> {
  const root = await mkdtemp(path.join(tmpdir(), 'vantrel-e2e-opener-'));
  const bin = path.join(root, 'bin');
  const log = path.join(root, 'opened.log');
  await mkdir(bin, { recursive: true });
  await writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return { root, bin, log };
}

/** Imports every file of a folder into the project the way the import review does; answers the
 * project's documents once `count` of them are stored. */
export async function importFolder(core: Core, caseId: string, folder: string, count: number): Promise<Doc[]> {
  const candidates = await call<{ path: string }[]>(core, 'scan_import_paths', { paths: [folder], caseId });
  expect(candidates).toHaveLength(count);
  await call(core, 'start_batch_import', {
    req: { case_id: caseId, resume: false, items: candidates.map((c, i) => ({ item_id: `item_${i}`, pdf_path: c.path, replace: false })) },
  });
  let docs: Doc[] = [];
  await expect
    .poll(
      async () => {
        docs = await call<Doc[]>(core, 'list_documents', { caseId });
        return docs.length;
      },
      { timeout: 120_000, intervals: [500] },
    )
    .toBe(count);
  return docs;
}

/** Makes a project at `securityLevel` on no folder and answers its id. */
export async function createCase(core: Core, name: string, securityLevel = 'local_only'): Promise<string> {
  const created = await call<{ id: string }>(core, 'create_case', {
    name,
    caseNumber: null,
    securityLevel,
    practiceArea: 'general',
    clientSide: 'na',
    filingProfile: null,
    sourceDir: null,
    groupName: null,
    trialStage: null,
  });
  return created.id;
}

/** A project kept on this computer whose files `fill` writes into `folder` (of the core's home),
 *  all `count` of them imported; answers its id and documents. */
export async function importedProject(core: Core, name: string, folder: string, fill: (dir: string) => Promise<void>, count = 1): Promise<{ caseId: string; docs: Doc[] }> {
  const dir = path.join(core.home, folder);
  await mkdir(dir, { recursive: true });
  await fill(dir);
  const caseId = await createCase(core, name);
  return { caseId, docs: await importFolder(core, caseId, dir, count) };
}

export async function openLibrary(): Promise<Library> {
  const opener = await fakeOpener();
  const launched = await launchCore(KEYED_VAULT, {
    PATH: `${opener.bin}:${process.env.PATH ?? ''}`,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus',
    // A desktop session behind the core: the browser may show a file's folder (through the fake
    // opener), as on the user's own machine.
    DISPLAY: ':79',
  });
  const { core } = launched;
  const folder = await makeSources(core.home);
  const caseId = await createCase(core, 'Reading Group', 'byok');
  const docs = await importFolder(core, caseId, folder, 4);
  const byExt = (ext: string) => docs.find((d) => (d.file_name ?? '').endsWith(ext)) as Doc;
  const settings = await call<{ db_path: string }>(core, 'get_settings');
  return {
    core,
    caseId,
    dbPath: settings.db_path,
    folder,
    openedLog: opener.log,
    docs: { pdf: byExt('.pdf'), md: byExt('.md'), docx: byExt('.docx'), xlsx: byExt('.xlsx') },
    stop: async () => {
      await launched.stop();
      await rm(opener.root, { recursive: true, force: true });
    },
  };
}

/** Opens the interface in the language and theme asked for, and waits for the sidebar's list. */
export async function openReaderApp(page: Page, core: Core, lang: 'zh' | 'en' | 'ja' = 'zh', theme: 'light' | 'dark' = 'light'): Promise<void> {
  await page.addInitScript(
    ([l, t]) => {
      localStorage.setItem('pm_ui_lang_v1', l);
      localStorage.setItem('pm_theme_mode_v1', t);
    },
    [lang, theme],
  );
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(core.url);
  await expect(page.getByTestId('literature-sidebar')).toBeVisible();
  await expect(page.getByTestId('doc-row').first()).toBeVisible({ timeout: 15_000 });
  // The reader and its renderers load on first use; on a loaded machine that takes a while.
  await expect(page.getByTestId('reader-title')).toBeVisible({ timeout: 30_000 });
}
