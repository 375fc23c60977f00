// The interface's own error reports, in Chromium against a real core: each names the project the
// interface works on, so a report from a local-only project is dropped, and the core strips the
// project's text and the redaction dictionary's names from the others before they are spooled.
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, launchCore, SETTINGS_FILE, test } from './fixtures';
import { call, importFolder, sql } from './readerLibrary';

const SENTENCE = 'Herr Müller sagte, die Fabrik in Augsburg schließe im Winter.';

/** The spooled reports of the interface (the import spools its own events beside them). */
function interfaceLines(home: string): string[] {
  const file = path.join(home, '.vantrel', 'telemetry_spool.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((l) => l.trim() !== '' && (JSON.parse(l) as { category: string }).category === 'frontend');
}

/** An unhandled rejection in the page, as a failure nothing caught would leave. */
async function rejectInPage(page: Page, text: string): Promise<void> {
  await page.evaluate((t) => {
    void Promise.reject(new Error(t));
  }, text);
}

test('an interface error report names its project: dropped for a local-only one, sanitised for others', async ({ page }) => {
  test.setTimeout(180_000);
  const launched = await launchCore({ [SETTINGS_FILE]: JSON.stringify({ ui_lang: 'en' }) });
  const { core } = launched;
  try {
    const dir = path.join(core.home, 'Interviews');
    await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, 'Hans Müller interview.md'), `# Interview\n\n${SENTENCE}\n`);
    const { id: caseId } = await call<{ id: string }>(core, 'create_case', {
      name: 'Werkstatt Augsburg', caseNumber: null, securityLevel: 'saas', practiceArea: 'general', clientSide: 'na',
      filingProfile: null, sourceDir: null, groupName: null, trialStage: null,
    });
    await importFolder(core, caseId, dir, 1);
    const { db_path: dbPath } = await call<{ db_path: string }>(core, 'get_settings');
    sql(dbPath, "INSERT INTO case_redaction_entries (id, case_id, category, original_text, token) VALUES ('r1', ?, 'person', 'Hans Müller', '[PERSON_0001]')", [caseId]);

    await page.addInitScript(() => localStorage.setItem('pm_ui_lang_v1', 'en'));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(core.url);
    await expect(page.getByTestId('doc-row').first()).toBeVisible({ timeout: 30_000 });

    // Local-only: the report is dropped. The next report, from the project at a level that allows
    // diagnostics, is the event waited for; the dropped one is then known never to come.
    sql(dbPath, "UPDATE cases SET security_level = 'local_only' WHERE id = ?", [caseId]);
    await rejectInPage(page, 'confidential: Hans Müller');
    sql(dbPath, "UPDATE cases SET security_level = 'saas' WHERE id = ?", [caseId]);
    await rejectInPage(page, `Render failed: "${SENTENCE}" for Hans Mueller (HANS MULLER)`);
    await expect.poll(() => interfaceLines(core.home).length, { timeout: 30_000, intervals: [200] }).toBe(1);

    const [line] = interfaceLines(core.home);
    const event = JSON.parse(line) as { event_name: string; message: string };
    expect(event.event_name).toBe('ui_unhandled_rejection');
    expect(line).not.toContain('confidential');
    for (const gone of ['Müller', 'Mueller', 'MULLER', 'Fabrik', 'Winter', 'Werkstatt', caseId]) expect(line, gone).not.toContain(gone);
    expect(event.message).toBe('Error: Render failed: "<TEXT>, <TEXT>" for <NAME> (<NAME>)');
  } finally {
    await launched.stop();
  }
});
