// Renaming a document that was deleted meanwhile (another window, the assistant): the failure is
// said in the dialog the user is looking at, in the interface language with the id only on the
// details line, and the list no longer shows the document.
import { openAssistantApp, openProject } from './assistantSupport';
import { expect, test } from './fixtures';
import { call } from './readerLibrary';

const WORDS = {
  zh: { rename: '重命名 / 修改文献类别', first: '更新失败：这份文献已不存在（可能已被删除）', details: '详情：', close: '关闭' },
  en: { rename: 'Rename / change literature type', first: 'Update failed: This document no longer exists (it may have been deleted)', details: 'Details: ', close: 'Close' },
  ja: { rename: '名称変更・文献種別の変更', first: '更新に失敗：この文献はもうありません（削除された可能性があります）', details: '詳細：', close: '閉じる' },
} as const;

for (const lang of ['zh', 'en', 'ja'] as const) {
  test(`in ${lang}: renaming a document deleted meanwhile says so in the dialog and drops it from the list`, async ({ page }) => {
    test.setTimeout(120_000);
    const words = WORDS[lang];
    const project = await openProject(JSON.stringify({ ui_lang: lang }), 'byok');
    try {
      await openAssistantApp(page, project.core, lang);
      const row = page.locator(`[data-testid="doc-row"][data-doc-id="${project.doc.doc_id}"]`);
      await row.hover();
      await row.getByRole('button', { name: words.rename }).click();
      const dialog = page.getByTestId('doc-metadata-dialog');
      await expect(dialog).toBeVisible();

      await call(project.core, 'delete_document', { docId: project.doc.doc_id });
      await dialog.locator('#doc-meta-title').fill('Renamed');
      await dialog.locator('#doc-meta-title').press('Enter');

      const error = dialog.getByTestId('doc-metadata-error');
      await expect(error).toBeVisible({ timeout: 15_000 });
      const lines = (await error.innerText()).split('\n');
      expect(lines[0]).toBe(words.first);
      expect(lines[0]).not.toContain(project.doc.doc_id);
      expect(lines.slice(1)).toHaveLength(1);
      expect(lines[1].startsWith(words.details) && lines[1].includes(project.doc.doc_id)).toBe(true);
      await expect(dialog.locator('button[type="submit"]')).toBeDisabled();
      await expect(page.getByTestId('doc-row')).toHaveCount(0, { timeout: 15_000 });

      await dialog.getByRole('button', { name: words.close }).click();
      await expect(dialog).toBeHidden();
    } finally {
      await project.stop();
    }
  });
}
