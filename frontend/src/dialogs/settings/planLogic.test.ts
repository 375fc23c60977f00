import { describe, expect, it } from 'vitest';
import type { PublicProfile, PublicSettings } from '../../core/settingsTypes';
import { makeTr } from '../../core/lang';
import { CoreError } from '../../core/coreError';
import { PLAN_TEMPLATES, templateByKey } from './catalog';
import {
  applyLocalChoice,
  channelChange,
  channelOptionLabel,
  channelsAfterPlanSave,
  draftFromProfile,
  draftFromTemplate,
  generalFormError,
  generalFromSettings,
  INITIAL_DRAFT,
  initialChannels,
  initialEditor,
  isWindowsPlatform,
  keyState,
  lanSwitchFrom,
  messages,
  modelLine,
  routingChange,
  settingsPayload,
  upsertPayload,
  type Channels,
  planDraftError,
} from './planLogic';

function plan(id: string, over: Partial<PublicProfile> = {}): PublicProfile {
  return {
    id,
    name: `Plan ${id}`,
    mode: 'byok',
    provider: 'custom',
    base_url: 'https://models.example.com/v1',
    has_api_key: false,
    api_key_masked: '',
    vlm_model: 'vision-1',
    llm_model: '',
    requires_api_key: true,
    network_scope: 'public',
    ...over,
  };
}

function settingsWith(profiles: PublicProfile[], over: Partial<PublicSettings> = {}): PublicSettings {
  return {
    edition: 'vantrel',
    bundle_id: 'dev.korvath.vantrel',
    mcp_server_name: 'vantrel-academic',
    ui_lang: 'zh',
    chat_send_key: 'enter',
    compute_routing_mode: 'unified',
    llm_profile_id: '',
    vault_root: '/v',
    db_path: '/v/out/vault/vantrel.db',
    python_path: '',
    provider: 'legacy',
    model: 'legacy-vision',
    llm_model: 'legacy-text',
    base_url: 'https://legacy.example.com/v1',
    has_api_key: false,
    api_key_masked: '',
    dpi: 0,
    local_ocr: '',
    tile_grid: '2x2',
    tile_overlap: 0.1,
    thinking: 'low',
    workers: 4,
    max_tokens: 8192,
    active_profile_id: profiles[0]?.id ?? '',
    auto_route_by_security: true,
    cn_compliance_lock: false,
    telemetry_enabled: true,
    advanced_mode: false,
    onboarding_completed: true,
    profiles,
    asr_provider: '',
    asr_base_url: '',
    asr_model: '',
    has_asr_api_key: false,
    asr_api_key_masked: '',
    lawyer_profile: {
      law_firm_cn: '',
      law_firm_en: '',
      law_firm_address: '',
      law_firm_phone: '',
      lawyer_name: '',
      lawyer_title: '',
      lawyer_license_no: '',
      lawyer_phone: '',
    },
    ...over,
  };
}

const unified: Channels = { routing: 'unified', vlm: 'a', chat: 'a' };
const tr = { zh: makeTr('zh'), en: makeTr('en'), ja: makeTr('ja') };

describe('plan save request', () => {
  const existing = { ...draftFromProfile(plan('a')), name: '  Remote  ', baseUrl: ' https://x.example.com/v1 ', vlmModel: ' v ', llmModel: ' t ' };

  it('leaves a blank or all-space key field out, so the stored key stays', () => {
    for (const key of ['', '   ', '\t']) {
      const payload = upsertPayload(existing, key, unified);
      expect('api_key' in payload).toBe(false);
      expect('clear_api_key' in payload).toBe(false);
    }
  });

  it('sends a typed key trimmed', () => {
    expect(upsertPayload(existing, '  sk-new-key  ', unified).api_key).toBe('sk-new-key');
  });

  it('trims name, base URL and both models, and keeps the plan id', () => {
    const payload = upsertPayload(existing, '', unified);
    expect(payload).toMatchObject({ id: 'a', name: 'Remote', base_url: 'https://x.example.com/v1', vlm_model: 'v', llm_model: 't' });
  });

  it('marks an edit of a listed plan, so a plan deleted elsewhere is not re-created', () => {
    expect(upsertPayload(existing, '', unified).existing).toBe(true);
    expect('existing' in upsertPayload(draftFromTemplate(templateByKey('ollama')!), '', unified)).toBe(false);
  });

  it('names a plan with a blank name after its provider', () => {
    expect(upsertPayload({ ...existing, name: '   ', provider: 'ollama' }, '', unified).name).toBe('ollama 方案');
  });

  it('sends no id for a new plan', () => {
    const payload = upsertPayload(draftFromTemplate(templateByKey('ollama')!), '', unified);
    expect('id' in payload).toBe(false);
    expect(payload).toMatchObject({ mode: 'local', provider: 'ollama', base_url: 'http://127.0.0.1:11434/v1', requires_api_key: false, activate: true });
  });

  it.each([
    { name: 'unified edit', draftId: 'b', channels: unified, want: true },
    { name: 'split, new plan', draftId: null, channels: { routing: 'split', vlm: 'a', chat: 'b' }, want: true },
    { name: 'split, vision channel plan', draftId: 'a', channels: { routing: 'split', vlm: 'a', chat: 'b' }, want: true },
    { name: 'split, chat channel plan', draftId: 'b', channels: { routing: 'split', vlm: 'a', chat: 'b' }, want: false },
  ] as const)('activates the saved plan: $name', ({ draftId, channels, want }) => {
    const payload = upsertPayload({ ...existing, id: draftId }, '', channels as Channels);
    expect(payload.activate).toBe(want);
  });
});

describe('plan ids carried by the save', () => {
  const answer = settingsWith([plan('a'), plan('b'), plan('new')], { active_profile_id: 'new' });

  it('unified routing takes the answer and clears the chat plan', () => {
    expect(channelsAfterPlanSave(answer, { ...INITIAL_DRAFT, id: 'b' }, unified)).toEqual({ activeId: 'new', llmId: '' });
  });

  it('split routing editing an existing plan keeps both channels', () => {
    const split: Channels = { routing: 'split', vlm: 'a', chat: 'b' };
    expect(channelsAfterPlanSave(answer, { ...INITIAL_DRAFT, id: 'b' }, split)).toEqual({ activeId: 'a', llmId: 'b' });
  });

  it('split routing saving a new plan makes it the vision plan', () => {
    const split: Channels = { routing: 'split', vlm: 'a', chat: '' };
    expect(channelsAfterPlanSave(answer, INITIAL_DRAFT, split)).toEqual({ activeId: 'new', llmId: 'new' });
  });
});

describe('general settings request', () => {
  const form = generalFromSettings(settingsWith([plan('a')]));

  it('starts from the settings with the documented fallbacks', () => {
    expect(form).toMatchObject({ localOcr: 'auto', dpi: '300', workers: '4', asrProvider: 'auto', asrModel: 'FunAudioLLM/SenseVoiceSmall', asrKey: '' });
  });

  it('sends every general key, trims the speech fields and omits a blank speech key', () => {
    const payload = settingsPayload({ ...form, asrBaseUrl: ' http://h/v1 ', asrModel: ' m ', asrKey: '   ' }, 'unified', 'a', '');
    expect(Object.keys(payload).sort()).toEqual(
      [
        'active_profile_id', 'asr_base_url', 'asr_model', 'asr_provider', 'auto_route_by_security', 'cn_compliance_lock',
        'compute_routing_mode', 'db_path', 'dpi', 'llm_profile_id', 'local_ocr', 'telemetry_enabled', 'thinking',
        'tile_grid', 'workers',
      ].sort(),
    );
    expect(payload).toMatchObject({ asr_base_url: 'http://h/v1', asr_model: 'm', dpi: 300, workers: 4 });
    expect('ui_lang' in payload).toBe(false);
  });

  it('sends a typed speech key trimmed', () => {
    expect(settingsPayload({ ...form, asrKey: ' asr-key ' }, 'unified', 'a', '').asr_api_key).toBe('asr-key');
  });

  it('sends 0 for an emptied number field', () => {
    expect(settingsPayload({ ...form, workers: '' }, 'unified', 'a', '').workers).toBe(0);
  });

  it('checks workers and DPI in the interface language before a save', () => {
    const en = makeTr('en');
    const cases: { workers: string; dpi: string; want: string | null }[] = [
      { workers: '5', dpi: '300', want: null },
      { workers: '1', dpi: '100', want: null },
      { workers: '12', dpi: '400', want: null },
      { workers: '', dpi: '300', want: 'Workers must be a whole number from 1 to 12' },
      { workers: '13', dpi: '300', want: 'Workers must be a whole number from 1 to 12' },
      { workers: '2.5', dpi: '300', want: 'Workers must be a whole number from 1 to 12' },
      { workers: '5', dpi: '99', want: 'PDF DPI must be a whole number from 100 to 400' },
      { workers: '5', dpi: 'abc', want: 'PDF DPI must be a whole number from 100 to 400' },
    ];
    for (const c of cases) expect(generalFormError({ ...form, workers: c.workers, dpi: c.dpi }, en), JSON.stringify(c)).toBe(c.want);
    expect(generalFormError({ ...form, workers: '0' }, makeTr('ja'))).toBe('並列数は 1～12 の整数で入力してください');
  });
});

describe('editor start', () => {
  const cloud = plan('cloud', { provider: 'deepseek' });
  const local = plan('local', { mode: 'local', network_scope: 'loopback', requires_api_key: false });

  it('loads the active plan', () => {
    const s = settingsWith([cloud, local], { active_profile_id: 'local' });
    expect(initialEditor(s, null, false, INITIAL_DRAFT).draft.id).toBe('local');
  });

  it('for a local-only project picks the first local plan', () => {
    const s = settingsWith([cloud, local], { active_profile_id: 'cloud' });
    expect(initialEditor(s, { security_level: 'local_only' }, true, INITIAL_DRAFT).draft.id).toBe('local');
  });

  it('for a local-only project without a local plan loads the Ollama template as a new plan', () => {
    const s = settingsWith([cloud]);
    const start = initialEditor(s, { security_level: 'local_only' }, true, INITIAL_DRAFT);
    expect(start.fromTemplate).toBe(true);
    expect(start.draft).toEqual(draftFromTemplate(templateByKey('ollama')!));
  });

  it('without plans keeps the editor and takes the legacy model fields', () => {
    const start = initialEditor(settingsWith([]), null, false, INITIAL_DRAFT);
    expect(start.draft).toMatchObject({ id: null, name: INITIAL_DRAFT.name, vlmModel: 'legacy-vision', llmModel: 'legacy-text', baseUrl: 'https://legacy.example.com/v1' });
  });
});

describe('routing', () => {
  const plans = [plan('a'), plan('ds', { provider: 'deepseek' })];

  it('reads the channels from the settings', () => {
    expect(initialChannels(settingsWith(plans, { active_profile_id: 'a' }))).toEqual({ routing: 'unified', vlm: 'a', chat: 'ds' });
    expect(initialChannels(settingsWith(plans, { compute_routing_mode: 'split', llm_profile_id: ' a ' })).chat).toBe('a');
  });

  it('switching to unified sends an empty chat plan', () => {
    const s = settingsWith(plans);
    expect(routingChange('unified', { routing: 'split', vlm: 'a', chat: 'ds' }, s).payload).toEqual({
      compute_routing_mode: 'unified',
      active_profile_id: 'a',
      llm_profile_id: '',
    });
  });

  it('switching to split with no chat channel picks the first deepseek plan, else the vision plan', () => {
    expect(routingChange('split', { routing: 'unified', vlm: 'a', chat: '' }, settingsWith(plans)).payload.llm_profile_id).toBe('ds');
    expect(routingChange('split', { routing: 'unified', vlm: 'a', chat: '' }, settingsWith([plan('a')])).payload.llm_profile_id).toBe('a');
  });

  it('a channel choice always sends split routing with both plans', () => {
    expect(channelChange('chat', 'ds', { routing: 'split', vlm: 'a', chat: 'a' }).payload).toEqual({
      compute_routing_mode: 'split',
      active_profile_id: 'a',
      llm_profile_id: 'ds',
    });
  });
});

describe('readiness shown in the plan list', () => {
  it.each([
    { over: { requires_api_key: true, has_api_key: true }, state: 'saved', option: '就绪' },
    { over: { requires_api_key: true, has_api_key: false }, state: 'missing', option: '待填Key' },
    { over: { requires_api_key: false, has_api_key: false }, state: 'free', option: '就绪' },
  ])('key state $state', ({ over, state, option }) => {
    const p = plan('a', over);
    expect(keyState(p)).toBe(state);
    expect(channelOptionLabel(p, 'vlm', tr.zh)).toBe(`Plan a (vision-1) · ${option}`);
  });

  it('the chat channel names the text model, or the vision model when it is blank', () => {
    expect(channelOptionLabel(plan('a', { llm_model: ' text-1 ', has_api_key: true }), 'chat', tr.en)).toBe('Plan a (text-1) · Ready');
    expect(channelOptionLabel(plan('a', { llm_model: '  ' }), 'chat', tr.ja)).toBe('Plan a (vision-1) · キー未設定');
  });

  it('the model line shows the text model only when set and different', () => {
    expect(modelLine(plan('a', { llm_model: 'vision-1' }))).toBe('VLM: vision-1');
    expect(modelLine(plan('a', { llm_model: 'text-1' }))).toBe('VLM: vision-1 · LLM: text-1');
  });
});

describe('messages', () => {
  it('carry the plan name and the core text unchanged', () => {
    expect(messages.planLoadedSplit('P', tr.zh)).toBe('已载入「P」参数至下方编辑框（双通道指派保持不变，填好 Key 后点击底部保存即可）');
    expect(messages.planLoadedSplit('P', tr.en)).toBe('Loaded "P" into editor below (split channel assignment preserved).');
    expect(messages.planSwitched('P', tr.en)).toBe('Switched active compute profile to "P"');
    expect(messages.planSwitched('P', tr.ja)).toBe('現在の既定プロファイルを「P」に切り替えました');
    expect(messages.saveFailed(new CoreError('算力方案名称不能为空', 'plans.empty_name'))).toBe('保存失败：算力方案名称不能为空');
    expect(messages.deleteFailed(new CoreError('至少需要保留 1 个算力方案', 'plans.keep_one'))).toBe('删除失败：至少需要保留 1 个算力方案');
    expect(messages.saveFailed('保存配置失败: 只读')).toBe('保存失败：保存配置失败: 只读');
    expect(messages.deleteFailed('x', makeTr('en'))).toBe('Deleting failed.\nDetails: x');
    expect(messages.saveFailed('x', makeTr('ja'))).toBe('保存に失敗しました。\n詳細：x');
    expect(messages.templateLoaded(PLAN_TEMPLATES[3].label)).toBe('已载入预设模板「DeepSeek 官方 (BYOK)」，核对后点击「保存并启用方案」即可加入列表');
  });
});

describe('small rules', () => {
  it('the local selector switches the editor to a loopback plan without key', () => {
    const next = applyLocalChoice(INITIAL_DRAFT, 'lm_studio::qwen2.5-vl-7b-instruct');
    expect(next).toMatchObject({ mode: 'local', provider: 'lm_studio', baseUrl: 'http://127.0.0.1:1234/v1', vlmModel: 'qwen2.5-vl-7b-instruct', requiresKey: false });
    expect(applyLocalChoice(INITIAL_DRAFT, 'ollama::')).toBe(INITIAL_DRAFT);
  });

  it('the LAN switch is off only for a stored "0"', () => {
    expect(lanSwitchFrom(null)).toBe(true);
    expect(lanSwitchFrom('1')).toBe(true);
    expect(lanSwitchFrom('yes')).toBe(true);
    expect(lanSwitchFrom('0')).toBe(false);
  });

  it('Windows is recognised from the platform, else the user agent', () => {
    expect(isWindowsPlatform('Win32', '')).toBe(true);
    expect(isWindowsPlatform('MacIntel', 'Windows NT')).toBe(false);
    expect(isWindowsPlatform('', 'Mozilla/5.0 (Windows NT 10.0)')).toBe(true);
    expect(isWindowsPlatform('Linux x86_64', '')).toBe(false);
  });
});

describe('planDraftError', () => {
  const draft = { name: 'Mine', baseUrl: 'http://127.0.0.1:11434/v1', vlmModel: 'qwen2.5vl:7b' };
  it.each([
    ['a complete plan', draft, null],
    ['a blank name (the core names it after the provider)', { ...draft, name: '  ' }, null],
    ['an address without a scheme', { ...draft, baseUrl: 'api.deepseek.com' }, { zh: '请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）。', en: 'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1).' }],
    ['an ftp address', { ...draft, baseUrl: 'ftp://host/v1' }, { zh: '请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）。', en: 'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1).' }],
    ['an address with a space', { ...draft, baseUrl: 'http://a b/v1' }, { zh: '请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）。', en: 'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1).' }],
    ['no vision model', { ...draft, vlmModel: '' }, { zh: '请填写视觉解析模型（VLM）名称。', en: 'Enter the name of the vision model (VLM).' }],
  ])('%s', (_name, input, want) => {
    expect(planDraftError(input, makeTr('zh'))).toBe(want?.zh ?? null);
    expect(planDraftError(input, makeTr('en'))).toBe(want?.en ?? null);
  });
});

describe('a failed plan action whose refusal the interface words by its kind', () => {
  it.each([
    ['zh', '保存失败：请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）'],
    ['en', 'Saving failed: Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1)'],
    ['ja', '保存に失敗しました：有効な Base URL を入力してください（例：https://api.deepseek.com または http://127.0.0.1:11434/v1）'],
  ] as const)('reads in %s as the head and the words, never the core\'s Chinese in English or Japanese', (lang, want) => {
    const refused = new CoreError('请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）', 'plans.bad_base_url');
    expect(messages.saveFailed(refused, makeTr(lang))).toBe(want);
  });

  it('keeps a cause without a kind on the details line', () => {
    expect(messages.deleteFailed(new Error('disk full'), makeTr('en'))).toBe('Deleting failed.\nDetails: disk full');
    const gone = new CoreError('算力方案不存在: prof_x', 'plans.not_found', { id: 'prof_x' });
    expect(messages.switchFailed(gone, makeTr('en'))).toBe('Switching the profile failed: This compute profile no longer exists (it may have been deleted in another window)');
    expect(messages.switchFailed(gone)).toBe('切换方案失败：算力方案不存在: prof_x');
  });
});
