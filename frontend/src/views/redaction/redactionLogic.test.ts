import { describe, expect, it } from 'vitest';
import {
  bundleVerdict,
  cleanFileName,
  filterEntries,
  findingText,
  firstRestorable,
  heldBackDocuments,
  inRestoreZone,
  joinPath,
  parseAliases,
  restoredInPlacePath,
  restoredCount,
  restoredSaveAsPath,
  utcDateStamp,
  workbenchBundleFileName,
  workbenchBundleFolderPath,
  type RedactionEntry,
} from './redactionLogic';
import { makeTr } from '../../core/lang';
import findings from '../../../../tests/data/redaction_warnings.json';

const entry = (over: Partial<RedactionEntry>): RedactionEntry => ({
  id: 'e',
  case_id: 'c',
  category: 'person',
  original_text: '',
  aliases: [],
  token: '',
  enabled: true,
  hit_count: 0,
  ...over,
});

describe('redaction workbench rules', () => {
  it('splits aliases at full-width commas, semicolons and line breaks', () => {
    expect(parseAliases('老张，Z. Wei;张老师\n')).toEqual(['老张', 'Z. Wei', '张老师']);
    expect(parseAliases('  ,， ')).toEqual([]);
  });

  it('filters by category, then text, token or alias, ignoring case', () => {
    const list = [
      entry({ id: 'a', original_text: 'Zhang Wei', token: '[PERSON_AAAA]', aliases: ['老张'] }),
      entry({ id: 'b', category: 'org', original_text: 'Peking University', token: '[ORG_BBBB]' }),
    ];
    const ids = (category: string, text: string) => filterEntries(list, category, text).map((e) => e.id);
    expect(ids('all', '')).toEqual(['a', 'b']);
    expect(ids('all', 'zhang')).toEqual(['a']);
    expect(ids('all', 'org_b')).toEqual(['b']);
    expect(ids('all', '老张')).toEqual(['a']);
    expect(ids('org', 'zhang')).toEqual([]);
  });

  it('holds back only "auto" documents with pending entities', () => {
    const docs = [
      { doc_id: '1', doc_title: 'a', pending_entity_count: 12 },
      { doc_id: '2', doc_title: 'b', entity_scope_status: 'approved', pending_entity_count: 12 },
      { doc_id: '3', doc_title: 'c', entity_scope_status: 'auto', pending_entity_count: 0 },
      { doc_id: '4', doc_title: 'd', entity_scope_status: 'auto', pending_entity_count: 3 },
    ];
    expect(heldBackDocuments(docs).map((d) => d.doc_id)).toEqual(['1', '4']);
  });

  it('names restored files beside the input, never over it', () => {
    const cases: [string, string][] = [
      ['/w/notes.docx', '/w/notes_已还原真名.docx'],
      ['/w/notes_已还原真名.docx', '/w/notes_已还原真名_已还原真名_2.docx'],
      ['/w/NOTES.MD', '/w/NOTES_已还原真名.md'],
      ['/w.d/readme', '/w.d/readme_已还原真名.md'],
    ];
    for (const [input, want] of cases) expect(restoredInPlacePath(input)).toBe(want);
    expect(restoredSaveAsPath('/w/notes_已还原真名.docx')).toBe('/w/notes_已还原真名_已还原真名.docx');
  });

  it('takes the first restorable dropped path, any case', () => {
    expect(firstRestorable(['/a/x.pdf', '/a/y.DOCX', '/a/z.md'])).toBe('/a/y.DOCX');
    expect(firstRestorable(['/a/x.pdf'])).toBeNull();
  });

  it('tests a drop against the widened zone in device pixels and as given', () => {
    const rect = { left: 100, top: 100, right: 200, bottom: 150 };
    expect(inRestoreZone(rect, { x: 90, y: 95 }, 1)).toBe(true);
    expect(inRestoreZone(rect, { x: 400, y: 300 }, 2)).toBe(true);
    expect(inRestoreZone(rect, { x: 80, y: 300 }, 1)).toBe(false);
    expect(inRestoreZone(null, { x: 150, y: 120 }, 1)).toBe(false);
  });

  it('cleans project names for file names and stamps the UTC date', () => {
    expect(cleanFileName('a/b:c*d?"e<f>g|h\\i', 40)).toBe('a_b_c_d__e_f_g_h_i');
    expect(cleanFileName('课题'.repeat(20), 28)).toHaveLength(28);
    expect(utcDateStamp(new Date(Date.UTC(2026, 0, 5, 23, 59)))).toBe('20260105');
    expect(joinPath('/out//', 'x')).toBe('/out/x');
    expect(joinPath('/', 'x')).toBe('/x');
  });

  it('never calls an export a success when it found something or applied no rule', () => {
    const cases: [Parameters<typeof bundleVerdict>[0], string][] = [
      [{ enabled_rules: 3, residual_warnings: [] }, 'passed'],
      [{ enabled_rules: 3, residual_warnings: ['疑似未脱敏的手机号: 139****5679'] }, 'residual'],
      [{ enabled_rules: 0, residual_warnings: [] }, 'unredacted'],
      [{ enabled_rules: 0, residual_warnings: ['x'] }, 'unredacted'],
      [{}, 'unredacted'],
    ];
    for (const [result, want] of cases) expect(bundleVerdict(result)).toBe(want);
  });

  it('proposes bundle names without the project name and counts every restored token', () => {
    expect(workbenchBundleFileName('20261217', 'single_md')).toBe('全课题双盲脱敏文献集_20261217.md');
    expect(workbenchBundleFileName('20261217', 'single_docx')).toBe('全课题双盲脱敏文献集_20261217.docx');
    expect(workbenchBundleFolderPath('/out/', '20261217')).toBe('/out/双盲脱敏文献集_20261217');
    expect(restoredCount({ exact_replacements: 2, fuzzy_replacements: 3 })).toBe(5);
    expect(restoredCount({ exact_replacements: 2 })).toBe(2);
  });
});

describe('export findings in the user language', () => {
  const LANGS = ['zh', 'en', 'ja'] as const;
  it.each(LANGS.flatMap((lang) => findings.cases.map((c) => [lang, c] as const)))('%s: %s', (lang, c) => {
    expect(findingText(makeTr(lang), c.warning)).toBe(c[lang]);
  });
});
