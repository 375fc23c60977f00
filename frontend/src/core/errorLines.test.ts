import { describe, expect, it } from 'vitest';
import { errorLines, hasRawMarker, RAW_MARKERS } from './errorLines';
import { makeTr, type Lang } from './lang';
import { citationExplanation, citationIssueMessage, citationStateLabel } from '../views/deliverables/citationIssues';
import type { CitationState } from './studyCommands';
import table from '../../../runtime/core/plain_errors.json';
import findings from '../../../tests/data/citation_findings.json';

const LANGS: Lang[] = ['zh', 'en', 'ja'];
type Texts = Record<string, Record<Lang, string>>;
const texts = table.texts as Texts;

/** A message as the core and the sidecar write it from the shared table. */
function worded(key: string, lang: Lang, raw: string, prefix = ''): string {
  const words = texts[key][lang]
    .replaceAll('{name}', 'Lab Qwen')
    .replaceAll('{url}', 'http://127.0.0.1:11434/v1')
    .replaceAll('{model}', 'qwen2.5')
    .replaceAll('{seconds}', '120');
  return `${prefix}${words}\n${texts.detail[lang].replace('{detail}', raw)}`;
}

const RAW_ERRORS = [
  '[Errno 111] Connection refused',
  "error sending request for url (http://127.0.0.1:11434/v1/chat/completions): Couldn't connect to server",
  "Couldn't connect to server | Failed to connect to 127.0.0.1 port 11434 after 0 ms: Connection refused",
  'Traceback (most recent call last):\n  File "core/cli.py", line 12, in <module>\nOSError: [Errno 98] Address already in use',
  'invalid args `req` for command `translate_document_page`: missing field `doc_id`',
  'command list_cases missing required key caseId',
  'urlopen error [Errno -2] Name or service not known',
];

describe('error lines', () => {
  it.each(LANGS.flatMap((lang) => RAW_ERRORS.map((raw) => [lang, raw] as const)))('a raw text alone (%s): %s', (lang, raw) => {
    const { head, detail } = errorLines(raw, makeTr(lang));
    expect(hasRawMarker(head)).toBe(false);
    expect(head.length).toBeGreaterThan(10);
    expect(detail).toBe(raw.trim());
  });

  const plain: Array<[string, string, string]> = [];
  for (const lang of LANGS) {
    for (const key of ['not_running', 'refused', 'unreachable', 'no_host', 'no_answer', 'no_contact']) {
      plain.push([lang, `translate ${key}`, worded(key, lang, "Couldn't connect to server | Connection refused", '请求翻译模型失败（qwen2.5）: ')]);
      plain.push([lang, `chat ${key}`, worded(key, lang, '[Errno 111] Connection refused')]);
    }
  }
  it.each(plain)('the system words head the text (%s, %s)', (lang, _case, message) => {
    const { head, detail } = errorLines(message, makeTr(lang as Lang));
    expect(message.startsWith(head)).toBe(true);
    expect(hasRawMarker(head)).toBe(false);
    expect(head).toContain('http://127.0.0.1:11434/v1');
    expect(hasRawMarker(detail)).toBe(true);
  });

  it('a text with no detail keeps it all as its head', () => {
    expect(errorLines('研究课题不存在: case_9', makeTr('en'))).toEqual({ head: '研究课题不存在: case_9', detail: '' });
    expect(RAW_MARKERS).toContain('(empty)');
  });
});

describe('citation findings in the interface language', () => {
  const issues = [
    { code: 'page_out_of_range', message: '《Book》只有 3 页，引用的第 9 页超出范围', args: { title: 'Book', page: '9', page_count: 3 } },
    { code: 'unknown_source', message: '引用的文献 doc_x 不在本课题的文献库中', args: { source: 'doc_x' } },
    { code: 'unknown_printed_page', message: '《Book》中找不到原书页码 xii', args: { title: 'Book', page: 'xii' } },
    { code: 'unknown_printed_page', message: '《Book》中找不到工作表 Staff', args: { title: 'Book', page: 'Staff', sheet: true } },
    { code: 'unknown_page', message: '…', args: { title: 'Book', page: 'p. ?', page_count: 3 } },
    { code: 'unknown_cite_key', message: '引用键 smith99 不属于本课题的任何文献', args: { key: 'smith99' } },
    { code: 'unverified_citation', message: '作者-年份引注…', args: { kind: 'author_year' } },
    { code: 'quote_not_found', message: '引文「Dogs are cats.」不在《Pets》第 1 页上…', args: { title: 'Pets', page: '1', quote: 'Dogs are cats.' } },
    { code: 'quote_not_found', message: '引文「Dogs」在《Pets》中找不到…', args: { title: 'Pets', quote: 'Dogs' } },
    { code: 'quote_on_other_page', message: '引文「dogs guard」不在《Pets》第 1 页上，而在第 2 页', args: { title: 'Pets', page: '1', found_page: 2, quote: 'dogs guard' } },
    { code: 'claim_on_other_page', message: '《Pets》第 1 页没有所引的内容，与之相符的是第 2 页', args: { title: 'Pets', page: '1', found_page: 2 } },
  ];
  it.each(issues)('$code', (issue) => {
    const zh = citationIssueMessage(issue, makeTr('zh'));
    const en = citationIssueMessage(issue, makeTr('en'));
    const ja = citationIssueMessage(issue, makeTr('ja'));
    expect(en).not.toMatch(/[\u4e00-\u9fff]/);
    expect(ja).not.toBe(zh);
    expect(en).not.toBe(zh);
  });
  it('names a missing sheet as a sheet, not as a printed page', () => {
    const issue = { code: 'unknown_printed_page', message: '《Book》中找不到工作表 Staff', args: { title: 'Book', page: 'Staff', sheet: true } };
    expect(citationIssueMessage(issue, makeTr('zh'))).toBe('《Book》中找不到工作表 Staff');
    expect(citationIssueMessage(issue, makeTr('en'))).toBe('“Book” has no sheet Staff');
    expect(citationIssueMessage(issue, makeTr('ja'))).toBe('『Book』にシート Staff が見つかりません');
  });
  it.each(findings.cases.filter((c) => c.code))('the gate\'s finding of $text', (c) => {
    const issue = { code: c.code as string, message: '（核验文本）', args: c.args as Record<string, unknown> };
    for (const lang of LANGS) expect(citationIssueMessage(issue, makeTr(lang))).not.toBe('（核验文本）');
    expect(citationIssueMessage(issue, makeTr('en'))).not.toMatch(/[\u4e00-\u9fff]/);
  });
  it.each(findings.cases)('the explanation of $text says what was checked and what came of it', (c) => {
    const finding = { state: c.state as CitationState, code: c.code, message: '（核验文本）', args: (c.args ?? null) as Record<string, unknown> | null };
    const byLang = LANGS.map((lang) => citationExplanation(finding, makeTr(lang)));
    for (const e of byLang) {
      expect(e.checked.length).toBeGreaterThan(8);
      expect(e.outcome).not.toContain('（核验文本）');
      expect(e.foundPage).toBe(typeof c.args?.found_page === 'number' ? c.args.found_page : null);
    }
    expect(`${byLang[1].checked} ${byLang[1].outcome}`).not.toMatch(/[\u4e00-\u9fff]/);
    expect(byLang[2].checked).not.toBe(byLang[0].checked);
    // A claim whose page is found is never worded as verified or failed.
    if (c.state === 'unchecked') expect(byLang[1].outcome).toContain('claim not checked');
    expect(citationStateLabel(finding.state, makeTr('en'))).toBe({ verified: 'quote verified', unchecked: 'page found, claim not checked', flagged: 'failed the check' }[finding.state]);
  });
  it('a finding of an unknown kind keeps the check\'s own text', () => {
    expect(citationIssueMessage({ code: 'new_kind', message: '新问题', args: {} }, makeTr('en'))).toBe('新问题');
    expect(citationIssueMessage({ code: 'page_out_of_range', message: '旧文本' }, makeTr('en'))).toBe('旧文本');
  });
});
