// A model reply that is not the JSON asked for, in Chromium against a real core and a loopback
// model server that answers in free text: the teach-back says the reply was not used and that no
// flashcard was made, and the intuition says which of its parts are the model's; in zh, en and ja,
// light and dark.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, keepShot, launchCore, SETTINGS_FILE, test as base, type Core } from './fixtures';
import { call, importFolder, type Doc } from './readerLibrary';
import { openStudyApp } from './studyLibrary';

const FREE_TEXT = '好的，下面是我的点评：这位同学讲得不错，但是忽略了量子力学的背景。';
const PAGE = '在横向场中，量子比特发生翻转。电子退相干会破坏量子比特的相干性。横向场越强，电子退相干越快，量子比特越不稳定。';

interface Shelf {
  core: Core;
  caseId: string;
  doc: Doc;
}

async function freeTextModel(): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ id: 'c1', object: 'chat.completion', model: 'chat-1', choices: [{ index: 0, message: { role: 'assistant', content: FREE_TEXT }, finish_reason: 'stop' }] }));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1` };
}

const test = base.extend<object, { shelf: Shelf }>({
  shelf: [
    async ({}, use) => {
      const model = await freeTextModel();
      const launched = await launchCore({
        [SETTINGS_FILE]: JSON.stringify({
          ui_lang: 'zh',
          active_profile_id: 'prof_loop',
          profiles: [{ id: 'prof_loop', name: 'Loopback', mode: 'byok', provider: 'custom', base_url: model.url, api_key: 'sk-loop-0000', vlm_model: 'chat-1', llm_model: 'chat-1', requires_api_key: true }],
        }),
      });
      const { core } = launched;
      const dir = path.join(core.home, 'Pages');
      await mkdir(dir, { recursive: true });
      await writeFile(path.join(dir, 'qubits.md'), `# 量子比特\n\n${PAGE}\n`);
      const { id: caseId } = await call<{ id: string }>(core, 'create_case', {
        name: 'Study', caseNumber: null, securityLevel: 'byok', practiceArea: 'general', clientSide: 'na',
        filingProfile: null, sourceDir: null, groupName: null, trialStage: null,
      });
      const [doc] = await importFolder(core, caseId, dir, 1);
      try {
        await use({ core, caseId, doc });
      } finally {
        await launched.stop();
        await new Promise<void>((resolve) => model.server.close(() => resolve()));
      }
    },
    { scope: 'worker', timeout: 180_000 },
  ],
});

test.describe.configure({ mode: 'serial' });

const WORDS = {
  zh: { nav: '费曼', tab: '② 费曼自述批改（Teach-Back）', submit: '提交费曼自述批改（盲区自动转闪卡）', intuition: '生成本页费曼直觉讲义', unused: '语言模型的回复不是所要求的批改格式', refused: '未生成闪卡：', free: '语言模型没有按所要求的格式作答' },
  en: { nav: 'Study', tab: '2. Socratic Teach-Back', submit: 'Evaluate Teach-Back', intuition: 'Explain This Page', unused: 'The language model did not answer in the form asked for (it gave no mastery score)', refused: 'No flashcard was made:', free: 'The language model did not answer in the form asked for:' },
  ja: { nav: '学習', tab: '② ファインマン口述添削', submit: '添削を実行（盲点をカード化）', intuition: 'この頁の直観講義を生成', unused: '言語モデルの回答が求めた添削の形式ではなかった', refused: 'カードは作成していません：', free: '言語モデルが求めた形式で回答しませんでした' },
} as const;

for (const lang of ['zh', 'en', 'ja'] as const) {
  for (const theme of ['light', 'dark'] as const) {
    test(`a model reply not in the asked form makes no card and says so, in ${lang} (${theme})`, async ({ page, shelf }) => {
      test.setTimeout(120_000);
      const words = WORDS[lang];
      await openStudyApp(page, shelf.core, lang, theme);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByTestId('nav-rail').getByRole('button', { name: words.nav, exact: true }).click();
      const view = page.getByTestId('feynman-view');
      await expect(view).toBeVisible({ timeout: 30_000 });
      await view.getByTestId('feynman-doc').selectOption(shelf.doc.doc_id);

      await view.getByRole('button', { name: words.intuition }).click();
      const intuition = view.getByTestId('feynman-intuition');
      await expect(intuition.getByTestId('feynman-free-text-note')).toContainText(words.free, { timeout: 60_000 });
      await expect(intuition).toContainText(FREE_TEXT);
      await keepShot(page, `intuition-free-text-${lang}-${theme}`);

      const cardsBefore = (await call<{ cards: unknown[] }>(shelf.core, 'list_academic_flashcards', { caseId: shelf.caseId, deckName: null })).cards.length;
      await view.getByRole('tab', { name: words.tab }).click();
      await view.getByTestId('feynman-explanation').fill('横向场越强，电子退相干越快，量子比特越不稳定。');
      await view.getByRole('button', { name: words.submit }).click();
      const report = view.getByTestId('feynman-report');
      await expect(report.getByTestId('feynman-rules-note')).toContainText(words.unused, { timeout: 60_000 });
      await expect(report.getByTestId('feynman-card-refused')).toContainText(words.refused);
      await expect(report.getByTestId('feynman-mastery')).toHaveCount(0);
      await expect(report).not.toContainText('量子力学的背景');
      await expect(report.getByTestId('teachback-measure')).toBeVisible();
      const cardsAfter = (await call<{ cards: unknown[] }>(shelf.core, 'list_academic_flashcards', { caseId: shelf.caseId, deckName: null })).cards.length;
      expect(cardsAfter).toBe(cardsBefore);
      await keepShot(page, `teachback-reply-not-in-form-${lang}-${theme}`);
    });
  }
}
