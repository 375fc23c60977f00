// A real core per test: `vantrel --serve --port 0` with its vault and home in a fresh temp folder,
// and helpers that call it the way the page does.
import { test as base, expect, type Locator, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { cp, mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const BIN = path.resolve(process.env.VANTREL_BIN ?? path.join(import.meta.dirname, '../build/vantrel'));
const START_TIMEOUT_MS = 15_000;

export const SETTINGS_FILE = '.vantrel.secret.json';

export interface Core {
  url: string; // the page URL with its token
  origin: string; // http://127.0.0.1:PORT
  token: string;
  vault: string;
  home: string;
  settingsFile: string;
  process: ChildProcess;
  stderr: () => string;
}

export interface CallResult {
  status: number;
  ok: boolean;
  value?: unknown;
  error?: string;
  /** The error's kind and fields, when it has one. */
  kind?: string;
  fields?: Record<string, string>;
  text: string;
}

async function startCore(vault: string, home: string, extraEnv: Record<string, string> = {}): Promise<Core> {
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const key of ['PM_VAULT_ROOT', 'PM_DB_PATH', 'VANTREL_DB_PATH', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[key];
  Object.assign(env, {
    VANTREL_VAULT_ROOT: vault,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    // The maker's service is never reached from tests: its gateway is a closed local port unless
    // a test points it at the stand-in service.
    VANTREL_GATEWAY_BASE: 'http://127.0.0.1:9',
    ...extraEnv,
  });
  const child = spawn(BIN, ['--serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr!.setEncoding('utf8');
  child.stderr!.on('data', (chunk: string) => (stderr += chunk));

  const firstLine = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${BIN} printed no address within ${START_TIMEOUT_MS} ms\n${stderr}`));
    }, START_TIMEOUT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('error', (err) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${BIN}: ${err.message}`));
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${BIN} exited (${code ?? signal}) before serving\n${stderr}`));
    });
  });
  // Keep draining stdout so the core never blocks on a full pipe.
  child.stdout!.resume();

  const match = /^serving (http:\/\/127\.0\.0\.1:\d+)\/\?token=(\S+)$/.exec(firstLine.trim());
  if (!match) {
    child.kill('SIGKILL');
    throw new Error(`unexpected first line from ${BIN}: ${JSON.stringify(firstLine)}`);
  }
  const [, origin, token] = match;
  return {
    url: `${origin}/?token=${token}`,
    origin,
    token,
    vault,
    home,
    settingsFile: path.join(vault, SETTINGS_FILE),
    process: child,
    stderr: () => stderr,
  };
}

const CRASH_SIGNALS = new Set(['SIGSEGV', 'SIGABRT', 'SIGBUS', 'SIGILL', 'SIGFPE']);

/** The signal that ended a core by a fault of its own, if one did. */
/** A process's children (every thread's), each with its arguments; a thread or a child that
 * ended meanwhile is left out. */
export function childProcesses(pid: number): { pid: number; args: string[] }[] {
  const read = (file: string): string | null => {
    try {
      return readFileSync(file, 'utf8');
    } catch {
      return null;
    }
  };
  const out: { pid: number; args: string[] }[] = [];
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const children = read(`/proc/${pid}/task/${tid}/children`)?.trim();
    for (const child of children ? children.split(/\s+/).map(Number) : []) {
      const args = read(`/proc/${child}/cmdline`);
      if (args !== null) out.push({ pid: child, args: args.split('\0') });
    }
  }
  return out;
}

export function crashSignal(child: ChildProcess): string | null {
  return child.signalCode && CRASH_SIGNALS.has(child.signalCode) ? child.signalCode : null;
}

async function stopCore(core: Core): Promise<void> {
  const child = core.process;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(timer);
}

/**
 * A core in a fresh temp folder (vault with the sidecar runtime, and a home); `stop` ends it and
 * removes the folder. Specs that share one core across tests make it with this.
 */
export async function launchCore(
  vaultFiles: Record<string, string | Buffer> = {},
  coreEnv: Record<string, string> = {},
  { homeFiles = {}, freshStart = false }: { homeFiles?: Record<string, string | Buffer>; freshStart?: boolean } = {},
): Promise<{ core: Core; root: string; stop: () => Promise<void> }> {
  const root = await mkdtemp(path.join(tmpdir(), 'vantrel-e2e-'));
  const vault = path.join(root, 'vault');
  const home = path.join(root, 'home');
  await mkdir(vault, { recursive: true });
  await mkdir(home, { recursive: true });
  // A vault named by VANTREL_VAULT_ROOT must hold the sidecar runtime itself (start-up copies
  // it only into the default vault), as a user who moves the vault would set it up.
  const runtime = path.join(path.dirname(BIN), 'runtime');
  for (const part of ['core', 'engines']) {
    await cp(path.join(runtime, part), path.join(vault, part), { recursive: true });
  }
  const files = { ...vaultFiles };
  if (!freshStart) files[SETTINGS_FILE] = withOnboardingDone(files[SETTINGS_FILE]);
  for (const [name, content] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(vault, name)), { recursive: true });
    await writeFile(path.join(vault, name), content);
  }
  for (const [name, content] of Object.entries(homeFiles)) {
    await mkdir(path.dirname(path.join(home, name)), { recursive: true });
    await writeFile(path.join(home, name), content);
  }
  let core: Core;
  try {
    core = await startCore(vault, home, coreEnv);
  } catch (err) {
    await rm(root, { recursive: true, force: true });
    throw err;
  }
  return {
    core,
    root,
    stop: async () => {
      await stopCore(core);
      await rm(root, { recursive: true, force: true });
    },
  };
}

/**
 * Another core on the same vault and home (the next start after `core` ended, or a second window
 * beside it). The caller ends it; the folder stays the first core's to remove.
 */
export async function startCoreOn(core: Core, extraEnv: Record<string, string> = {}): Promise<{ core: Core; stop: () => Promise<void> }> {
  const next = await startCore(core.vault, core.home, extraEnv);
  return { core: next, stop: () => stopCore(next) };
}

interface Fixtures {
  // Files written into the vault before the core starts (path relative to the vault).
  vaultFiles: Record<string, string | Buffer>;
  // Files written into the home folder before the core starts (path relative to the home).
  homeFiles: Record<string, string | Buffer>;
  // Extra environment of the core process (e.g. VANTREL_ENGINE_SCRIPT to script the engines).
  coreEnv: Record<string, string>;
  // A first start: the onboarding guide opens by itself. Other tests start with it completed.
  freshStart: boolean;
  core: Core;
  // Console errors and uncaught page errors seen during the test.
  pageErrors: string[];
}

export const test = base.extend<Fixtures>({
  vaultFiles: [{}, { option: true }],
  homeFiles: [{}, { option: true }],
  coreEnv: [{}, { option: true }],
  freshStart: [false, { option: true }],

  core: async ({ vaultFiles, homeFiles, coreEnv, freshStart }, use) => {
    const launched = await launchCore(vaultFiles, coreEnv, { homeFiles, freshStart });
    try {
      await use(launched.core);
    } finally {
      await launched.stop();
    }
    // A core that crashed under the test fails it by that cause, whatever the page went on
    // showing (the tests end cores only with SIGTERM or SIGKILL).
    const crashed = crashSignal(launched.core.process);
    if (crashed) throw new Error(`the core ended with ${crashed}\n${launched.core.stderr().slice(-4000)}`);
  },

  // The looping animations (the spinners) stand still and style changes take effect at once, with
  // no transition: Chromium's software compositor redraws the page for every frame of either (the
  // spinners were a third of its compositing time over the import walks; the transitions a fifth
  // of the CPU of the walks), and no test looks at the turn or the fade.
  context: async ({ context }, use) => {
    await context.addInitScript(stillMotion);
    await use(context);
  },

  pageErrors: async ({ page }, use) => {
    const errors: string[] = [];
    page.on('console', (msg) => {
      if (msg.type() === 'error') errors.push(msg.text());
    });
    page.on('pageerror', (err) => errors.push(err.message));
    await use(errors);
  },
});

export { expect };

/** Where pictures of the screens are kept to be looked at: the folder VANTREL_SHOTS names, or none. */
export const SHOTS = process.env.VANTREL_SHOTS ?? '';

/** Keeps a picture of the page (or of one element) as `name`.png in SHOTS; with no folder named,
 *  none is drawn: no test compares them. */
export async function keepShot(target: Page | Locator, name: string, options: { fullPage?: boolean; animations?: 'disabled' } = {}): Promise<void> {
  if (!SHOTS) return;
  await mkdir(SHOTS, { recursive: true });
  await target.screenshot({ path: path.join(SHOTS, `${name}.png`), ...options });
}

// Runs in the page before its own scripts.
function stillMotion(): void {
  const add = () => {
    const style = document.createElement('style');
    style.textContent =
      '.animate-spin, .animate-pulse { animation-play-state: paused !important; }' +
      '*, *::before, *::after { transition: none !important; }';
    document.documentElement.appendChild(style);
  };
  if (document.documentElement) add();
  else document.addEventListener('DOMContentLoaded', add, { once: true });
}

// The settings a test gives, with the onboarding guide marked completed unless the test says.
function withOnboardingDone(content: string | Buffer | undefined): string | Buffer {
  if (content === undefined) return JSON.stringify({ onboarding_completed: true });
  try {
    const parsed = JSON.parse(content.toString());
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed) && !('onboarding_completed' in parsed)) {
      return JSON.stringify({ ...parsed, onboarding_completed: true });
    }
  } catch {
    // a deliberately broken settings file stays as the test wrote it
  }
  return content;
}

// Calls a command from inside the page, exactly as the interface's browser bridge does.
export async function callInPage(
  page: Page,
  core: Core,
  name: string,
  args: unknown = {},
  token: string | null = core.token,
): Promise<CallResult> {
  const raw = await page.evaluate(
    async ({ name, body, token }) => {
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      if (token !== null) headers['X-Vantrel-Token'] = token;
      const response = await fetch(`/invoke/${encodeURIComponent(name)}`, { method: 'POST', headers, body });
      return { status: response.status, text: await response.text() };
    },
    { name, body: typeof args === 'string' ? args : JSON.stringify(args), token },
  );
  let parsed: { ok?: unknown; value?: unknown; error?: unknown; kind?: unknown; fields?: unknown } = {};
  try {
    parsed = JSON.parse(raw.text);
  } catch {
    // not a bridge answer (a refused request): the status and text tell the test what came back
  }
  return {
    status: raw.status,
    ok: parsed.ok === true,
    value: parsed.value,
    error: typeof parsed.error === 'string' ? parsed.error : undefined,
    kind: typeof parsed.kind === 'string' ? parsed.kind : undefined,
    fields: typeof parsed.fields === 'object' && parsed.fields !== null ? (parsed.fields as Record<string, string>) : undefined,
    text: raw.text,
  };
}

// Opens the interface and waits until the frame has loaded the settings.
export async function openApp(page: Page, core: Core): Promise<void> {
  await page.goto(core.url);
  await expect(page.locator('main')).toBeVisible();
  // The frame shows its loading line until the settings have arrived.
  await page.waitForFunction(() => !document.body.innerText.includes('正在读取'));
}
