// Making a project on a folder through the create dialog, as a user does with the mouse, in each
// interface language.
import type { Locator, Page } from '@playwright/test';
import { expect } from './fixtures';

/** The create dialog's words in one interface language. */
export interface CreateDialogWords {
  choose: string;
  pick: string;
  ok: string;
  create: string;
}

export const CREATE_DIALOG_WORDS: Record<'zh' | 'en' | 'ja', CreateDialogWords> = {
  zh: { choose: '选择课题资料文件夹…', pick: '选择课题文献文件夹（论文、教材或研究资料目录）', ok: '确定', create: '确认创建课题' },
  en: {
    choose: 'Choose project folder…',
    pick: 'Choose the project literature folder (papers, textbooks or research materials)',
    ok: 'OK',
    create: 'Create Project',
  },
  ja: { choose: '課題資料フォルダーを選択…', pick: '課題の文献フォルダーを選択（論文・教科書・研究資料）', ok: 'OK', create: '課題を作成' },
};

/**
 * Creates a project named `name` on `folder` (at `level` when given) and answers the import review
 * the dialog opens, once it is shown.
 */
export async function createProjectOnFolder(page: Page, words: CreateDialogWords, name: string, folder: string, level?: string): Promise<Locator> {
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: words.choose }).click();
  const picker = page.getByRole('dialog', { name: words.pick });
  await expect(picker).toBeVisible();
  await picker.locator('[name="path"]').fill(folder);
  await picker.getByRole('button', { name: words.ok }).click();
  await expect(picker).toBeHidden();
  await create.locator('#pm-project-name').fill(name);
  if (level) await create.locator('#pm-security-level').selectOption(level);
  await create.getByRole('button', { name: words.create }).click();
  await expect(create).toBeHidden();
  const review = page.getByTestId('import-review-dialog');
  await expect(review).toBeVisible();
  return review;
}

/** Switches the interface language from the rail's menu (`name`: the language's own name). */
export async function switchLanguage(page: Page, name: RegExp): Promise<void> {
  await page.getByTestId('rail-language').click();
  const menu = page.getByTestId('language-menu');
  await menu.getByRole('menuitemradio', { name }).click();
  await expect(menu).toBeHidden();
}
