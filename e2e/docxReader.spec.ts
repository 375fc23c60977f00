// The .docx files the sidecar writes (redacted export, case reports, restored documents) read
// back by an independent reader (mammoth), on a project made at test time.
import { expect, test } from './fixtures';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import mammoth from 'mammoth';

const runtime = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'runtime');
const env = { ...process.env, PYTHONUTF8: '1', PYTHONIOENCODING: 'utf-8' };

const SETUP = `
import sys
from core import store
conn = store.connect(sys.argv[1])
conn.executescript('''
INSERT INTO cases (id, name) VALUES ('case_x', 'Zhang Wei 的课题');
INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', 'case_x', 'Zhang Wei 访谈 <一>');
INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', 'case_x', 'd1', 1);
INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
  ('b1', 'case_x', 'd1', 'p1', 0, 'Zhang Wei & 老张 在北京大学，手机 13812345678。');
INSERT INTO entities_events (id, case_id, event_date_raw, event_date_sort, event_title, event_summary, block_id)
  VALUES ('e1', 'case_x', '2020年3月1日', '2020-03-01', '访谈 Zhang Wei', '与老张面谈', 'b1');
INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token) VALUES
  ('r1', 'case_x', 'person', 'Zhang Wei', '["老张"]', '[PERSON_7K2Q]'),
  ('r2', 'case_x', 'org', '北京大学', '[]', '[机构_ABCD]');
''')
`;

function cli(db: string, ...args: string[]): any {
  const out = execFileSync('python3', ['-m', 'core.cli', '--db', db, ...args], { cwd: runtime, env });
  return JSON.parse(out.toString('utf-8'));
}

test('redacted, report and restored .docx files open in an independent reader', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'vt-docx-'));
  try {
    const db = path.join(dir, 'vantrel.db');
    execFileSync('python3', ['-c', SETUP, db], { cwd: runtime, env });

    const bundle = path.join(dir, 'bundle.docx');
    const exported = cli(db, 'redact-export', '--case-id', 'case_x', '--mode', 'single_docx', '--output', bundle);
    expect(exported.residual_warnings).toEqual(['疑似未脱敏的手机号: 138****5678']);
    const redacted = (await mammoth.extractRawText({ path: bundle })).value;
    for (const secret of ['Zhang Wei', '老张', '北京大学']) expect(redacted).not.toContain(secret);
    // The alias gets the entry's token with its form number, so restoring gives the alias back.
    expect(redacted).toContain('[PERSON_7K2Q] & [PERSON_7K2Q-1] 在[机构_ABCD]');
    expect(redacted).toContain('[PERSON_7K2Q] 访谈 <一>');
    const html = (await mammoth.convertToHtml({ path: bundle })).value;
    expect(html).toContain('<h1>');

    const restored = path.join(dir, 'restored.docx');
    const back = cli(db, 'redact-restore-file', '--case-id', 'case_x', '--input', bundle, '--output', restored);
    expect(back.unresolved_tokens).toEqual([]);
    const text = (await mammoth.extractRawText({ path: restored })).value;
    expect(text).toContain('Zhang Wei & 老张 在北京大学');
    expect(text).not.toContain('[PERSON_7K2Q]');

    for (const report of ['dossier', 'timeline', 'persons_stamps']) {
      const out = path.join(dir, `${report}.docx`);
      const r = cli(db, 'export', '--case-id', 'case_x', '--report', report, '--format', 'docx', '--output', out);
      const reportHtml = (await mammoth.convertToHtml({ path: out })).value;
      expect(reportHtml).toContain('<table>');
      expect(r.section_count).toBeGreaterThan(0);
    }
    const timeline = (await mammoth.extractRawText({ path: path.join(dir, 'timeline.docx') })).value;
    expect(timeline).toContain('访谈 Zhang Wei');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
