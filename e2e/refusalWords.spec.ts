// The refusals a user meets when a project's level or a setting stops an action, in zh, en and ja,
// light and dark, at 1280×800, against a real core: the chat's notice (said once, a refused
// question pointing to it) and the reader's translation of a project on the lab network whose plan
// is a public endpoint, the outside-AI switch of a project the desktop window made "Local Only"
// meanwhile (the row then showing what the project is), and a database path the core refuses to
// save. Each shows the user's language first and the cause (the level's code, the value given)
// only on its details line. Screenshots are kept in VANTREL_SHOTS when it is set.
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { openAssistantApp, openDrawer, openProject, publicOnlySettings, type AssistantProject } from './assistantSupport';
import { callInPage, expect, keepShot, openApp, SETTINGS_FILE, test } from './fixtures';
import { sql } from './readerLibrary';

type Lang = 'zh' | 'en' | 'ja';
type Theme = 'light' | 'dark';
const WALK: [Lang, Theme][] = [
  ['zh', 'light'],
  ['zh', 'dark'],
  ['en', 'light'],
  ['en', 'dark'],
  ['ja', 'light'],
  ['ja', 'dark'],
];
// One theme for each language, the other for the next.
const ONE_EACH: [Lang, Theme][] = [
  ['zh', 'dark'],
  ['en', 'light'],
  ['ja', 'dark'],
];

const HAN = /[\u4e00-\u9fff]/;
const KANA = /[\u3040-\u30ff]/;
// The codes of the levels, which stay on the details line.
const CODES = /local_only|on_premise|LOCAL_ONLY|ON_PREMISE/;

/** Whether a line reads in `lang`: Chinese without kana, English without CJK, Japanese in kana. */
function inLanguage(line: string, lang: Lang): boolean {
  if (lang === 'zh') return HAN.test(line) && !KANA.test(line);
  if (lang === 'en') return !HAN.test(line) && !KANA.test(line);
  return KANA.test(line);
}

const LEVEL: Record<'on_premise' | 'local_only', Record<Lang, string>> = {
  on_premise: { zh: '实验室节点', en: 'Campus / Lab LAN', ja: '研究室内ノード' },
  local_only: { zh: '本地绝密', en: 'Local Only', ja: '完全ローカル' },
};
const LEVEL_DETAIL: Record<Lang, (code: string) => string> = {
  zh: (code) => `详情：保密级别 ${code}`,
  en: (code) => `Details: level ${code}`,
  ja: (code) => `詳細：機密レベル ${code}`,
};

const shot = keepShot;

/** The head and detail lines of an alert drawn by the error text component. */
async function headAndDetail(alert: Locator): Promise<{ head: string; detail: string }> {
  await expect(alert).toBeVisible({ timeout: 30_000 });
  await expect(alert.getByTestId('error-detail')).toBeVisible();
  return {
    head: (await alert.getByTestId('error-head').innerText()).trim(),
    detail: (await alert.getByTestId('error-detail').innerText()).trim(),
  };
}

/** The user's language first, the level by its label, and its code only on the details line. */
function expectLevelRefusal(said: { head: string; detail: string }, lang: Lang, level: 'on_premise' | 'local_only', what: string): void {
  expect(inLanguage(said.head, lang), `${what}: ${said.head}`).toBe(true);
  expect(said.head, what).toContain(LEVEL[level][lang]);
  expect(said.head, what).not.toMatch(CODES);
  expect(said.detail, what).toBe(LEVEL_DETAIL[lang](level));
}

test.describe('a project on the lab network whose plan is a public endpoint', () => {
  let project: AssistantProject;

  test.beforeAll(async () => {
    test.setTimeout(120_000);
    project = await openProject(publicOnlySettings(), 'byok');
    // The level the user gave the project; nothing of it may reach the public endpoint.
    sql(project.dbPath, "UPDATE cases SET security_level = 'on_premise' WHERE id = ?", [project.caseId]);
  });

  test.afterAll(async () => {
    await project?.stop();
  });

  test('refuses the reader\'s translation and the chat in the user\'s words, the level\'s code on the details line', async ({ page }) => {
    test.setTimeout(240_000);
    const pageErrors: string[] = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    for (const [lang, theme] of WALK) {
      await page.evaluate(() => localStorage.clear()).catch(() => {});
      await openAssistantApp(page, project.core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await expect(page.locator('html')).toHaveAttribute('lang', lang === 'zh' ? 'zh-CN' : lang);

      await page.getByTestId(`target-${lang === 'en' ? 'zh' : 'en'}`).click();
      const translation = await headAndDetail(page.getByTestId('translation-error'));
      expectLevelRefusal(translation, lang, 'on_premise', `translation ${lang} ${theme}`);
      expect(translation.head).toContain('Public Cloud');
      await shot(page, `refusal-translation-${lang}-${theme}`);

      await openDrawer(page);
      const drawer = page.getByTestId('chat-drawer');
      // Before any question the notice says why the chat cannot answer, in the words of the
      // core's refusal.
      const notice = await headAndDetail(drawer.getByTestId('chat-readiness'));
      expectLevelRefusal(notice, lang, 'on_premise', `chat notice ${lang} ${theme}`);
      expect(notice.head).toContain('Public Cloud');
      expect(notice.head).toBe(translation.head);
      await drawer.getByTestId('chat-input').fill(`attention ${lang} ${theme}`);
      await drawer.getByTestId('chat-input').press('Enter');
      await expect(drawer.getByTestId('chat-question').last()).toHaveText(`attention ${lang} ${theme}`);
      const answer = drawer.getByTestId('chat-answer').last();
      await expect(answer).toHaveAttribute('data-streaming', 'false', { timeout: 30_000 });
      // The core refused for the notice's reason (the same kind, level and plan): the answer
      // points to the notice and does not say it again.
      const refused = answer.getByTestId('chat-error');
      await expect(refused).toHaveAttribute('data-said-above', 'true');
      const pointer = (await refused.innerText()).trim();
      expect(inLanguage(pointer, lang), pointer).toBe(true);
      expect(pointer).not.toMatch(CODES);
      const said = await drawer.innerText();
      expect(said.split(notice.head).length - 1, `chat ${lang} ${theme}`).toBe(1);
      expect(said.split(notice.detail).length - 1, `chat ${lang} ${theme}`).toBe(1);
      await shot(page, `refusal-chat-${lang}-${theme}`);
      await page.keyboard.press('Escape');
      await expect(drawer).toBeHidden();
    }
    expect(pageErrors).toEqual([]);
  });
});

test.describe('refusals of the settings and the outside-AI switch', () => {
  test.use({
    vaultFiles: {
      [SETTINGS_FILE]: JSON.stringify({
        advanced_mode: true,
        active_profile_id: 'prof_loopback',
        profiles: [
          { id: 'prof_loopback', name: 'Loopback Model', mode: 'local', provider: 'ollama', base_url: 'http://127.0.0.1:9/v1', api_key: '', vlm_model: 'loopback-vision', llm_model: 'loopback-chat', requires_api_key: false },
        ],
      }),
    },
  });

  async function openIn(page: Page, core: Parameters<typeof openApp>[1], lang: Lang, theme: Theme): Promise<void> {
    await page.addInitScript(
      ([l, t]) => {
        localStorage.setItem('pm_ui_lang_v1', l);
        localStorage.setItem('pm_theme_mode_v1', t);
      },
      [lang, theme],
    );
    await page.setViewportSize({ width: 1280, height: 800 });
    await openApp(page, core);
    await expect(page.locator('html')).toHaveAttribute('lang', lang === 'zh' ? 'zh-CN' : lang);
  }

  const SAVE_FAILED: Record<Lang, string> = {
    zh: '保存失败：',
    en: 'Saving failed: ',
    ja: '保存に失敗しました：',
  };
  const DETAILS: Record<Lang, string> = { zh: '详情：', en: 'Details: ', ja: '詳細：' };

  for (const [lang, theme] of ONE_EACH) {
    test(`a relative database path is refused in ${lang} (${theme}), the path on the details line`, async ({ page, core }) => {
      await openIn(page, core, lang, theme);
      await page.getByTestId('rail-settings').click();
      const settings = page.getByRole('dialog').filter({ has: page.getByTestId('settings-save') });
      await expect(settings).toBeVisible();
      await settings.getByTestId('opt-db-path').fill('./vault.db');
      await settings.getByTestId('settings-save').click();
      const said = settings.getByTestId('settings-message');
      await expect(said).toHaveAttribute('data-tone', 'error');
      const lines = (await said.innerText()).split('\n').map((l) => l.trim());
      expect(lines).toHaveLength(2);
      expect(lines[0].startsWith(SAVE_FAILED[lang]), lines[0]).toBe(true);
      expect(inLanguage(lines[0], lang), lines[0]).toBe(true);
      expect(lines[0]).not.toContain('./vault.db');
      expect(lines[1]).toBe(`${DETAILS[lang]}./vault.db`);
      // Nothing changed: the core still keeps its database where it was.
      const stored = await callInPage(page, core, 'get_settings');
      expect((stored.value as { db_path: string }).db_path.startsWith('/')).toBe(true);
      await settings.getByTestId('opt-db-path').scrollIntoViewIfNeeded();
      await shot(page, `refusal-settings-${lang}-${theme}`);
    });
  }

  for (const [lang, theme] of WALK) {
    test(`the outside-AI switch of a project made "Local Only" meanwhile is refused in ${lang} (${theme}), and the row then says so`, async ({ page, core }) => {
      await openIn(page, core, lang, theme);
      const made = await callInPage(page, core, 'create_case', { name: 'Field Notes', caseNumber: null, securityLevel: 'saas' });
      expect(made.ok, made.text).toBe(true);
      const caseId = (made.value as { id: string }).id;
      expect((await callInPage(page, core, 'toggle_case_mcp', { caseId, enabled: false })).ok).toBe(true);
      await page.reload();
      await page.getByTitle(/连接本机外部 AI|一键挂载与管理外部 AI|Connect local external AI|Connect & manage external AI|ローカルの外部AI|外部AIの接続と管理/).click();
      const dialog = page.getByTestId('settings-dialog');
      await expect(dialog.getByTestId('settings-tab-mcp')).toHaveAttribute('aria-selected', 'true');
      const row = dialog.locator(`[data-testid="mcp-case-row"][data-case="${caseId}"]`);
      await expect(row.getByTestId('mcp-access-button')).toBeEnabled({ timeout: 15_000 });

      // The desktop window, another core on the vault, keeps the project on this computer only;
      // it announces nothing to this tab, whose panel still offers the switch.
      const settingsNow = await callInPage(page, core, 'get_settings');
      sql((settingsNow.value as { db_path: string }).db_path, "UPDATE cases SET security_level = 'local_only' WHERE id = ?", [caseId]);
      await row.getByTestId('mcp-access-button').click();
      const said = await headAndDetail(dialog.getByTestId('mcp-error'));
      expectLevelRefusal(said, lang, 'local_only', `mcp ${lang} ${theme}`);
      const stored = await callInPage(page, core, 'list_cases');
      expect((stored.value as { id: string; mcp_enabled: boolean }[]).find((c) => c.id === caseId)?.mcp_enabled).toBe(false);
      // The list was read again: the row no longer offers the switch and says why, while the
      // refusal stays on screen.
      await expect(row.getByTestId('mcp-access-button')).toBeDisabled();
      const why = row.getByTestId('mcp-local-only');
      await expect(why).toBeVisible();
      expect(inLanguage(await why.innerText(), lang)).toBe(true);
      expect(await headAndDetail(dialog.getByTestId('mcp-error'))).toEqual(said);
      await shot(page, `refusal-mcp-${lang}-${theme}`);
      // It stays until the user dismisses it.
      await dialog.getByTestId('mcp-error-dismiss').click();
      await expect(dialog.getByTestId('mcp-error')).toHaveCount(0);
      await expect(row.getByTestId('mcp-access-button')).toBeDisabled();
    });
  }
});
