// The settings dialog against a real core: general settings and compute plans saved through the
// page, checked in the answers of the core and in the settings file itself.
import { copyFile, mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { callInPage, expect, SETTINGS_FILE, startCoreOn, test, type Core } from './fixtures';

type Settings = Record<string, unknown> & { profiles: Plan[]; active_profile_id: string };
type Plan = Record<string, unknown> & { id: string; name: string };
type StoredPlan = Plan & { api_key: string };
interface SettingsFile {
  profiles: StoredPlan[];
  active_profile_id: string;
  asr: { api_key: string; base_url: string; model: string; provider: string };
  options: Record<string, unknown>;
  [key: string]: unknown;
}

const SAVED = '算力方案与全局参数已安全保存（仅本人可读，绝不通过命令行传递 Key）';
const SETTINGS_DOOR = '算力方案、本地库、界面语言与外部 AI 设置';

function storedPlan(id: string, name: string, over: Partial<StoredPlan> = {}): StoredPlan {
  return {
    id,
    name,
    mode: 'byok',
    provider: 'custom',
    base_url: 'https://models.example.com/v1',
    api_key: '',
    vlm_model: 'vision-1',
    llm_model: '',
    requires_api_key: true,
    ...over,
  };
}

// A vault whose settings file already holds the advanced mode and two plans, one with a key. The
// loader adds the managed plan, so the dialog lists three.
function vaultWith(extra: Record<string, unknown> = {}): Record<string, string> {
  return {
    [SETTINGS_FILE]: JSON.stringify({
      ui_lang: 'zh',
      advanced_mode: true,
      active_profile_id: 'prof_keyed',
      profiles: [
        storedPlan('prof_keyed', 'Keyed Cloud', {
          provider: 'qwen_dashscope',
          base_url: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
          api_key: 'sk-stored-secret-7777',
        }),
        storedPlan('prof_local', 'Local Ollama', {
          mode: 'local',
          provider: 'ollama',
          base_url: 'http://127.0.0.1:11434/v1',
          vlm_model: 'qwen2.5vl:7b',
          requires_api_key: false,
        }),
      ],
      ...extra,
    }),
  };
}

async function readSettingsFile(core: Core): Promise<SettingsFile> {
  return JSON.parse(await readFile(core.settingsFile, 'utf8')) as SettingsFile;
}

async function getSettings(page: Page, core: Core): Promise<{ value: Settings; text: string }> {
  const result = await callInPage(page, core, 'get_settings');
  expect(result.ok).toBe(true);
  return { value: result.value as Settings, text: result.text };
}

// A vault moved by VANTREL_VAULT_ROOT gets no runtime copy; the project store needs its base schema.
const BASE_SCHEMA = path.resolve(import.meta.dirname, '../runtime/core/schema.sql');

async function openFrame(page: Page, core: Core): Promise<void> {
  await mkdir(path.join(core.vault, 'core'), { recursive: true });
  await copyFile(BASE_SCHEMA, path.join(core.vault, 'core', 'schema.sql'));
  await page.goto(core.url);
  await expect(page.getByTitle(SETTINGS_DOOR).first()).toBeVisible();
}

// Through the settings door of the navigation rail, as a user opens it.
async function openDialog(page: Page, core: Core): Promise<Locator> {
  await openFrame(page, core);
  await page.getByTitle(SETTINGS_DOOR).first().click();
  const dialog = page.getByRole('dialog', { name: '工作台设置' });
  await expect(dialog).toBeVisible();
  return dialog;
}

async function save(dialog: Locator): Promise<void> {
  await dialog.getByTestId('settings-save').click();
}

function message(dialog: Locator): Locator {
  return dialog.getByTestId('settings-message');
}

// Deleting a plan asks first, naming it; a stored key goes with it.
async function confirmDelete(page: Page, name: string): Promise<void> {
  const ask = page.getByTestId('plan-delete-confirm');
  await expect(ask).toBeVisible();
  await expect(ask).toContainText(`「${name}」`);
  await expect(ask).toContainText('API Key');
  await ask.getByTestId('plan-delete-confirm-confirm').click();
  await expect(ask).toHaveCount(0);
}

function planCard(dialog: Locator, name: string): Locator {
  return dialog.getByTestId('plan-card').filter({ hasText: name });
}

test.describe('with the advanced view', () => {
  test.use({ vaultFiles: vaultWith() });

  test('general settings are saved; a blank speech key keeps the stored one', async ({ page, core, pageErrors }) => {
    const dialog = await openDialog(page, core);
    await expect(dialog.getByTestId('advanced-badge')).toHaveText('进阶模式已开启');

    await dialog.getByTestId('opt-workers').fill('6');
    await dialog.getByTestId('opt-dpi').fill('220');
    await dialog.getByTestId('opt-tile-grid').fill('3x3');
    await dialog.getByTestId('opt-thinking').selectOption('low');
    await dialog.getByTestId('opt-local-ocr').selectOption('off');
    await dialog.getByTestId('opt-compliance-lock').check();
    await dialog.getByTestId('opt-telemetry').uncheck();
    await dialog.getByTestId('opt-auto-route').uncheck();
    await dialog.getByRole('button', { name: 'OpenAI Whisper' }).click();
    await dialog.getByTestId('asr-key').fill('  asr-secret-0123456789  ');
    await save(dialog);
    await expect(message(dialog)).toHaveText(SAVED);

    const { value, text } = await getSettings(page, core);
    expect(value).toMatchObject({
      workers: 6,
      dpi: 220,
      tile_grid: '3x3',
      thinking: 'low',
      local_ocr: 'off',
      cn_compliance_lock: true,
      telemetry_enabled: false,
      auto_route_by_security: false,
      asr_provider: 'openai_compatible',
      asr_base_url: 'https://api.openai.com/v1',
      asr_model: 'whisper-1',
      has_asr_api_key: true,
      active_profile_id: 'prof_keyed',
      compute_routing_mode: 'unified',
    });
    expect(text).not.toContain('asr-secret-0123456789');
    expect(text).not.toContain('sk-stored-secret-7777');
    let file = await readSettingsFile(core);
    expect(file.asr.api_key).toBe('asr-secret-0123456789');
    expect(file.options).toMatchObject({ workers: 6, dpi: 220, tile_grid: '3x3', thinking: 'low' });
    expect(file.profiles.find((p) => p.id === 'prof_keyed')?.api_key).toBe('sk-stored-secret-7777');

    // The key fields start empty again; saving with them blank changes no key.
    await expect(dialog.getByTestId('asr-key')).toHaveValue('');
    await expect(dialog.getByTestId('editor-key')).toHaveValue('');
    await dialog.getByTestId('opt-workers').fill('3');
    await save(dialog);
    await expect(message(dialog)).toHaveText(SAVED);
    file = await readSettingsFile(core);
    expect(file.options.workers).toBe(3);
    expect(file.asr.api_key).toBe('asr-secret-0123456789');
    expect(file.profiles.find((p) => p.id === 'prof_keyed')?.api_key).toBe('sk-stored-secret-7777');
    expect(pageErrors).toEqual([]);
  });

  test('a plan is created from a template, edited, selected and deleted', async ({ page, core, pageErrors }) => {
    const dialog = await openDialog(page, core);
    // The managed plan is never offered for deletion.
    await expect(planCard(dialog, 'Keyed Cloud').getByTestId('plan-delete')).toHaveCount(1);
    const managed = dialog.locator('[data-testid=plan-card][data-plan-id=prof_vantrel_saas]');
    await expect(managed).toBeVisible();
    await expect(managed.getByTestId('plan-delete')).toHaveCount(0);

    await dialog.getByTestId('templates-toggle').click();
    await dialog.getByTestId('template-openai').click();
    await expect(message(dialog)).toHaveText('已载入预设模板「OpenAI 官方 (BYOK)」，核对后点击「保存并启用方案」即可加入列表');
    await expect(dialog.getByTestId('plan-editor-title')).toHaveText('新建算力方案：OpenAI 官方');

    await dialog.getByTestId('editor-name').fill('  E2E Remote  ');
    await dialog.getByTestId('editor-base-url').fill(' https://models.example.org/v1 ');
    await dialog.getByTestId('editor-vlm').fill('vision-e2e');
    await dialog.getByTestId('editor-llm').fill('text-e2e');
    await dialog.getByTestId('editor-key').fill('  sk-e2e-secret-000111  ');
    await save(dialog);
    await expect(message(dialog)).toHaveText(SAVED);

    let { value, text } = await getSettings(page, core);
    const created = value.profiles.find((p) => p.name === 'E2E Remote');
    expect(created).toMatchObject({
      mode: 'byok',
      provider: 'openai',
      base_url: 'https://models.example.org/v1',
      vlm_model: 'vision-e2e',
      llm_model: 'text-e2e',
      has_api_key: true,
      requires_api_key: true,
      network_scope: 'public',
    });
    expect(value.active_profile_id).toBe(created!.id);
    expect(text).not.toContain('sk-e2e-secret-000111');
    let file = await readSettingsFile(core);
    expect(file.profiles.find((p) => p.id === created!.id)?.api_key).toBe('sk-e2e-secret-000111');

    // The editor now holds the stored plan: an edit with a blank key keeps the key.
    await expect(dialog.getByTestId('plan-editor-title')).toHaveText('编辑方案：E2E Remote');
    await expect(dialog.getByTestId('editor-key')).toHaveAttribute('placeholder', '输入新 Key 以覆盖，或留空保持不变');
    await dialog.getByTestId('editor-vlm').fill('vision-e2e-2');
    await save(dialog);
    await expect(message(dialog)).toHaveText(SAVED);
    ({ value } = await getSettings(page, core));
    expect(value.profiles.filter((p) => p.name === 'E2E Remote')).toHaveLength(1);
    expect(value.profiles.find((p) => p.id === created!.id)?.vlm_model).toBe('vision-e2e-2');
    file = await readSettingsFile(core);
    expect(file.profiles.find((p) => p.id === created!.id)?.api_key).toBe('sk-e2e-secret-000111');

    // Picking a card in unified routing makes it the active plan at once.
    await planCard(dialog, 'Local Ollama').click();
    await expect(message(dialog)).toHaveText('已切换当前默认算力方案为「Local Ollama」');
    ({ value } = await getSettings(page, core));
    expect(value.active_profile_id).toBe('prof_local');
    await expect(planCard(dialog, 'Local Ollama')).toContainText('默认');

    // Escape in the question keeps the plan and the settings dialog.
    await planCard(dialog, 'E2E Remote').getByTestId('plan-delete').click();
    await expect(page.getByTestId('plan-delete-confirm')).toBeVisible();
    // The question has taken focus (it is the topmost dialog) before the key is pressed.
    await expect(page.getByTestId('plan-delete-confirm').getByRole('button', { name: '取消' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('plan-delete-confirm')).toHaveCount(0);
    await expect(dialog).toBeVisible();
    await expect(planCard(dialog, 'E2E Remote')).toHaveCount(1);
    await planCard(dialog, 'E2E Remote').getByTestId('plan-delete').click();
    await confirmDelete(page, 'E2E Remote');
    await expect(message(dialog)).toHaveText('已删除该算力方案');
    ({ value } = await getSettings(page, core));
    expect(value.profiles.map((p) => p.id)).not.toContain(created!.id);
    file = await readSettingsFile(core);
    expect(file.profiles.map((p) => p.id)).toEqual(['prof_keyed', 'prof_local', 'prof_vantrel_saas']);
    expect(file.profiles[0].api_key).toBe('sk-stored-secret-7777');
    await expect(planCard(dialog, 'E2E Remote')).toHaveCount(0);
    expect(pageErrors).toEqual([]);
  });

  test('a plan the core would refuse is refused in the user\'s words, other core refusals are shown, and nothing is saved', async ({ page, core }) => {
    const dialog = await openDialog(page, core);
    const before = await readFile(core.settingsFile, 'utf8');

    await dialog.getByTestId('editor-base-url').fill('   ');
    await save(dialog);
    await expect(message(dialog)).toHaveText('请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）。');
    await dialog.getByTestId('editor-base-url').fill('https://models.example.com/v1');
    await dialog.getByTestId('editor-vlm').fill('');
    await save(dialog);
    await expect(message(dialog)).toHaveText('请填写视觉解析模型（VLM）名称。');
    // A failed save keeps what was typed.
    await expect(dialog.getByTestId('editor-base-url')).toHaveValue('https://models.example.com/v1');
    expect(await readFile(core.settingsFile, 'utf8')).toBe(before);

    // A plan removed behind the dialog's back, by another core on the vault (a second window,
    // whose changes this page is not told of): selecting it shows the core's text.
    const other = await startCoreOn(core);
    try {
      const gone = await fetch(`${other.core.origin}/invoke/delete_model_profile`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vantrel-Token': other.core.token },
        body: JSON.stringify({ profileId: 'prof_local' }),
      }).then((r) => r.json() as Promise<{ ok: boolean }>);
      expect(gone.ok).toBe(true);
    } finally {
      await other.stop();
    }
    // The editor still holds the refused edits: the pick asks first, and goes on once discarded.
    await planCard(dialog, 'Local Ollama').click();
    await page.getByTestId('settings-switch-plan-confirm').click();
    await expect(message(dialog)).toHaveText('切换方案失败：算力方案不存在: prof_local');
    // While this tab asks whether to delete a plan, the other plan goes through this core: the
    // dialog is told (its card goes at once), and the delete then asked for is the core's to refuse.
    await planCard(dialog, 'Keyed Cloud').getByTestId('plan-delete').click();
    await expect(page.getByTestId('plan-delete-confirm')).toBeVisible();
    expect((await callInPage(page, core, 'delete_model_profile', { profileId: 'prof_vantrel_saas' })).ok).toBe(true);
    await confirmDelete(page, 'Keyed Cloud');
    await expect(message(dialog)).toHaveText('删除失败：至少需要保留 1 个算力方案');
    await expect(dialog.getByTestId('plan-card')).toHaveCount(1);
    const { value } = await getSettings(page, core);
    expect(value.profiles.map((p) => p.id)).toEqual(['prof_keyed']);
  });

  test('a blank plan name is named after the provider', async ({ page, core }) => {
    const dialog = await openDialog(page, core);
    await planCard(dialog, 'Local Ollama').click();
    await expect(message(dialog)).toHaveText('已切换当前默认算力方案为「Local Ollama」');
    await expect(dialog.getByTestId('plan-editor-title')).toHaveText('编辑方案：Local Ollama');
    await dialog.getByTestId('editor-name').fill('   ');
    await save(dialog);
    await expect(message(dialog)).toHaveText(SAVED);
    const { value } = await getSettings(page, core);
    expect(value.profiles.find((p) => p.id === 'prof_local')?.name).toBe('ollama 方案');
  });

  test('split routing sends both channels and keeps them when the chat plan is edited', async ({ page, core }) => {
    const dialog = await openDialog(page, core);
    await dialog.getByTestId('routing-split').click();
    await expect(dialog.getByTestId('channel-vlm')).toBeVisible();
    await dialog.getByTestId('channel-chat').selectOption('prof_local');
    await expect
      .poll(async () => (await getSettings(page, core)).value)
      .toMatchObject({ compute_routing_mode: 'split', active_profile_id: 'prof_keyed', llm_profile_id: 'prof_local' });

    await planCard(dialog, 'Local Ollama').click();
    await expect(message(dialog)).toHaveText(
      '已载入「Local Ollama」参数至下方编辑框（双通道指派保持不变，填好 Key 后点击底部保存即可）',
    );
    await dialog.getByTestId('editor-llm').fill('qwen2.5:14b');
    await save(dialog);
    await expect(message(dialog)).toHaveText(SAVED);
    const { value } = await getSettings(page, core);
    expect(value).toMatchObject({ compute_routing_mode: 'split', active_profile_id: 'prof_keyed', llm_profile_id: 'prof_local' });
    expect(value.profiles.find((p) => p.id === 'prof_local')?.llm_model).toBe('qwen2.5:14b');

    await dialog.getByTestId('routing-unified').click();
    await expect
      .poll(async () => (await getSettings(page, core)).value)
      .toMatchObject({ compute_routing_mode: 'unified', llm_profile_id: '' });
  });
});

test.describe('with the essential view', () => {
  test.use({ vaultFiles: vaultWith({ advanced_mode: false }) });

  test('only the compliance lock shows, and a key typed for a cloud provider is stored', async ({ page, core }) => {
    const dialog = await openDialog(page, core);
    await expect(dialog.getByTestId('essential-tip')).toBeVisible();
    await expect(dialog.getByTestId('opt-auto-route')).toHaveCount(0);
    await expect(dialog.getByTestId('opt-telemetry')).toHaveCount(0);
    await expect(dialog.getByTestId('plan-editor')).toHaveCount(0);

    await dialog.getByTestId('essential-provider').selectOption('deepseek');
    await expect(message(dialog)).toHaveText('已载入预设模板「DeepSeek 官方 (BYOK)」，核对后点击「保存并启用方案」即可加入列表');
    await dialog.getByTestId('essential-key').fill('sk-deepseek-essential-42');
    await dialog.getByTestId('opt-compliance-lock').check();
    await save(dialog);
    await expect(message(dialog)).toHaveText(SAVED);

    const { value, text } = await getSettings(page, core);
    const plan = value.profiles.find((p) => p.name === 'DeepSeek 官方（BYOK）');
    expect(plan).toMatchObject({ provider: 'deepseek', has_api_key: true });
    expect(value.active_profile_id).toBe(plan!.id);
    expect(value.cn_compliance_lock).toBe(true);
    expect(text).not.toContain('sk-deepseek-essential-42');
    const file = await readSettingsFile(core);
    expect(file.profiles.find((p) => p.id === plan!.id)?.api_key).toBe('sk-deepseek-essential-42');
  });

  test('the LAN card stays locked until switched on', async ({ page, core }) => {
    await openFrame(page, core);
    await page.evaluate(() => localStorage.setItem('pm_enterprise_firm_enabled_v1', '0'));
    await page.reload();
    await page.getByTitle(SETTINGS_DOOR).first().click();
    const dialog = page.getByRole('dialog', { name: '工作台设置' });
    await dialog.getByTestId('mode-card-on_premise').click();
    await expect(dialog.getByTestId('lan-notice')).toBeVisible();
    await dialog.getByRole('button', { name: '开启局域网模型' }).click();
    await expect(message(dialog)).toHaveText('已开启「局域网本地部署模型」，现可配置局域网内其他主机或内网服务器模型。');
    expect(await page.evaluate(() => localStorage.getItem('pm_enterprise_firm_enabled_v1'))).toBe('1');
    await dialog.getByTestId('mode-card-on_premise').click();
    await expect(message(dialog)).toHaveText('已载入预设模板「局域网主机 (Ollama)」，核对后点击「保存并启用方案」即可加入列表');
  });
});
