// A study project imported from real files made at test time — a two-page PDF without printed page
// numbers and a Markdown note — with a loopback OpenAI-compatible model server as the project's
// model. Shared by the tests of a worker.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { expect, type Page } from '@playwright/test';
import { launchCore, SETTINGS_FILE, type Core } from './fixtures';
import { call, importFolder, type Doc } from './readerLibrary';

// Two pages, each opened by a numbered chapter heading; no printed page numbers.
export const STUDY_PDF_PAGES = [
  ['Chapter 1 Attention', 'Attention is defined as a weighted sum of value vectors.', 'Experiment data confirm that attention improves translation quality.'],
  ['Chapter 2 Softmax', 'The softmax function is defined as s = e^x / S over all scores.', 'However, critics challenge whether attention weights explain model decisions.'],
];

/** A PDF with a real text layer, one page per list of lines. */
export function linesPdf(pages: string[][]): Buffer {
  const objects: string[] = [];
  const kids = pages.map((_, i) => `${4 + i * 2} 0 R`).join(' ');
  objects.push('<< /Type /Catalog /Pages 2 0 R >>');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`);
  objects.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  pages.forEach((lines, i) => {
    const stream = `BT /F1 14 Tf 72 700 Td ${lines.map((line) => `(${line}) Tj 0 -28 Td`).join(' ')} ET`;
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

export const STUDY_NOTE = '# 学习笔记\n\n注意力机制是指按相关程度加权求和的方法。\n\n实验数据证实注意力能提升翻译质量。\n';

/** What the loopback model answers: one JSON object holding the fields of both Feynman verbs. */
export const MODEL_ANSWER = {
  intuition_analogy: 'LOOPBACK ANALOGY: attention is a spotlight over the sentence.',
  derivation_steps: ['Score every key against the query.', 'Normalise the scores with softmax.'],
  misconceptions: ['Attention weights are not explanations.'],
  socratic_check: 'What happens without the softmax?',
  mastery_score: 72,
  mastered_points: ['Weighted sum of values'],
  logical_leaps: ['Skipped the **softmax** normalisation.'],
  concept_drifts: ['Confused keys with values.'],
  socratic_questions: ['Why divide by the key dimension?'],
};

export interface StudyLibrary {
  core: Core;
  caseId: string;
  pdf: Doc;
  md: Doc;
  /** Requests the loopback model received. */
  modelRequests: unknown[];
  stop: () => Promise<void>;
}

async function startModelServer(requests: unknown[]): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ path: req.url, body: body ? JSON.parse(body) : null });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({
          id: 'cmpl-1',
          object: 'chat.completion',
          model: 'chat-1',
          choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(MODEL_ANSWER) }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 },
        }),
      );
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1` };
}

export async function openStudyLibrary(): Promise<StudyLibrary> {
  const modelRequests: unknown[] = [];
  const model = await startModelServer(modelRequests);
  const vault = {
    [SETTINGS_FILE]: JSON.stringify({
      ui_lang: 'zh',
      active_profile_id: 'prof_loop',
      profiles: [
        { id: 'prof_loop', name: 'Loopback', mode: 'byok', provider: 'custom', base_url: model.url, api_key: 'sk-loop-0000', vlm_model: 'chat-1', llm_model: 'chat-1', requires_api_key: true },
      ],
    }),
  };
  const launched = await launchCore(vault, { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
  const { core } = launched;
  const dir = path.join(core.home, 'Study');
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, 'attention.pdf'), linesPdf(STUDY_PDF_PAGES));
  await writeFile(path.join(dir, 'notes.md'), STUDY_NOTE);
  const created = await call<{ id: string }>(core, 'create_case', {
    name: 'Thesis',
    caseNumber: null,
    securityLevel: 'byok',
    practiceArea: 'general',
    clientSide: 'na',
    filingProfile: null,
    sourceDir: null,
    groupName: null,
    trialStage: null,
  });
  const caseId = created.id;
  const docs = await importFolder(core, caseId, dir, 2);
  const byExt = (ext: string) => docs.find((d) => (d.file_name ?? '').endsWith(ext)) as Doc;
  return {
    core,
    caseId,
    pdf: byExt('.pdf'),
    md: byExt('.md'),
    modelRequests,
    stop: async () => {
      await launched.stop();
      await new Promise<void>((resolve) => model.server.close(() => resolve()));
    },
  };
}

/** Opens the interface in a language and theme and waits for the project's documents. */
export async function openStudyApp(page: Page, core: Core, lang: 'zh' | 'en' | 'ja' = 'zh', theme: 'light' | 'dark' = 'light'): Promise<void> {
  await page.addInitScript(
    ([l, t]) => {
      localStorage.setItem('pm_ui_lang_v1', l);
      localStorage.setItem('pm_theme_mode_v1', t);
    },
    [lang, theme],
  );
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(core.url);
  await expect(page.getByTestId('doc-row').first()).toBeVisible({ timeout: 30_000 });
}

/** Answers the in-page save dialog with a path. */
export async function answerSave(page: Page, target: string, expectedDefault?: string): Promise<void> {
  const dialog = page.getByTestId('browser-dialog');
  await expect(dialog).toBeVisible();
  const field = dialog.locator('[name="path"]');
  // The suggested name comes in a full path (the documents folder, else the home folder).
  if (expectedDefault !== undefined) await expect(field).toHaveValue(new RegExp(`^/.+/${expectedDefault.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`));
  await field.fill(target);
  await dialog.locator('button[type="submit"]').click();
  await expect(dialog).toBeHidden();
}

export async function tempDir(prefix: string): Promise<{ dir: string; remove: () => Promise<void> }> {
  const dir = await mkdtemp(path.join(tmpdir(), prefix));
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

