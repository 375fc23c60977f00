// kill -9 of the core during a long import leaves nothing of it running: the engine and the
// tool it runs end with the core (the parent-death signal, passed on by the stand-in sidecar).
import { readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { callInPage, expect, SETTINGS_FILE, test } from './fixtures';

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
        requires_api_key: true,
      },
    ],
  }),
};

// The processes that carry the run marker of the core with this id, with their command lines.
async function processesOf(corePid: number): Promise<string[]> {
  const found: string[] = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = await readFile(`/proc/${entry}/environ`, 'latin1');
      if (!env.split('\0').some((v) => v.startsWith(`VANTREL_CORE_RUN=${corePid}.`))) continue;
      const stat = await readFile(`/proc/${entry}/stat`, 'latin1');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue; // ended, not yet reaped
      found.push((await readFile(`/proc/${entry}/cmdline`, 'latin1')).split('\0').join(' ').trim());
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return found;
}

test.use({
  vaultFiles: KEYED_VAULT,
  coreEnv: { VANTREL_ENGINE_SCRIPT: JSON.stringify({ steps: [{ run_tool: ['sleep', '600'] }] }) },
});

test('kill -9 of the core during an import leaves none of its processes running', async ({ page, core }) => {
  test.setTimeout(60_000);
  await page.goto(core.url);
  const created = await callInPage(page, core, 'create_case', {
    name: 'Long import',
    securityLevel: 'byok',
    practiceArea: 'general',
    clientSide: 'na',
  });
  expect(created.ok, created.text).toBe(true);
  const caseId = (created.value as { id: string }).id;
  const source = path.join(core.home, 'long.pdf');
  await writeFile(source, '%PDF-1.4\n');
  const started = await callInPage(page, core, 'start_batch_import', {
    req: { case_id: caseId, items: [{ item_id: 'i1', pdf_path: source }] },
  });
  expect(started.ok, started.text).toBe(true);

  const corePid = core.process.pid!;
  // The engine is running its long tool.
  await expect.poll(async () => (await processesOf(corePid)).some((c) => c === 'sleep 600'), { timeout: 30_000 }).toBe(true);

  const exited = new Promise<void>((resolve) => core.process.once('exit', () => resolve()));
  core.process.kill('SIGKILL');
  await exited;
  await expect.poll(() => processesOf(corePid), { timeout: 5_000 }).toEqual([]);
});
