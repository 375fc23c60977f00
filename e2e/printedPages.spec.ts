// A page's printed number is the one the page prints: a report whose first page prints "7" was
// served with the file's own page number as its printed label ("1"). Imported from a real PDF
// through the real core, read back by get_document_page and shown in the reader's header.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, test } from './fixtures';
import { call, importFolder } from './readerLibrary';
import { linesPdf } from './studyLibrary';

const HEAD = 'Annual Report of the Reading Society';
const PAGES = [7, 8, 9].map((printed, i) => [
  HEAD,
  `Section ${i + 1} reports what the society read in the season and how its members met.`,
  'Its members met every second week and kept their notes in the library.',
  String(printed),
]);

test('a page is served with the number it prints, and the reader shows it', async ({ page, core }) => {
  test.setTimeout(180_000);
  const dir = path.join(core.home, 'Reports');
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, 'report.pdf'), linesPdf(PAGES));
  const { id: caseId } = await call<{ id: string }>(core, 'create_case', {
    name: 'Society', caseNumber: null, securityLevel: 'local_only', practiceArea: 'general', clientSide: 'na',
    filingProfile: null, sourceDir: null, groupName: null, trialStage: null,
  });
  const [doc] = await importFolder(core, caseId, dir, 1);
  for (const [seq, printed] of [[1, '7'], [2, '8'], [3, '9']] as const) {
    const detail = await call<{ printed_page_label: string | null; seq_page_num: number }>(core, 'get_document_page', { caseId, docId: doc.doc_id, seqPageNum: seq });
    expect([detail.seq_page_num, detail.printed_page_label]).toEqual([seq, printed]);
  }
  await page.goto(core.url);
  await page.locator('[data-testid="doc-row"]', { hasText: doc.doc_title }).locator('button').first().click({ timeout: 30_000 });
  await expect(page.getByTestId('badge-printed')).toHaveText('原页 7', { timeout: 30_000 });
});
