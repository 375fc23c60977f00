// Dialogs answer the keyboard as desktop dialogs do: focus moves in, Tab stays inside, Escape closes
// only the topmost one and focus goes back to what opened it; closing settings with unsaved edits
// asks first; form checks speak the interface's language.
import type { Locator, Page } from '@playwright/test';
import { expect, openApp, test } from './fixtures';

const SETTINGS_DOOR = '算力方案、本地库、界面语言与外部 AI 设置';
const PICK_TITLE = '选择课题文献文件夹（论文、教材或研究资料目录）';

// Tabs forwards and backwards through the dialog and checks focus never lands outside it.
async function tabStaysInside(page: Page, dialog: Locator, presses = 30): Promise<void> {
  const handle = await dialog.elementHandle();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < presses; i += 1) {
      await page.keyboard.press(key);
      const inside = await page.evaluate((node) => node !== null && node.contains(document.activeElement), handle);
      expect(inside, `${key} #${i + 1} left the dialog`).toBe(true);
    }
  }
}

test('Escape closes the settings dialog and focus goes back to its door', async ({ page, core, pageErrors }) => {
  await openApp(page, core);
  const door = page.getByTitle(SETTINGS_DOOR).first();
  await door.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: '工作台设置' });
  await expect(dialog).toBeVisible();
  await expect.poll(() => dialog.evaluate((node) => node.contains(document.activeElement))).toBe(true);
  await tabStaysInside(page, dialog);
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await expect(door).toBeFocused();
  expect(pageErrors).toEqual([]);
});

test('closing settings with unsaved edits asks first', async ({ page, core }) => {
  await openApp(page, core);
  await page.getByTitle(SETTINGS_DOOR).first().click();
  const dialog = page.getByRole('dialog', { name: '工作台设置' });
  await dialog.getByTestId('opt-compliance-lock').check();
  const ask = page.getByTestId('settings-discard');

  // Escape on the question answers "keep editing": the edit stays.
  await page.keyboard.press('Escape');
  await expect(ask).toBeVisible();
  await expect(ask).toContainText('放弃未保存的修改？');
  // The question has taken focus (it is the topmost dialog) before the key is pressed.
  await expect(ask.getByRole('button', { name: '继续编辑' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(ask).toBeHidden();
  await expect(dialog).toBeVisible();
  await expect(dialog.getByTestId('opt-compliance-lock')).toBeChecked();

  // The close button asks too; discarding closes without saving.
  await dialog.getByRole('button', { name: '关闭' }).last().click();
  await ask.getByTestId('settings-discard-confirm').click();
  await expect(dialog).toBeHidden();
  await page.getByTitle(SETTINGS_DOOR).first().click();
  await expect(dialog.getByTestId('opt-compliance-lock')).not.toBeChecked();
  // Nothing edited: Escape closes at once.
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
});

test('Escape in the folder prompt of the create dialog closes the prompt only and keeps the typed name', async ({ page, core, pageErrors }) => {
  await openApp(page, core);
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await expect(create).toBeVisible();
  const name = create.locator('#pm-project-name');
  await expect(name).toBeFocused();
  await name.fill('Keyboard Thesis');

  const choose = create.getByRole('button', { name: '选择课题资料文件夹…' });
  await choose.click();
  const prompt = page.getByRole('dialog', { name: PICK_TITLE });
  await expect(prompt.locator('[name="path"]')).toBeFocused();
  await tabStaysInside(page, prompt, 6);
  await prompt.locator('[name="path"]').fill('/tmp/half typed');
  await page.keyboard.press('Escape');
  await expect(prompt).toBeHidden();
  await expect(create).toBeVisible();
  await expect(name).toHaveValue('Keyboard Thesis');
  await expect(choose).toBeFocused();

  await tabStaysInside(page, create);
  await page.keyboard.press('Escape');
  await expect(create).toBeHidden();
  await expect(page.getByTestId('new-project-button')).toBeFocused();
  expect(pageErrors).toEqual([]);
});

test('a blank project name is refused in the interface language, not by the browser', async ({ page, core }) => {
  await openApp(page, core);
  await page.getByTestId('new-project-button').click();
  const create = page.getByTestId('create-project-dialog');
  await create.getByRole('button', { name: '确认创建课题' }).click();
  await expect(create.getByTestId('field-error')).toHaveText('请填写课题名称');
  await expect(create.locator('#pm-project-name')).toBeFocused();
  await expect(create.locator('#pm-project-name')).toHaveAttribute('aria-invalid', 'true');
  // The browser's own check never ran: the form is left to the interface.
  expect(await create.evaluate((form) => (form as HTMLFormElement).noValidate)).toBe(true);
});

test('the project menu closes on Escape and gives focus back to its button', async ({ page, core }) => {
  await openApp(page, core);
  const button = page.getByTestId('project-button');
  await button.click();
  const dropdown = page.getByTestId('project-dropdown');
  await expect(dropdown).toBeVisible();
  await dropdown.locator('input').first().focus();
  await page.keyboard.press('Escape');
  await expect(dropdown).toBeHidden();
  await expect(button).toBeFocused();
});
