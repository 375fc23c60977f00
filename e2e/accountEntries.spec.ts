// The account dialog opens from every place that offers it: the navigation rail, the project bar,
// the redaction view and the settings dialog (which closes first), against a real core.
import { expect, openApp, test } from './fixtures';
import { call } from './readerLibrary';

test('the account dialog opens from the rail, the project bar, the redaction view and the settings dialog', async ({ page, core }) => {
  await call(core, 'create_case', { name: '账户入口课题', caseNumber: null, securityLevel: 'saas' });
  await openApp(page, core);
  const dialog = page.getByTestId('account-dialog');

  const closeAccount = async () => {
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
  };

  await page.getByTestId('nav-rail').getByRole('button', { name: '账户', exact: true }).click();
  await expect(dialog).toBeVisible();
  await closeAccount();

  await page.getByTestId('bar-account').click();
  await expect(dialog).toBeVisible();
  await closeAccount();

  await page.getByTestId('nav-rail').getByRole('button', { name: '脱敏', exact: true }).click();
  await page.getByTestId('redaction-view').getByTestId('redaction-account').click();
  await expect(dialog).toBeVisible();
  await closeAccount();

  await page.getByTestId('nav-rail').getByRole('button', { name: '设置', exact: true }).click();
  const settings = page.getByTestId('settings-dialog');
  await expect(settings).toBeVisible();
  await settings.getByTestId('settings-account').click();
  await expect(settings).toBeHidden();
  await expect(dialog).toBeVisible();
});
