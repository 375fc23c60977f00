import { readFile, stat } from 'node:fs/promises';
import { callInPage, childProcesses, expect, openApp, test, type Core } from './fixtures';
import type { Page } from '@playwright/test';

const PUBLIC_KEYS = [
  'edition', 'bundle_id', 'mcp_server_name', 'ui_lang', 'chat_send_key', 'compute_routing_mode',
  'llm_profile_id', 'vault_root', 'db_path', 'python_path', 'provider', 'model', 'llm_model', 'base_url',
  'has_api_key', 'api_key_masked', 'dpi', 'local_ocr', 'tile_grid', 'tile_overlap', 'thinking', 'workers',
  'max_tokens', 'active_profile_id', 'auto_route_by_security', 'cn_compliance_lock', 'telemetry_enabled',
  'advanced_mode', 'onboarding_completed', 'profiles', 'asr_provider', 'asr_base_url', 'asr_model',
  'has_asr_api_key', 'asr_api_key_masked', 'lawyer_profile',
];

const PROFILE_KEYS = [
  'id', 'name', 'mode', 'provider', 'base_url', 'has_api_key', 'api_key_masked', 'vlm_model', 'llm_model',
  'requires_api_key', 'network_scope',
];

type Settings = Record<string, unknown>;

async function update(page: Page, core: Core, payload: unknown): Promise<Settings> {
  const result = await callInPage(page, core, 'update_settings', { payload });
  expect(result.error).toBeUndefined();
  expect(result.ok).toBe(true);
  return result.value as Settings;
}

async function getSettings(page: Page, core: Core): Promise<Settings> {
  const result = await callInPage(page, core, 'get_settings');
  expect(result.ok).toBe(true);
  return result.value as Settings;
}

function sortedDeep(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortedDeep);
  if (value && typeof value === 'object') {
    return Object.fromEntries(
      Object.keys(value as object)
        .sort()
        .map((key) => [key, sortedDeep((value as Record<string, unknown>)[key])]),
    );
  }
  return value;
}

// Number spelling differs between JSON writers (0.0 against 0); layout and key order must not.
const shape = (text: string) => text.replace(/-?\d+(\.\d+)?([eE][+-]?\d+)?/g, '#');

function findKey(value: unknown, key: string): unknown[] {
  if (!value || typeof value !== 'object') return [];
  const found: unknown[] = [];
  for (const [k, v] of Object.entries(value as object)) {
    if (k === key) found.push(v);
    found.push(...findKey(v, key));
  }
  return found;
}

test('get_settings answers the 36 keys of the public view in order, keys masked', async ({ page, core }) => {
  await openApp(page, core);
  const plan = await callInPage(page, core, 'upsert_model_profile', {
    payload: {
      name: 'Remote plan',
      mode: 'byok',
      provider: 'custom',
      base_url: 'https://models.example.com/v1',
      vlm_model: 'vision-1',
      llm_model: 'text-1',
      api_key: 'sk-abcdefghijklmnop',
    },
  });
  expect(plan.error).toBeUndefined();
  await update(page, core, { asr_api_key: 'asr-0123456789' });

  const raw = await callInPage(page, core, 'get_settings');
  expect(raw.ok).toBe(true);
  const settings = raw.value as Settings;
  expect(Object.keys(settings)).toEqual(PUBLIC_KEYS);
  expect(raw.text).not.toContain('sk-abcdefghijklmnop');
  expect(raw.text).not.toContain('asr-0123456789');

  expect(settings.has_api_key).toBe(true);
  expect(settings.api_key_masked).toBe('sk-a••••mnop');
  expect(settings.has_asr_api_key).toBe(true);
  expect(settings.asr_api_key_masked).toBe('asr-••••6789');
  const profiles = settings.profiles as Settings[];
  for (const profile of profiles) expect(Object.keys(profile)).toEqual(PROFILE_KEYS);
  const active = profiles.find((p) => p.id === settings.active_profile_id)!;
  expect(active.name).toBe('Remote plan');
  expect(active.api_key_masked).toBe('sk-a••••mnop');
  expect(active.network_scope).toBe('public');

  // The stored file keeps the real key; only the view masks it.
  const stored = await readFile(core.settingsFile, 'utf8');
  expect(stored).toContain('sk-abcdefghijklmnop');
});

const CLAMPS: { key: string; sent: number; want: number }[] = [
  { key: 'dpi', sent: 0, want: 72 },
  { key: 'dpi', sent: 401, want: 400 },
  { key: 'dpi', sent: 300, want: 300 },
  { key: 'workers', sent: 0, want: 1 },
  { key: 'workers', sent: 13, want: 12 },
  { key: 'max_tokens', sent: 0, want: 512 },
  { key: 'tile_overlap', sent: -0.5, want: 0 },
  { key: 'tile_overlap', sent: 1, want: 0.25 },
];

test('update_settings clamps numbers and persists them in a sorted, private file', async ({ page, core }) => {
  await openApp(page, core);
  for (const { key, sent, want } of CLAMPS) {
    const answer = await update(page, core, { [key]: sent });
    expect(answer[key], `${key} ${sent}`).toBe(want);
    expect((await getSettings(page, core))[key], `${key} ${sent} read back`).toBe(want);
    const stored = JSON.parse(await readFile(core.settingsFile, 'utf8'));
    expect(findKey(stored, key), `${key} ${sent} stored`).toContain(want);
  }

  const text = await readFile(core.settingsFile, 'utf8');
  expect(text.endsWith('}\n')).toBe(true);
  expect(text.endsWith('\n\n')).toBe(false);
  const parsed = JSON.parse(text);
  expect(shape(text)).toBe(shape(JSON.stringify(sortedDeep(parsed), null, 2) + '\n'));
  expect((await stat(core.settingsFile)).mode & 0o777).toBe(0o600);
});

/** The interpreters the core keeps started for the next import (`core.fork_server`): process id
 * and the connections (`--lanes`) each has. */
function preparedInterpreters(pid: number): [number, number][] {
  return childProcesses(pid)
    .filter((child) => child.args.includes('core.fork_server'))
    .map((child) => {
      const at = child.args.indexOf('--lanes');
      return [child.pid, at >= 0 ? Number(child.args[at + 1]) : 1];
    });
}

test('a change of workers starts the next import\'s interpreter for as many documents at a time', async ({ page, core }) => {
  await openApp(page, core);
  const pid = core.process.pid!;
  await expect.poll(() => preparedInterpreters(pid).length).toBe(1);
  const [[first, lanes]] = preparedInterpreters(pid);

  await update(page, core, { workers: 12 });
  await expect.poll(() => preparedInterpreters(pid).map(([child]) => child)).not.toEqual([first]);
  await expect.poll(() => preparedInterpreters(pid).length).toBe(1);
  const [[raised, more]] = preparedInterpreters(pid);
  expect(more).toBeGreaterThan(lanes);

  // Fewer documents at a time: the one started serves them.
  await update(page, core, { workers: 2 });
  await update(page, core, { ui_lang: 'en' });
  expect(preparedInterpreters(pid)).toEqual([[raised, more]]);
});

test('update_settings pushes advanced-mode-changed as a bare boolean after every update', async ({ page, core }) => {
  await openApp(page, core);
  const received = await page.evaluate(async (token) => {
    const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    const payloads: string[] = [];
    await new Promise<void>((resolve, reject) => {
      source.onopen = () => resolve();
      source.onerror = () => reject(new Error('event stream refused'));
    });
    const next = () =>
      new Promise<string>((resolve) =>
        source.addEventListener('advanced-mode-changed', (e) => resolve((e as MessageEvent).data), { once: true }),
      );
    const call = (payload: unknown) =>
      fetch('/invoke/update_settings', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vantrel-Token': token },
        body: JSON.stringify({ payload }),
      });
    for (const payload of [{ advanced_mode: true }, {}, { advanced_mode: false }]) {
      const event = next();
      await call(payload);
      payloads.push(await event);
    }
    source.close();
    return payloads;
  }, core.token);
  expect(received.map((data) => JSON.parse(data))).toEqual([true, true, false]);
  expect(received[0].trim()).toBe('true');
});

test('the page hears advanced-mode-changed through its client and shows the new mode', async ({ page, core, pageErrors }) => {
  await openApp(page, core);
  const summary = page.getByTestId('settings-summary');
  await expect(summary).toContainText('高级模式关');
  // Changed behind the page's back: only the pushed event can tell it.
  const other = await page.context().newPage();
  await other.goto(core.url);
  await update(other, core, { advanced_mode: true });
  await expect(summary).toContainText('高级模式开');
  await update(other, core, { advanced_mode: false });
  await expect(summary).toContainText('高级模式关');
  expect(pageErrors).toEqual([]);
});

const BAD_PAYLOADS: { label: string; args: unknown }[] = [
  { label: 'dpi as a boolean', args: { payload: { dpi: true } } },
  { label: 'dpi with a fraction', args: { payload: { dpi: 300.5 } } },
  { label: 'dpi as a string', args: { payload: { dpi: '300' } } },
  { label: 'dpi negative', args: { payload: { dpi: -1 } } },
  { label: 'dpi beyond 32 bits', args: { payload: { dpi: 4294967296 } } },
  { label: 'advanced_mode as 1', args: { payload: { advanced_mode: 1 } } },
  { label: 'good ui_lang with bad workers', args: { payload: { ui_lang: 'en', workers: 'four' } } },
  { label: 'payload missing', args: {} },
  { label: 'payload null', args: { payload: null } },
  { label: 'payload a number', args: { payload: 7 } },
  { label: 'payload an empty list', args: { payload: [] } },
];

test('bad input to update_settings is refused and leaves the settings file as it was', async ({ page, core }) => {
  await openApp(page, core);
  await update(page, core, { dpi: 250 });
  const before = await readFile(core.settingsFile);
  const viewBefore = await getSettings(page, core);
  for (const { label, args } of BAD_PAYLOADS) {
    const result = await callInPage(page, core, 'update_settings', args);
    expect(result.ok, label).toBe(false);
    expect(result.error, label).toContain('payload');
  }
  expect(await readFile(core.settingsFile)).toEqual(before);
  expect(await getSettings(page, core)).toEqual(viewBefore);
});
