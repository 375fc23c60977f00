// The redaction workbench and the timeline in Chromium, on a project imported from real files:
// rules by hand and by the scan, every export mode without an enabled text, the owner-only
// backup, restoring pasted text and files, and the timeline's person filter.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import mammoth from 'mammoth';
import type { Locator, Page, Request } from '@playwright/test';
import { expect, keepShot, test } from './fixtures';
import { call, openLibrary, openReaderApp, sql, type Library } from './readerLibrary';

let library: Library;

// The mobile number is written in groups, as people write it.
const SECRET_LINE = 'Interview with Zhang Wei (老张), mobile 138 1234 5678, mail zw@example.edu.';

test.beforeAll(async () => {
  library = await openLibrary();
  // Sensitive text in the Markdown note's first block, and two timeline events.
  sql(library.dbPath, 'UPDATE blocks SET content_text = ?1, content_markdown = ?1 WHERE id = (SELECT id FROM blocks WHERE doc_id = ?2 ORDER BY block_index LIMIT 1)', [
    SECRET_LINE,
    library.docs.md.doc_id,
  ]);
  sql(
    library.dbPath,
    "INSERT INTO entities_events (id, case_id, event_date_raw, event_date_sort, date_precision, event_title, event_summary, involved_persons, event_type, doc_id, block_id) VALUES ('ev1', ?, '【2019年7月】', NULL, 'day', 'First wave', 'Growth of 50% in the sample', '[\"Li Na\"]', 'empirical', ?, 'blk_ev1'), ('ev2', ?, '2021-03-04', '2021-03-04', 'month', 'Second survey', 'follow-up', '[\"Wang Fang\"]', 'archive', ?, 'blk_ev2')",
    [library.caseId, library.docs.md.doc_id, library.caseId, library.docs.md.doc_id],
  );
});

test.afterAll(async () => {
  await library?.stop();
});

async function openView(page: Page, label: string): Promise<void> {
  await openReaderApp(page, library.core);
  await page.getByTestId('nav-rail').getByRole('button', { name: label, exact: true }).click();
}

async function answerPath(page: Page, target: string, ok = '确定'): Promise<void> {
  const prompt = page.getByTestId('browser-dialog');
  await expect(prompt).toBeVisible();
  await prompt.locator('[name="path"]').fill(target);
  await prompt.getByRole('button', { name: ok, exact: true }).click();
}

interface Entry {
  id: string;
  original_text: string;
  token: string;
  category: string;
  enabled: boolean;
}

/** The redaction view's name in the navigation rail. */
const MASK_LABEL = { zh: '脱敏', en: 'Mask', ja: '匿名化' } as const;

/** Opens the redaction view in `lang` and `theme` at 1280×800 and writes the single Markdown
 *  bundle to `out` from its export tab; gives the view and the export's warnings. */
async function exportBundle(page: Page, lang: 'zh' | 'en' | 'ja', theme: 'light' | 'dark', out: string): Promise<{ view: Locator; warnings: Locator }> {
  await openReaderApp(page, library.core, lang, theme);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByTestId('nav-rail').getByRole('button', { name: MASK_LABEL[lang], exact: true }).click();
  const view = page.getByTestId('redaction-view');
  await view.getByTestId('redaction-tab-export').click();
  await view.getByTestId('redaction-mode-single_md').click();
  await view.getByTestId('redaction-export-run').click();
  await answerPath(page, out, lang === 'zh' ? '确定' : 'OK');
  return { view, warnings: view.getByTestId('redaction-export-warnings') };
}

/** Puts `planted` in the place of the Markdown note's third block and adds a person rule for each
 *  of `names`; gives the rules and what puts the block back and deletes them. */
async function plantWithRules(planted: string, names: string[]): Promise<{ added: Entry[]; undo: () => Promise<void> }> {
  const read = execFileSync('python3', ['-c', 'import json,sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nprint(json.dumps(c.execute("SELECT id, content_text, content_markdown FROM blocks WHERE doc_id = ? ORDER BY block_index LIMIT 1 OFFSET 2", (sys.argv[2],)).fetchone()))', library.dbPath, library.docs.md.doc_id]);
  const [blockId, text, markdown] = JSON.parse(read.toString()) as [string, string | null, string | null];
  sql(library.dbPath, 'UPDATE blocks SET content_text = ?1, content_markdown = ?1 WHERE id = ?2', [planted, blockId]);
  const added: Entry[] = [];
  for (const originalText of names) {
    added.push(await call<Entry>(library.core, 'upsert_redaction_entry', { caseId: library.caseId, category: 'person', originalText, aliases: [], enabled: true }));
  }
  return {
    added,
    undo: async () => {
      sql(library.dbPath, 'UPDATE blocks SET content_text = ?1, content_markdown = ?2 WHERE id = ?3', [text, markdown, blockId]);
      for (const e of added) await call(library.core, 'delete_redaction_entry', { id: e.id });
    },
  };
}

test.describe.configure({ mode: 'serial' });

test('a rule by hand gets its token, the scan reports counts and a second scan keeps every token', async ({ page }) => {
  await openView(page, '脱敏');
  const view = page.getByTestId('redaction-view');
  await expect(view.getByText('双盲审稿匿名化与科研伦理可逆脱敏工作台')).toBeVisible();

  await view.getByTestId('redaction-add-text').fill('  Zhang Wei ');
  await view.getByTestId('redaction-add-aliases').fill('老张，Z. Wei;\n');
  await view.getByTestId('redaction-add').click();
  const notice = view.getByTestId('redaction-notice');
  await expect(notice).toHaveText(/^已添加脱敏规则：「Zhang Wei」→ \[PERSON_[A-Z0-9]{4}\]$/);
  const token = (await notice.textContent())!.split('→ ')[1];
  expect(token).toHaveLength(13);
  await expect(view.getByTestId('redaction-row').first()).toContainText('老张 / Z. Wei');

  await view.getByTestId('redaction-scan').click();
  await expect(notice).toHaveText(/^自动扫描完成：新增 \d+ 条、更新 \d+ 条，当前共 \d+ 条脱敏规则（已启用 \d+ 条，已有代号保持稳定不变）。$/);
  const first = await call<Entry[]>(library.core, 'list_redaction_entries', { caseId: library.caseId });
  expect(first.map((e) => e.original_text)).toEqual(expect.arrayContaining(['Zhang Wei', '13812345678', 'zw@example.edu']));
  expect(first.find((e) => e.original_text === 'Zhang Wei')!.token).toBe(token);

  await view.getByTestId('redaction-scan').click();
  await expect(notice).toHaveText(/新增 0 条/);
  const second = await call<Entry[]>(library.core, 'list_redaction_entries', { caseId: library.caseId });
  const tokens = (list: Entry[]) => Object.fromEntries(list.map((e) => [e.id, e.token]));
  expect(tokens(second)).toEqual(tokens(first));
  await expect(view.getByTestId('redaction-tab-map')).toHaveText(`1. 敏感词对照表 (${second.length}/${second.length})`);
});

test('exports leave no enabled text; a disabled mobile number is warned about; the backup is owner-only', async ({ page }) => {
  const entries = await call<Entry[]>(library.core, 'list_redaction_entries', { caseId: library.caseId });
  const phone = entries.find((e) => e.original_text === '13812345678')!;
  await openView(page, '脱敏');
  const view = page.getByTestId('redaction-view');
  const phoneRow = view.getByTestId('redaction-row').filter({ hasText: '13812345678' });
  await phoneRow.getByRole('checkbox').uncheck();
  await expect(phoneRow).toHaveClass(/opacity-50/);
  await expect.poll(async () => (await call<Entry[]>(library.core, 'list_redaction_entries', { caseId: library.caseId })).find((e) => e.id === phone.id)!.enabled).toBe(false);

  await view.getByTestId('redaction-tab-export').click();
  const out = library.core.home;
  const secrets = ['Zhang Wei', '老张', 'Z. Wei', 'zw@example.edu'];
  const zhang = entries.find((e) => e.original_text === 'Zhang Wei')!.token;

  // Markdown
  await view.getByTestId('redaction-export-run').click();
  await answerPath(page, path.join(out, 'bundle.md'));
  const result = view.getByTestId('redaction-export-result');
  // The disabled number is left in the clear: a finding, never a plain success.
  await expect(result).toContainText('已导出，但自检发现疑似泄密残留');
  await expect(result).not.toContainText('成功');
  await expect(view.getByTestId('redaction-export-warnings')).toContainText('疑似未脱敏的手机号: 138****5678');
  const md = readFileSync(path.join(out, 'bundle.md'), 'utf-8');
  for (const s of secrets) expect(md).not.toContain(s);
  expect(md).toContain(zhang);

  // Word, read back by an independent reader
  await view.getByTestId('redaction-mode-single_docx').click();
  await view.getByTestId('redaction-export-run').click();
  await answerPath(page, path.join(out, 'bundle.docx'));
  await expect(result).toContainText(path.join(out, 'bundle.docx'));
  const docx = (await mammoth.extractRawText({ path: path.join(out, 'bundle.docx') })).value;
  for (const s of secrets) expect(docx).not.toContain(s);
  expect(docx).toContain(zhang);

  // A folder, file names included
  await view.getByTestId('redaction-mode-folder_md').click();
  await view.getByTestId('redaction-export-run').click();
  await answerPath(page, out);
  await expect(result).toContainText('双盲脱敏文献集_');
  const folder = readdirSync(out).find((name) => name.startsWith('双盲脱敏文献集_'))!;
  const files = readdirSync(path.join(out, folder), { recursive: true }) as string[];
  expect(files.length).toBeGreaterThan(0);
  for (const name of files) {
    for (const s of secrets) expect(name).not.toContain(s);
    const full = path.join(out, folder, name);
    if (statSync(full).isFile()) for (const s of secrets) expect(readFileSync(full, 'utf-8')).not.toContain(s);
  }

  // The backup: 0600 whatever the umask, with every token and text
  await view.getByTestId('redaction-tab-map').click();
  await view.getByTestId('redaction-backup').click();
  const backup = path.join(out, 'map.json');
  await answerPath(page, backup);
  await expect(view.getByTestId('redaction-notice')).toContainText(`对照表已安全备份，仅本人可读（共 ${entries.length} 条，严禁外发）：${backup}`);
  expect(statSync(backup).mode & 0o777).toBe(0o600);
  const saved = readFileSync(backup, 'utf-8');
  for (const e of entries) {
    expect(saved).toContain(e.token);
    expect(saved).toContain(JSON.stringify(e.original_text));
  }
});

test('the workbench shows as each rule\'s hits what the export replaces, in each language', async ({ page }) => {
  // A reference-list form and an initial form of the name, and a rule added by hand after the scan.
  sql(library.dbPath, "UPDATE blocks SET content_text = ?1, content_markdown = ?1 WHERE id = (SELECT id FROM blocks WHERE doc_id = ?2 ORDER BY block_index LIMIT 1 OFFSET 1)", [
    'Cited as Zhang, Wei (2020) and W. Zhang.',
    library.docs.md.doc_id,
  ]);
  await call(library.core, 'upsert_redaction_entry', { caseId: library.caseId, category: 'custom', originalText: 'Growth', aliases: [], enabled: true });
  const replaced = { zh: /替换 (\d+) 处/, en: /(\d+) replacements/, ja: /置換 (\d+) 箇所/ } as const;
  for (const [lang, theme] of [['zh', 'light'], ['en', 'dark'], ['ja', 'light']] as const) {
    await openReaderApp(page, library.core, lang, theme);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByTestId('nav-rail').getByRole('button', { name: MASK_LABEL[lang], exact: true }).click();
    const view = page.getByTestId('redaction-view');
    const rows = view.getByTestId('redaction-row');
    const shown = async () => {
      const out: Record<string, number> = {};
      for (const row of await rows.all()) out[(await row.getByTestId('redaction-token').textContent())!] = Number(await row.getByTestId('redaction-hits').textContent());
      return out;
    };
    const stored = async () => Object.fromEntries((await call<(Entry & { hit_count: number })[]>(library.core, 'list_redaction_entries', { caseId: library.caseId })).map((e) => [e.token, e.hit_count]));
    const entries = await call<(Entry & { hit_count: number })[]>(library.core, 'list_redaction_entries', { caseId: library.caseId });
    await expect(rows).toHaveCount(entries.length);
    expect(await shown()).toEqual(await stored());

    await expect.poll(async () => (await call<{ ui_lang: string }>(library.core, 'get_settings')).ui_lang, { timeout: 15_000 }).toBe(lang);
    await view.getByTestId('redaction-tab-export').click();
    await view.getByTestId('redaction-mode-single_md').click();
    await view.getByTestId('redaction-export-run').click();
    const out = path.join(library.core.home, `hits-${lang}.md`);
    await answerPath(page, out, lang === 'zh' ? '确定' : 'OK');
    const result = view.getByTestId('redaction-export-result');
    await expect(result).toContainText(out);
    const total = Number(replaced[lang].exec((await result.textContent())!)![1]);
    const md = readFileSync(out, 'utf-8');
    for (const form of ['Zhang, Wei', 'W. Zhang', 'Growth']) expect(md).not.toContain(form);
    // The bundle's own title and headings are in the interface's language.
    expect(md.split('\n')[0].startsWith({ zh: '# 脱敏导出：', en: '# Redacted export: ', ja: '# 匿名化エクスポート：' }[lang])).toBe(true);
    if (lang === 'en') {
      for (const heading of ['## Bibliography', '## Chronology', '## Key figures', '## Text of the documents', '#### Page 1']) expect(md.split('\n')).toContain(heading);
      expect(md).not.toMatch(/文献目录|年表|关键数据|文献正文|第 \d+ 页/);
    }

    // The map shows, rule by rule, what this export replaced; together they are its count.
    await view.getByTestId('redaction-tab-map').click();
    const after = await call<(Entry & { hit_count: number })[]>(library.core, 'list_redaction_entries', { caseId: library.caseId });
    expect(total).toBe(after.filter((e) => e.enabled).reduce((sum, e) => sum + e.hit_count, 0));
    expect(after.find((e) => e.original_text === 'Growth')!.hit_count).toBe(1);
    expect(after.find((e) => e.original_text === 'Zhang Wei')!.hit_count).toBeGreaterThanOrEqual(3);
    await expect.poll(shown).toEqual(await stored());
    await keepShot(page, `hits-${lang}-${theme}`);
  }
});

test('the leak review lists a Cyrillic and a transliterated piece of a name left, and a restore a lengthened token, in each language', async ({ page }) => {
  // A given name alone (Иван, of the rule Иванов Иван Иванович) and a family name beside another
  // person's given name (Anna Mueller, spelt out, of the rule Hans Müller) stay in the text: the
  // replacing leaves them, and the check after the export, made apart from it, names both.
  const planted = 'Иван сказал, что его сестра Anna Mueller приедет.';
  const { added, undo } = await plantWithRules(planted, ['Иванов Иван Иванович', 'Hans Müller']);
  const [ivanov, mueller] = added.map((e) => e.token);
  const zhang = (await call<Entry[]>(library.core, 'list_redaction_entries', { caseId: library.caseId })).find((e) => e.original_text === 'Zhang Wei')!.token;
  const pieces = {
    zh: [`疑似未脱敏的姓名片段: ${ivanov}（И***）`, `疑似未脱敏的姓名片段: ${mueller}（M******）`],
    en: [`Possible piece of a name left in the clear: И*** (entry ${ivanov})`, `Possible piece of a name left in the clear: M****** (entry ${mueller})`],
    ja: [`氏名の一部が平文で残っている可能性：И***（ルール ${ivanov}）`, `氏名の一部が平文で残っている可能性：M******（ルール ${mueller}）`],
  } as const;
  const unmatched = { zh: '未匹配代号：', en: 'Unmatched tokens: ', ja: '一致しないコード：' } as const;
  const lengthened = `${zhang.slice(0, -1)}X]`;
  try {
    for (const lang of ['zh', 'en', 'ja'] as const) {
      for (const theme of ['light', 'dark'] as const) {
        const out = path.join(library.core.home, `leak-${lang}-${theme}.md`);
        const { view, warnings } = await exportBundle(page, lang, theme, out);
        for (const piece of pieces[lang]) await expect(warnings.getByText(piece, { exact: true })).toBeVisible();
        // The file holds the pieces the check names, and no form of either name.
        const md = readFileSync(out, 'utf-8');
        expect(md).toContain('Иван сказал');
        expect(md).toContain('Anna Mueller');
        expect(md).not.toMatch(/Иванов|Müller|Hans/);
        await warnings.scrollIntoViewIfNeeded();
        await keepShot(page, `leak-review-${lang}-${theme}`);

        // A token another tool lengthened is no token: listed, left as it is, never restored.
        await view.getByTestId('redaction-tab-restore').click();
        await view.getByTestId('restore-input').fill(`${zhang} and [PERSON_ZZZZZZ] and ${lengthened}`);
        await view.getByTestId('restore-text-run').click();
        await expect(view.getByTestId('restore-unresolved')).toContainText(`${unmatched[lang]}[PERSON_ZZZZZZ], ${lengthened}`);
        await expect(view.getByTestId('restore-output')).toHaveValue(`Zhang Wei and [PERSON_ZZZZZZ] and ${lengthened}`);
        if (theme === 'dark') await keepShot(page, `restore-leftover-${lang}-${theme}`);
      }
    }
  } finally {
    await undo();
  }
});

test('Greek capitals and a Hungarian name written with an umlaut are replaced, and a given name left alone is listed, in each language', async ({ page }) => {
  // Greek capitals are written without their accents and Erdős is often typed Erdös: both are
  // the rules' names and go; the given name alone (ΓΙΩΡΓΟΣ) stays and the check names it.
  const planted = 'Ο ΓΙΩΡΓΟΣ είπε ότι ο ΠΑΠΑΔΟΠΟΥΛΟΣ και ο Erdös θα έρθουν.';
  const { added, undo } = await plantWithRules(planted, ['Γιώργος Παπαδόπουλος', 'Pál Erdős']);
  const [greek, erdos] = added.map((e) => e.token);
  const piece = {
    zh: `疑似未脱敏的姓名片段: ${greek}（Γ******）`,
    en: `Possible piece of a name left in the clear: Γ****** (entry ${greek})`,
    ja: `氏名の一部が平文で残っている可能性：Γ******（ルール ${greek}）`,
  } as const;
  try {
    for (const [lang, theme] of [['zh', 'light'], ['en', 'light'], ['ja', 'dark']] as const) {
      const out = path.join(library.core.home, `greek-${lang}-${theme}.md`);
      const { warnings } = await exportBundle(page, lang, theme, out);
      await expect(warnings.getByText(piece[lang], { exact: true })).toBeVisible();
      await expect(warnings).not.toContainText(erdos);
      const md = readFileSync(out, 'utf-8');
      // A form other than the rule's own text is written with its form number.
      const formOf = (token: string) => `${token.slice(0, -1).replace(/[[\]]/g, '\\$&')}(?:-\\d+)?\\]`;
      expect(md).toMatch(new RegExp(`Ο ΓΙΩΡΓΟΣ είπε ότι ο ${formOf(greek)} και ο ${formOf(erdos)} θα έρθουν\\.`));
      expect(md).not.toMatch(/ΠΑΠΑΔΟΠΟΥΛΟΣ|Erdös/);
      await warnings.scrollIntoViewIfNeeded();
      await keepShot(page, `leak-review-greek-${lang}-${theme}`);
    }
  } finally {
    await undo();
  }
});

test('restore: pasted text comes back byte for byte, unknown tokens are listed, a file restores beside itself', async ({ page }) => {
  const entries = await call<Entry[]>(library.core, 'list_redaction_entries', { caseId: library.caseId });
  const zhang = entries.find((e) => e.original_text === 'Zhang Wei')!.token;
  await openView(page, '脱敏');
  const view = page.getByTestId('redaction-view');
  await view.getByTestId('redaction-tab-restore').click();

  // A text area holds line feeds only; the carriage returns are checked on the command below.
  const pasted = `第一行\t${zhang} 说：\n😀 ${zhang.replace('[', '［').replace(']', '］')} 与 [PERSON_ZZZZ]\n末行`;
  await view.getByTestId('restore-input').fill(pasted);
  await view.getByTestId('restore-text-run').click();
  await expect(view.getByTestId('restore-text-result')).toContainText('还原完成：精确替换');
  const restored = await view.getByTestId('restore-output').inputValue();
  expect(restored).toBe('第一行\tZhang Wei 说：\n😀 Zhang Wei 与 [PERSON_ZZZZ]\n末行');
  await expect(view.getByTestId('restore-unresolved')).toHaveText('未匹配代号：[PERSON_ZZZZ]');
  const crlf = await call<{ restored_text: string }>(library.core, 'restore_redacted_text', {
    caseId: library.caseId,
    text: `\uFEFF行一\r\n\t${zhang}\r\n😀 \\${zhang.replace('[', '[').replace('_', '\\_').replace(']', '\\]')}\r\n`,
  });
  expect(crlf.restored_text).toBe('\uFEFF行一\r\n\tZhang Wei\r\n😀 Zhang Wei\r\n');

  const original = '# 笔记\r\n\r\nZhang Wei 的访谈。\n';
  const input = path.join(library.core.home, 'agent-notes.md');
  writeFileSync(input, original.replaceAll('Zhang Wei', zhang));
  const before = readFileSync(input);
  await view.getByTestId('restore-pick').click();
  await answerPath(page, input);
  await expect(view.getByTestId('restore-drop-zone')).toContainText('agent-notes.md');
  await view.getByTestId('restore-file-run').click();
  await expect(view.getByTestId('restore-file-result')).toContainText('文档还原成功：替换 1 处');
  const output = path.join(library.core.home, 'agent-notes_已还原真名.md');
  expect(readFileSync(output, 'utf-8')).toBe(original);
  expect(readFileSync(input).equals(before)).toBe(true);
});

/** Types `text` into `input` one character every `gapMs`, from inside the page: the gaps between
 *  keystrokes then do not depend on the test runner's round trips, which can exceed the 140 ms
 *  the filter waits for on a busy two-core machine. */
async function typeInPage(input: Locator, text: string, gapMs: number): Promise<void> {
  await input.evaluate(
    async (el, [chars, gap]) => {
      const field = el as HTMLInputElement;
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      field.focus();
      for (const ch of chars) {
        setValue.call(field, field.value + ch);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((resolve) => setTimeout(resolve, gap));
      }
    },
    [text, gapMs] as const,
  );
}

test('timeline: date labels, one call 140 ms after typing, and "%" matches itself', async ({ page }) => {
  await openView(page, '脉络');
  const view = page.getByTestId('timeline-view');
  await expect(view.getByTestId('timeline-event')).toHaveCount(2);
  await expect(view.getByTestId('timeline-date')).toHaveText(['2021-03', '2019-07']);
  await expect(view.getByText('仅年月')).toBeVisible();

  const calls: Request[] = [];
  page.on('request', (request) => {
    if (request.url().includes('/invoke/get_case_timeline')) calls.push(request);
  });
  await typeInPage(view.getByTestId('timeline-person-filter'), '50%', 30);
  await expect(view.getByTestId('timeline-event')).toHaveCount(1);
  await expect(view.getByTestId('timeline-event')).toContainText('First wave');
  expect(calls).toHaveLength(1);
  expect(calls[0].postDataJSON()).toMatchObject({ personName: '50%' });

  await view.getByTestId('timeline-person-filter').fill('%');
  await expect(view.getByTestId('timeline-event')).toHaveCount(1);
  await view.getByTestId('timeline-person-filter').fill('Wang Fang');
  await expect(view.getByTestId('timeline-event')).toContainText('Second survey');
});

async function openExportDialog(page: Page) {
  await openReaderApp(page, library.core);
  await page.getByRole('button', { name: '导出', exact: true }).click();
  const dialog = page.getByTestId('export-dialog');
  await expect(dialog).toBeVisible();
  return dialog;
}

test('a cancelled save in the export dialog starts nothing', async ({ page }) => {
  const dialog = await openExportDialog(page);
  await dialog.getByTestId('export-run').click();
  await page.getByTestId('browser-dialog').getByRole('button', { name: '取消' }).click();
  await expect(dialog.getByTestId('export-report-result')).toHaveCount(0);
  await expect(dialog.getByTestId('export-error')).toHaveCount(0);
});

test('the export dialog writes the timeline as CSV and every report as Word', async ({ page }) => {
  const dialog = await openExportDialog(page);
  const out = library.core.home;
  // The timeline as CSV, then the combined report switches CSV back to Word.
  await dialog.getByTestId('export-content-timeline').click();
  await dialog.getByTestId('export-format-csv').click();
  await dialog.getByTestId('export-run').click();
  const csv = path.join(out, 'timeline.csv');
  await answerPath(page, csv);
  await expect(dialog.getByTestId('export-report-result')).toContainText('导出成功（共 2 行数据');
  expect(readFileSync(csv, 'utf-8').startsWith('\uFEFF')).toBe(true);
  await dialog.getByTestId('export-content-dossier').click();
  await expect(dialog.getByTestId('export-format-csv')).toBeDisabled();
  await expect(dialog.getByTestId('export-format-docx')).toHaveAttribute('aria-pressed', 'true');
  for (const kind of ['dossier', 'evidence_catalog', 'finance', 'pending', 'persons_stamps']) {
    await dialog.getByTestId(`export-content-${kind}`).click();
    await dialog.getByTestId('export-run').click();
    const file = path.join(out, `${kind}.docx`);
    await answerPath(page, file);
    await expect(dialog.getByTestId('export-report-result')).toContainText(file);
    expect((await mammoth.convertToHtml({ path: file })).value).toContain('<table>');
  }
});

test('the export dialog writes the redacted bundle and its owner-only token map', async ({ page }) => {
  const dialog = await openExportDialog(page);
  const out = library.core.home;
  await dialog.getByTestId('export-content-redacted_bundle').click();
  await dialog.getByTestId('export-mode-single_md').click();
  await dialog.getByTestId('export-run').click();
  const bundle = path.join(out, 'dialog-bundle.md');
  await answerPath(page, bundle);
  // The mobile number whose rule is off is still in the text: the dialog shows the finding as
  // the workbench does, and no success.
  const card = dialog.getByTestId('export-bundle-result');
  await expect(card).toContainText('已导出，但自检发现疑似泄密残留');
  await expect(card).toContainText('4 篇文献 · 共替换');
  await expect(card).not.toContainText('导出成功');
  await expect(dialog.getByTestId('export-bundle-warnings')).toContainText('疑似未脱敏的手机号: 138****5678');
  expect(readFileSync(bundle, 'utf-8')).not.toContain('Zhang Wei');
  await dialog.getByTestId('export-backup').click();
  const map = path.join(out, 'dialog-map.json');
  await answerPath(page, map);
  await expect(dialog.getByTestId('export-notice')).toContainText('仅本人可读，严禁随稿外发');
  expect(statSync(map).mode & 0o777).toBe(0o600);
});

test('held-back documents are admitted or excluded, and the MCP redaction switch runs its sequence', async ({ page }) => {
  sql(library.dbPath, "UPDATE documents SET entity_scope_status = 'auto', pending_entity_count = 12 WHERE id IN (?1, ?2)", [library.docs.pdf.doc_id, library.docs.docx.doc_id]);
  await openView(page, '脱敏');
  const view = page.getByTestId('redaction-view');
  const held = view.getByTestId('redaction-held-back');
  await expect(held).toContainText('本课题检出 2 篇综述/汇编或单文献超 10 个主体的材料（共暂缓 24 个主体）');
  await held.getByTestId('held-back-doc').filter({ hasText: library.docs.pdf.doc_title }).getByRole('button', { name: '纳入' }).click();
  await expect(view.getByTestId('redaction-notice')).toHaveText(
    '已将 1 篇超阈值文献纳入本课题主体范围；如需将其主体同步加入脱敏对照表，请点击「一键自动扫描全课题敏感词」。',
  );
  await expect(held.getByTestId('held-back-doc')).toHaveCount(1);
  await held.getByRole('button', { name: '确认全部不纳入' }).click();
  await expect(view.getByTestId('redaction-notice')).toHaveText('已确认忽略 1 篇参考文献/超阈值文献的外部引文主体，扫描敏感词时将自动跳过。');
  await expect(held).toHaveCount(0);

  const bar = view.getByTestId('redaction-mcp-bar');
  await expect(bar).toContainText('外部 MCP 当前为「明文直通」模式');
  await expect(view.getByTestId('redaction-mcp-enable')).toHaveText('开启实时脱敏转发');
  await view.getByTestId('redaction-mcp-enable').click();
  await expect(view.getByTestId('redaction-notice')).toContainText('已安全开启「MCP 实时脱敏转发」（');
  await expect(bar).toContainText('保护生效中（');
  const cases = await call<{ id: string; mcp_enabled: boolean; mcp_redact: boolean }[]>(library.core, 'list_cases');
  expect(cases.find((c) => c.id === library.caseId)).toMatchObject({ mcp_enabled: true, mcp_redact: true });
  await bar.getByRole('button', { name: '切回明文' }).click();
  await expect(view.getByTestId('redaction-notice')).toHaveText('已关闭本课题「MCP 实时脱敏转发」，外部 MCP 现为明文直通模式。');
  await expect(bar).toContainText('明文直通');
});

test('with no enabled rule the export dialog says so and writes only when asked to', async ({ page }) => {
  await call(library.core, 'toggle_all_redaction_entries', { caseId: library.caseId, enabled: false });
  const dialog = await openExportDialog(page);
  await dialog.getByTestId('export-content-redacted_bundle').click();
  await expect(dialog.getByTestId('export-content-redacted_bundle')).toContainText('导出时自动扫描识别');
  await dialog.getByTestId('export-mode-single_md').click();
  await dialog.getByTestId('export-run').click();
  const prompt = page.getByTestId('browser-dialog');
  await expect(prompt.locator('[name="path"]')).toHaveValue(/^\/.+\/全课题脱敏文献集_\d{8}\.md$/);
  const bundle = path.join(library.core.home, 'clear-bundle.md');
  await answerPath(page, bundle);
  // The scan keeps the rules as the user left them: nothing is enabled, so the dialog asks.
  await expect(dialog.getByTestId('export-no-rules')).toContainText('本课题没有任何启用的脱敏规则');
  expect(() => statSync(bundle)).toThrow();
  await dialog.getByTestId('export-no-rules-confirm').click();
  const card = dialog.getByTestId('export-bundle-result');
  await expect(card).toContainText('已导出，但未应用任何脱敏规则');
  await expect(dialog.getByTestId('export-bundle-warnings')).toContainText('本课题没有启用的脱敏规则');
  expect(readFileSync(bundle, 'utf-8')).toContain('Zhang Wei');
});
