// A new user's walk in zh, en and ja, light and dark, at 1280×800, keyboard first: an import with a
// recording and a damaged file, its failure chip across a reload until dismissed, focus after the
// import review and around the chat drawer, Escape on the drawer, a plan the core would refuse,
// the mirror's reveal link in a browser, and the palette shortcut over the onboarding guide. Each
// screen shows the user's language first; the screenshots of the walk are kept when VANTREL_SHOTS is set.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { callInPage, expect, keepShot, SETTINGS_FILE, test as base, type Core } from './fixtures';
import { call } from './readerLibrary';
import { silentWav, textPdf } from './sourceFiles';

type Lang = 'zh' | 'en' | 'ja';
type Theme = 'light' | 'dark';

/** A small OpenAI-compatible model server on 127.0.0.1 that lists `models` and answers every
 *  chat "ok"; each request line is kept in `asked`. */
async function modelServer(models: string[], use: (server: { url: string; asked: () => string[] }) => Promise<void>): Promise<void> {
  const asked: string[] = [];
  const server: Server = createServer((req, res) => {
    asked.push(`${req.method} ${req.url}`);
    res.setHeader('Content-Type', 'application/json');
    if (req.url?.endsWith('/models')) {
      res.end(JSON.stringify({ object: 'list', data: models.map((id) => ({ id, object: 'model' })) }));
      return;
    }
    res.end(JSON.stringify({ id: 'c1', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content: 'ok' }, finish_reason: 'stop' }] }));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  try {
    await use({ url: `http://127.0.0.1:${port}/v1`, asked: () => [...asked] });
  } finally {
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }
}

// The one plan the user configured: a model server on this computer.
const test = base.extend<{ model: string }>({
  model: async ({}, use) => modelServer(['loopback-vision'], (server) => use(server.url)),
  vaultFiles: async ({ model }, use) => {
    await use({
      [SETTINGS_FILE]: JSON.stringify({
        active_profile_id: 'prof_loopback',
        advanced_mode: true,
        profiles: [
          { id: 'prof_loopback', name: 'Loopback Model', mode: 'local', provider: 'ollama', base_url: model, api_key: '', vlm_model: 'loopback-vision', llm_model: 'loopback-chat', requires_api_key: false },
        ],
      }),
    });
  },
});

const WORDS = {
  zh: {
    choose: '选择课题资料文件夹…',
    pick: '选择课题文献文件夹（论文、教材或研究资料目录）',
    ok: '确定',
    create: '确认创建课题',
    chip: '1 份导入失败',
    passed: '全部页面已通过',
    noSpeech: '未配置语音转写服务',
    settings: '工作台设置',
    badUrl: '请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）。',
    editMenu: '编辑 / 离线迁移',
    mirror: '一键建立本机离线镜像',
    refused: '浏览器里无法打开本机文件夹',
  },
  en: {
    choose: 'Choose project folder…',
    pick: 'Choose the project literature folder (papers, textbooks or research materials)',
    ok: 'OK',
    create: 'Create Project',
    chip: '1 failed',
    passed: 'all pages passed',
    noSpeech: 'No speech-to-text service is set up.',
    settings: 'Workbench Settings',
    badUrl: 'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1).',
    editMenu: null,
    mirror: null,
    refused: 'A browser cannot open a folder on this computer',
  },
  ja: {
    choose: '課題資料フォルダーを選択…',
    pick: '課題の文献フォルダーを選択（論文・教科書・研究資料）',
    ok: 'OK',
    create: '課題を作成',
    chip: '1 件失敗',
    passed: '全ページ合格',
    noSpeech: '音声文字起こしサービスが設定されていません。',
    settings: null,
    badUrl: '有効な Base URL を入力してください（例：https://api.deepseek.com または http://127.0.0.1:11434/v1）。',
    editMenu: null,
    mirror: null,
    refused: 'ブラウザーではこのコンピューターのフォルダーを開けません',
  },
} as const;

// Words of an engineer that no label of the walk may show.
const ENGINEERING = /LOCAL_ONLY|ON_PREMISE|local_only|on_premise|FTS5|fts5|grid=|workers=|tfidf|边车|\(0600\)|\b1 rules\b|\bsrc·|\bsrc \/|Local DB|low-conf/;

async function folderWith(core: Core, name: string, files: Record<string, string | Buffer>): Promise<string> {
  const dir = path.join(core.home, name);
  await mkdir(dir, { recursive: true });
  for (const [file, content] of Object.entries(files)) await writeFile(path.join(dir, file), content);
  return dir;
}

async function openIn(page: Page, core: Core, lang: Lang, theme: Theme): Promise<void> {
  await page.addInitScript(
    ([l, t]) => {
      if (!sessionStorage.getItem('walk-started')) {
        sessionStorage.setItem('walk-started', '1');
        localStorage.setItem('pm_ui_lang_v1', l);
        localStorage.setItem('pm_theme_mode_v1', t);
      }
    },
    [lang, theme],
  );
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(core.url);
  await expect(page.locator('main')).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('lang', lang === 'zh' ? 'zh-CN' : lang);
}

// Screenshots are named screen-lang-theme.
const shot = keepShot;

/** What the focused element is, for a message. */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement;
    return el ? `${el.tagName}#${el.id}[data-testid=${el.getAttribute('data-testid')}]` : 'none';
  });
}

async function createProject(page: Page, words: (typeof WORDS)[Lang], name: string, folder: string): Promise<Locator> {
  await page.getByTestId('new-project-button').focus();
  await page.getByTestId('new-project-button').press('Enter');
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: words.choose }).click();
  const prompt = page.getByRole('dialog', { name: words.pick });
  await prompt.locator('[name="path"]').fill(folder);
  await prompt.getByRole('button', { name: words.ok }).click();
  await expect(prompt).toBeHidden();
  await create.locator('#pm-project-name').fill(name);
  await create.getByRole('button', { name: words.create }).click();
  await expect(create).toBeHidden();
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  return review;
}

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test(`a new user's walk in ${lang} (${theme}) meets their own language, and the keyboard goes where they go`, async ({ page, core, pageErrors }) => {
      test.setTimeout(150_000);
      const words = WORDS[lang];
      const dir = await folderWith(core, 'Lecture', {
        'notes.txt': 'Seminar notes on “quantum” bits.\n',
        'talk.wav': silentWav(),
        'broken.pdf': textPdf(['This page will be cut short']).subarray(0, 200),
      });
      await openIn(page, core, lang, theme);

      // The import: a recording needs attention and never reads as passed.
      const review = await createProject(page, words, 'Walk', dir);
      await expect(review.getByTestId('import-row')).toHaveCount(3, { timeout: 30_000 });
      await review.getByTestId('start-import').click();
      await expect(review.getByTestId('import-done-close')).toBeVisible({ timeout: 90_000 });
      const talk = review.locator('[data-testid="import-row"][data-file="talk.wav"]');
      await expect(talk).toHaveAttribute('data-status', 'needs_attention');
      await expect(talk).not.toContainText(words.passed);
      // What to set up is in the user's language too, not the engine's Chinese.
      if (lang !== 'zh') await expect(talk).toContainText(words.noSpeech);
      if (lang === 'en') await expect(talk).not.toContainText(CJK);
      await expect(review).not.toContainText(ENGINEERING);
      await shot(page, `import-review-${lang}-${theme}`);

      // Closing the review gives focus back to the button the walk started from.
      await review.getByTestId('import-done-close').press('Enter');
      await expect(review).toBeHidden();
      await expect.poll(() => focused(page)).toContain('data-testid=new-project-button');

      // The failure chip outlives a reload until it is dismissed.
      const chip = page.getByTestId('import-failed-button');
      await expect(chip).toHaveText(words.chip);
      await expect(page.getByTestId('project-bar')).not.toContainText(ENGINEERING);
      await expect(page.locator('body')).not.toContainText(ENGINEERING);
      if (lang === 'en') await expect(page.locator('body')).toContainText('1 item to verify');
      await shot(page, `failure-chip-${lang}-${theme}`);
      await page.reload();
      await expect(chip).toHaveText(words.chip);
      // The reloaded page has its project and has loaded whole before the chip is dismissed.
      await expect(page.getByTestId('active-project-name')).toHaveText('Walk');
      await page.waitForFunction(() => document.readyState === 'complete');
      await page.getByTestId('import-failed-dismiss').click();
      await expect(chip).toHaveCount(0);
      await page.reload();
      await expect(page.getByTestId('active-project-name')).toHaveText('Walk');
      await expect(chip).toHaveCount(0);

      // The chat shortcut moves focus into the chat; Escape closes it and focus goes back.
      await page.getByTestId('new-project-button').focus();
      await page.keyboard.press('Control+j');
      const drawer = page.getByTestId('chat-drawer');
      await expect(drawer).toBeVisible();
      await expect(drawer.getByTestId('chat-input')).toBeFocused();
      await shot(page, `chat-${lang}-${theme}`);
      await page.keyboard.press('Escape');
      await expect(drawer).toBeHidden();
      await expect(page.getByTestId('new-project-button')).toBeFocused();

      // A plan the core would refuse is refused in the user's words.
      await page.getByTestId('rail-settings').click();
      const settings = page.getByRole('dialog').filter({ has: page.getByTestId('settings-save') });
      await expect(settings).toBeVisible();
      await settings.getByTestId('editor-base-url').fill('not an address');
      await settings.getByTestId('settings-save').click();
      await expect(settings.getByTestId('settings-message')).toHaveText(words.badUrl);
      await expect(settings).not.toContainText(ENGINEERING);
      await shot(page, `plan-refused-${lang}-${theme}`);
      await page.keyboard.press('Escape');
      expect(pageErrors).toEqual([]);
    });
  }
}

/** Opens the project drop-down once the reloaded page shows `project` as the active one: before
 *  that, the bar has no project to edit and a click may land before the page is ready. */
async function openProjectMenu(page: Page, project: string): Promise<void> {
  await expect(page.getByTestId('active-project-name')).toHaveText(project, { timeout: 30_000 });
  await page.waitForFunction(() => document.readyState === 'complete');
  await page.getByTestId('project-button').click();
  await expect(page.getByTestId('project-dropdown')).toBeVisible();
}

test.describe('the mirror in a browser', () => {
  test('its reveal link says that a browser cannot open the folder', async ({ page, core }) => {
    test.setTimeout(90_000);
    const source = path.join(core.home, 'lab-nas', 'thesis');
    await mkdir(source, { recursive: true });
    await writeFile(path.join(source, 'a.txt'), 'a\n');
    await mkdir(path.join(core.home, 'Documents'), { recursive: true });
    // The project is there before the page first opens.
    await call(core, 'create_case', { name: 'Thesis', securityLevel: 'saas', sourceDir: source });
    const places = await call<{ can_reveal?: boolean } | undefined>(core, 'browser:files|places', {});
    test.skip(places?.can_reveal === true, 'this core can show folders beside the browser');
    await openIn(page, core, 'zh', 'light');
    await openProjectMenu(page, 'Thesis');
    await page.getByTestId('project-dropdown').getByRole('button', { name: WORDS.zh.editMenu }).click();
    const edit = page.getByTestId('edit-project-dialog');
    await edit.getByRole('button', { name: WORDS.zh.mirror }).click();
    await expect(edit.getByTestId('mirror-ready')).toBeVisible({ timeout: 30_000 });
    await edit.getByTestId('mirror-reveal').click();
    await expect(edit.getByTestId('mirror-reveal-refused')).toContainText(WORDS.zh.refused);
    await shot(page, 'mirror-reveal-zh-light');
    for (const lang of ['en', 'ja'] as const) {
      await page.evaluate((l) => localStorage.setItem('pm_ui_lang_v1', l), lang);
      await page.reload();
      await openProjectMenu(page, 'Thesis');
      await page.getByTestId('project-dropdown').locator('button').filter({ hasText: /Edit|編集/ }).first().click();
      await edit.getByTestId('mirror-reveal').click();
      await expect(edit.getByTestId('mirror-reveal-refused')).toContainText(WORDS[lang].refused);
      await shot(page, `mirror-reveal-${lang}-light`);
    }
  });
});

test.describe('one modal at a time', () => {
  test.use({ vaultFiles: { [SETTINGS_FILE]: JSON.stringify({ onboarding_completed: false }) } });

  test('the palette shortcut does not open over the onboarding guide; it does once the guide is closed', async ({ page, core }) => {
    await openIn(page, core, 'en', 'dark');
    const guide = page.getByTestId('onboarding-guide');
    await expect(guide).toBeVisible({ timeout: 30_000 });
    await page.keyboard.press('Control+k');
    await page.keyboard.press('Control+j');
    // Give a wrongly opened layer the time to show.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await expect(page.getByRole('dialog')).toHaveCount(1);
    await expect(page.getByTestId('chat-drawer')).toHaveCount(0);
    await shot(page, 'guide-without-palette-en-dark');
    await page.keyboard.press('Escape');
    await expect(guide).toBeHidden();
    await page.keyboard.press('Control+k');
    await expect(page.getByRole('dialog')).toHaveCount(1);
    await expect(guide).toHaveCount(0);
  });
});

// Auto-routing takes a plan on this computer whose server runs without the model it names: every
// place that tells readiness says not ready, in the user's words, before a question is sent.
const routed = base.extend<{ absent: { url: string; asked: () => string[] } }>({
  absent: async ({}, use) => modelServer(['some-other-model'], use),
  vaultFiles: async ({ absent }, use) => {
    await use({
      [SETTINGS_FILE]: JSON.stringify({
        active_profile_id: 'prof_cloud',
        auto_route_by_security: true,
        advanced_mode: false,
        profiles: [
          { id: 'prof_cloud', name: 'Cloud Plan', mode: 'byok', provider: 'openai', base_url: 'https://api.example.com/v1', api_key: 'sk-test', vlm_model: 'cloud-vision', llm_model: 'cloud-chat', requires_api_key: true },
          { id: 'prof_here', name: 'Model Here', mode: 'local', provider: 'ollama', base_url: absent.url, api_key: '', vlm_model: 'absent-model', llm_model: '', requires_api_key: false },
        ],
      }),
    });
  },
});

routed.describe('readiness of a routed plan', () => {
  const WORDS_ABSENT = {
    zh: '自动路由选中的本机方案「Model Here」正在运行，但没有模型「absent-model」',
    en: 'The local profile "Model Here" chosen by auto-routing is running but has no model "absent-model"',
    ja: '自動ルーティングで選ばれたローカルプロファイル「Model Here」は起動していますが、モデル「absent-model」がありません',
  } as const;

  routed('the project bar chip and the chat look at the server auto-routing chose, and say its model is absent', async ({ page, core, absent, pageErrors }) => {
    test.setTimeout(90_000);
    await openIn(page, core, 'zh', 'light');
    const made = await callInPage(page, core, 'create_case', { name: 'Closed Study', securityLevel: 'local_only' });
    expect(made.ok, made.text).toBe(true);
    for (const lang of ['zh', 'en', 'ja'] as const) {
      await page.evaluate((l) => localStorage.setItem('pm_ui_lang_v1', l), lang);
      await page.reload();
      await expect(page.getByTestId('active-project-name')).toHaveText('Closed Study');
      const chip = page.getByTestId('compute-status');
      await expect(chip).toHaveAttribute('data-ready', 'false');
      await expect(chip).toHaveAttribute('title', new RegExp(WORDS_ABSENT[lang].replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      await expect(chip).not.toHaveAttribute('title', ENGINEERING);
      await page.keyboard.press('Control+j');
      const drawer = page.getByTestId('chat-drawer');
      await expect(drawer.getByTestId('chat-readiness')).toContainText(WORDS_ABSENT[lang]);
      await shot(page, `routed-absent-${lang}-light`);
      await page.keyboard.press('Escape');
      await expect(drawer).toBeHidden();
    }
    // The look was a real request to the server, and no question was sent to it.
    expect(absent.asked().some((line) => line.startsWith('GET ') && line.endsWith('/models'))).toBe(true);
    expect(absent.asked().filter((line) => line.includes('/chat/completions'))).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});

// Screens a walk passes beyond the import: the reader with an English source, the sidebar's search,
// every settings tab, the export dialog and the redaction map, in every language and theme.
const SCREENS = {
  zh: { thinking: ['关闭', '轻度', '默认'], mode: '全文', exportButton: '导出', redaction: '脱敏', levels: '可用于：本地绝密、实验室节点、内置算力、自有密钥' },
  en: { thinking: ['Off', 'Light', 'Default'], mode: 'Full text', exportButton: 'Export', redaction: 'Mask', levels: 'Usable for: Local Only, Campus / Lab LAN, Managed Cloud, BYOK API' },
  ja: { thinking: ['オフ', '軽め', '既定'], mode: '全文', exportButton: 'エクスポート', redaction: '匿名化', levels: '利用可能：完全ローカル、研究室内ノード、公式内蔵計算力、自社APIキー' },
} as const;
const CJK = /[\u3040-\u30ff\u3400-\u9fff]/;
// One of a thing, made plural by hand.
const ONE_PLURAL = /\b1 (?:documents|sources|pages|blocks|passages|rules|files|milestones|records|seals|lines|hits)\b/;

/** The fonts Chromium drew the text of the element holding `text` with (family names). A render
 *  can replace the element between the look and the question: the look is then made again. */
async function drawnFonts(page: Page, text: string, within = 'main'): Promise<string[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const deadline = Date.now() + 15_000;
    for (;;) {
      const marked = await page.evaluate(([needle, scope]) => {
        document.querySelectorAll('[data-font-probe]').forEach((el) => el.removeAttribute('data-font-probe'));
        const walker = document.createTreeWalker(document.querySelector(scope) ?? document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.textContent?.includes(needle) && node.parentElement) {
            node.parentElement.setAttribute('data-font-probe', '1');
            return true;
          }
        }
        return false;
      }, [text, within]);
      try {
        if (!marked) throw new Error(`no element shows ${text}`);
        const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
        const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[data-font-probe]' });
        if (nodeId === 0) throw new Error('the marked element is gone');
        const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
        return fonts.map((f) => f.familyName);
      } catch (reason) {
        if (Date.now() > deadline) throw reason;
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(null))));
      }
    }
  } finally {
    await cdp.detach();
  }
}

test('the screens past the import read in the user\'s words in every language and theme, and Latin quotes get a Latin font', async ({ page, core, pageErrors }) => {
  test.setTimeout(180_000);
  const dir = await folderWith(core, 'Reading', { 'notes.txt': 'Seminar notes on “quantum” bits and the “observer” problem.\n' });
  await openIn(page, core, 'en', 'light');
  const review = await createProject(page, WORDS.en, 'Screens', dir);
  await expect(review.getByTestId('import-row')).toHaveCount(1, { timeout: 30_000 });
  await review.getByTestId('start-import').click();
  await expect(review.getByTestId('import-done-close')).toBeVisible({ timeout: 90_000 });
  await review.getByTestId('import-done-close').click();
  await expect(review).toBeHidden();

  for (const lang of ['zh', 'en', 'ja'] as const) {
    for (const theme of ['light', 'dark'] as const) {
      const words = SCREENS[lang];
      await page.evaluate(([l, t]) => {
        localStorage.setItem('pm_ui_lang_v1', l);
        localStorage.setItem('pm_theme_mode_v1', t);
      }, [lang, theme]);
      await page.reload();
      await expect(page.locator('html')).toHaveAttribute('lang', lang === 'zh' ? 'zh-CN' : lang);
      await expect(page.getByTestId('active-project-name')).toHaveText('Screens');

      // The reader: the English source's curly quotes are drawn by a Latin font, never a CJK one.
      await expect(page.locator('main').getByText('“observer”', { exact: false }).first()).toBeVisible({ timeout: 30_000 });
      const fonts = await drawnFonts(page, '“observer”');
      expect(fonts.length, 'no font drew the paragraph').toBeGreaterThan(0);
      const cjkFont = (f: string) => /CJK|Han|Hei|Song|Ming|Gothic|Mincho/i.test(f);
      expect(fonts.filter(cjkFont), `fonts drawing an English paragraph: ${fonts.join(', ')}`).toEqual([]);
      // While the labels of a Chinese or Japanese interface keep their CJK font.
      if (lang !== 'en') expect((await drawnFonts(page, lang === 'zh' ? '精读' : '精読', 'nav')).some(cjkFont)).toBe(true);

      // The sidebar's content search names its mode in words.
      await page.getByTestId('scope-content').click();
      await page.getByTestId('sidebar-search').fill('quantum');
      await page.getByTestId('sidebar-search').press('Enter');
      await expect(page.getByTestId('hit-mode')).toHaveText(words.mode, { timeout: 30_000 });
      if (lang === 'en') await expect(page.getByTestId('hit-summary')).toContainText('Hits: 1 block');
      // The hit's snippet is the source's English too: a Latin font whatever the interface's language.
      expect((await drawnFonts(page, '“observer”', '[data-testid="hit-snippet"]')).filter(cjkFont)).toEqual([]);
      await expect(page.locator('body')).not.toContainText(ENGINEERING);
      await shot(page, `reader-${lang}-${theme}`);
      await page.getByTestId('sidebar-search').fill('');

      // Every settings tab; the thinking levels are words.
      await page.getByTestId('rail-settings').click();
      const settings = page.getByRole('dialog').filter({ has: page.getByTestId('settings-save') });
      await expect(settings).toBeVisible();
      await expect(settings.getByTestId('opt-thinking').locator('option')).toHaveText([...words.thinking]);
      // The endpoint test names the levels a plan serves in words.
      await settings.getByTestId('probe-test').click();
      await expect(settings.getByTestId('probe-levels')).toHaveText(words.levels, { timeout: 30_000 });
      for (const tab of ['vlm', 'mcp'] as const) {
        await settings.getByTestId(`settings-tab-${tab}`).click();
        await expect(settings.getByTestId(`settings-tab-${tab}`)).toHaveAttribute('aria-selected', 'true');
        await expect(settings).not.toContainText(ENGINEERING);
        await shot(page, `settings-${tab}-${lang}-${theme}`);
      }
      await page.keyboard.press('Escape');
      await expect(settings).toBeHidden();

      // The export dialog: citation styles in the user's language.
      await page.getByRole('button', { name: words.exportButton, exact: true }).click();
      const exportDialog = page.getByTestId('export-dialog');
      await expect(exportDialog.getByTestId('deliverables-panel')).toBeVisible({ timeout: 30_000 });
      const styles = await exportDialog.getByTestId('deliverable-style').locator('option').allTextContents();
      expect(styles.length).toBeGreaterThan(1);
      if (lang !== 'zh') expect(styles.filter((label) => lang === 'en' ? CJK.test(label) : /法学引注/.test(label))).toEqual([]);
      await expect(exportDialog).not.toContainText(ENGINEERING);
      if (lang === 'en') {
        await expect(exportDialog).toContainText('1 source · 1 page');
        await expect(page.locator('body')).not.toContainText(ONE_PLURAL);
      }
      await shot(page, `export-${lang}-${theme}`);
      await page.keyboard.press('Escape');
      await expect(exportDialog).toBeHidden();

      // The redaction workbench's map: permissions in words.
      await page.getByRole('button', { name: words.redaction, exact: true }).click();
      await page.getByTestId('redaction-tab-map').click();
      await expect(page.locator('main')).not.toContainText(ENGINEERING);
      await shot(page, `redaction-map-${lang}-${theme}`);
      await page.getByRole('button', { name: lang === 'zh' ? '精读' : lang === 'en' ? 'Read' : '精読', exact: true }).click();
    }
  }
  expect(pageErrors).toEqual([]);
});
