// The research assistant's test set-up: the loopback model server as a child process, and a core
// whose only model plan points at it, with one imported note to ask about.
import { spawn, type ChildProcess } from 'node:child_process';
import { readdir, readFile, readlink, mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { expect, type Page } from '@playwright/test';
import { launchCore, SETTINGS_FILE, type Core } from './fixtures';
import { call, type Doc } from './readerLibrary';

const SERVER = path.resolve(import.meta.dirname, '../tests/support/model_server.py');

export interface ModelServer {
  port: number;
  base: string;
  count: () => Promise<number>;
  reset: () => Promise<void>;
  cue: (cue: Record<string, unknown>) => Promise<void>;
  stop: () => Promise<void>;
}

export async function startModelServer(): Promise<ModelServer> {
  const child: ChildProcess = spawn('python3', [SERVER, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<number>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('model server did not start')), 15_000);
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer);
      resolve((JSON.parse(line) as { port: number }).port);
    });
    child.once('exit', (code) => reject(new Error(`model server exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const post = async (what: string, body: unknown = {}) => {
    const r = await fetch(`${base}/_control/${what}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    if (!r.ok) throw new Error(`${what}: ${r.status}`);
  };
  return {
    port,
    base,
    count: async () => ((await (await fetch(`${base}/_control/count`)).json()) as { count: number }).count,
    reset: () => post('reset'),
    cue: (cue) => post('cue', cue),
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

export function loopbackSettings(server: ModelServer): string {
  return JSON.stringify({
    ui_lang: 'zh',
    active_profile_id: 'prof_loop',
    profiles: [{ id: 'prof_loop', name: 'Loopback Model', mode: 'local', provider: 'custom', base_url: `${server.base}/v1`, api_key: '', vlm_model: '', llm_model: 'chat-1', requires_api_key: false }],
  });
}

export function publicOnlySettings(): string {
  return JSON.stringify({
    ui_lang: 'zh',
    active_profile_id: 'prof_public',
    profiles: [{ id: 'prof_public', name: 'Public Cloud', mode: 'byok', provider: 'custom', base_url: 'https://models.example.com/v1', api_key: 'sk-test-0000', vlm_model: 'vision-1', llm_model: 'chat-1', requires_api_key: true }],
  });
}

export const NOTE = '# Attention notes\n\nAttention mechanisms weigh every token of the input sequence.\n\nScaled dot product attention divides the scores by the key dimension.\n';

export interface AssistantProject {
  core: Core;
  caseId: string;
  doc: Doc;
  dbPath: string;
  stop: () => Promise<void>;
}

/** A core with the given settings and one project holding one imported Markdown note. */
export async function openProject(settings: string, securityLevel: string): Promise<AssistantProject> {
  const launched = await launchCore({ [SETTINGS_FILE]: settings });
  const { core } = launched;
  const folder = path.join(core.home, 'Notes');
  await mkdir(folder, { recursive: true });
  await writeFile(path.join(folder, 'attention.md'), NOTE);
  const created = await call<{ id: string }>(core, 'create_case', {
    name: 'Reading Group',
    caseNumber: null,
    securityLevel,
    practiceArea: 'general',
    clientSide: 'na',
    filingProfile: null,
    sourceDir: null,
    groupName: null,
    trialStage: null,
  });
  const candidates = await call<{ path: string }[]>(core, 'scan_import_paths', { paths: [folder], caseId: created.id });
  await call(core, 'start_batch_import', {
    req: { case_id: created.id, resume: false, items: candidates.map((c, i) => ({ item_id: `item_${i}`, pdf_path: c.path, replace: false })) },
  });
  let docs: Doc[] = [];
  await expect
    .poll(
      async () => {
        docs = await call<Doc[]>(core, 'list_documents', { caseId: created.id });
        return docs.length;
      },
      { timeout: 60_000, intervals: [300] },
    )
    .toBe(1);
  const settingsNow = await call<{ db_path: string }>(core, 'get_settings');
  return { core, caseId: created.id, doc: docs[0], dbPath: settingsNow.db_path, stop: launched.stop };
}

/** Processes running the chat agent in this core's vault. */
export function chatAgents(vault: string): Promise<number[]> {
  return vaultProcesses(vault, 'core.chat_agent');
}

/** Sidecar verbs (`core.cli`) running in this core's vault. */
export function sidecarChildren(vault: string): Promise<number[]> {
  return vaultProcesses(vault, 'core.cli');
}

async function vaultProcesses(vault: string, needle: string): Promise<number[]> {
  const found: number[] = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = (await readFile(`/proc/${entry}/cmdline`, 'utf8')).split('\0').join(' ');
      if (!cmd.includes(needle)) continue;
      if ((await readlink(`/proc/${entry}/cwd`)) === vault) found.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

/** Opens the interface in a language and theme, with the reader on the project's note. */
export async function openAssistantApp(page: Page, core: Core, lang: 'zh' | 'en' | 'ja' = 'zh', theme: 'light' | 'dark' = 'light'): Promise<void> {
  await page.addInitScript(
    ([l, t]) => {
      localStorage.setItem('pm_ui_lang_v1', l);
      localStorage.setItem('pm_theme_mode_v1', t);
    },
    [lang, theme],
  );
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(core.url);
  await expect(page.getByTestId('doc-row').first()).toBeVisible({ timeout: 15_000 });
  await expect(page.getByTestId('reader-title')).toBeVisible({ timeout: 30_000 });
}

export async function openDrawer(page: Page): Promise<void> {
  await page.keyboard.press('Control+j');
  await expect(page.getByTestId('chat-drawer')).toBeVisible({ timeout: 15_000 });
}
