// The settings dialog's decisions, kept free of React so they can be tested directly: what the
// editor loads, which plans the two channels point at, and the exact payloads sent to the core.
import { hasRequiredKey } from '../../core/computeReadiness';
import { sharedKindText } from '../../core/coreError';
import type { Lang, Tr } from '../../core/lang';
import { labelText, withValue } from '../../core/labels';
import type { PublicProfile, PublicSettings, UpdateSettingsPayload, UpsertProfilePayload } from '../../core/settingsTypes';
import { DEEPSEEK_URL, DEFAULT_ASR_MODEL, LM_STUDIO_LOCAL_URL, MODE_CARDS, OLLAMA_LOCAL_URL, templateByKey } from './catalog';
import type { PlanMode, PlanTemplate } from './catalog';
import { planLabel } from '../../core/planNames';

/** The plan in the editor; `id` null means a plan not saved yet. */
export interface PlanDraft {
  id: string | null;
  name: string;
  mode: string;
  provider: string;
  baseUrl: string;
  vlmModel: string;
  llmModel: string;
  requiresKey: boolean;
}

export type RoutingMode = 'unified' | 'split';

export const INITIAL_DRAFT: PlanDraft = {
  id: null,
  name: 'DeepSeek 官方（BYOK）',
  mode: 'byok',
  provider: 'deepseek',
  baseUrl: DEEPSEEK_URL,
  vlmModel: 'deepseek-flash',
  llmModel: '',
  requiresKey: true,
};

export function draftFromProfile(p: PublicProfile): PlanDraft {
  return {
    id: p.id,
    name: p.name,
    mode: p.mode,
    provider: p.provider,
    baseUrl: p.base_url,
    vlmModel: p.vlm_model,
    llmModel: p.llm_model ?? '',
    requiresKey: p.requires_api_key,
  };
}

export function draftFromTemplate(t: PlanTemplate): PlanDraft {
  return {
    id: null,
    name: t.name,
    mode: t.mode,
    provider: t.provider,
    baseUrl: t.baseUrl,
    vlmModel: t.vlmModel,
    llmModel: t.llmModel,
    requiresKey: t.requiresKey,
  };
}

/** The plan mode that suits a project's confidentiality level. */
export function modeForLevel(level: string | null | undefined): PlanMode {
  if (level === 'saas') return 'saas';
  if (level === 'local_only') return 'local';
  if (level === 'on_premise') return 'on_premise';
  return 'byok';
}

export interface EditorStart {
  draft: PlanDraft;
  /** A template was loaded because no plan suits the project. */
  fromTemplate: boolean;
}

/** What the editor holds when the dialog (re)initialises from the settings. */
export function initialEditor(
  settings: PublicSettings,
  project: { security_level?: string | null } | null | undefined,
  focusCaseCompute: boolean,
  previous: PlanDraft,
): EditorStart {
  const plans = settings.profiles ?? [];
  let plan: PublicProfile | undefined = plans.find((p) => p.id === settings.active_profile_id) ?? plans[0];
  if (focusCaseCompute && project) {
    const wanted = modeForLevel(project.security_level);
    if (!plan || plan.mode !== wanted) {
      plan = plans.find((p) => p.mode === wanted);
      if (!plan) {
        const card = MODE_CARDS.find((c) => c.id === wanted);
        const template = card ? templateByKey(card.defaultTemplate) : undefined;
        if (template) return { draft: draftFromTemplate(template), fromTemplate: true };
      }
    }
  }
  if (plan) return { draft: draftFromProfile(plan), fromTemplate: false };
  // No plans at all: keep what the editor holds and take the legacy single-provider fields.
  return {
    draft: {
      ...previous,
      id: null,
      vlmModel: settings.model ?? '',
      llmModel: settings.llm_model ?? '',
      baseUrl: settings.base_url ?? '',
    },
    fromTemplate: false,
  };
}

export interface Channels {
  routing: RoutingMode;
  vlm: string;
  chat: string;
}

export function initialChannels(settings: PublicSettings): Channels {
  const plans = settings.profiles ?? [];
  const first = plans[0]?.id ?? '';
  const deepseek = plans.find((p) => p.provider === 'deepseek')?.id ?? '';
  return {
    routing: settings.compute_routing_mode === 'split' ? 'split' : 'unified',
    vlm: settings.active_profile_id || first,
    chat: (settings.llm_profile_id ?? '').trim() || deepseek || settings.active_profile_id || first,
  };
}

/** Switching the routing mode: the channels it settles on and the settings update it sends. */
export function routingChange(
  mode: RoutingMode,
  current: Channels,
  settings: PublicSettings,
): { channels: Channels; payload: UpdateSettingsPayload } {
  const plans = settings.profiles ?? [];
  const vlm = current.vlm || settings.active_profile_id || plans[0]?.id || '';
  const chat = current.chat || plans.find((p) => p.provider === 'deepseek')?.id || vlm;
  return {
    channels: { routing: mode, vlm, chat },
    payload: {
      compute_routing_mode: mode,
      active_profile_id: vlm,
      llm_profile_id: mode === 'split' ? chat : '',
    },
  };
}

/** Choosing a plan for one channel under split routing. */
export function channelChange(
  channel: 'vlm' | 'chat',
  planId: string,
  current: Channels,
): { channels: Channels; payload: UpdateSettingsPayload } {
  const vlm = channel === 'vlm' ? planId : current.vlm;
  const chat = channel === 'chat' ? planId : current.chat;
  return {
    channels: { routing: 'split', vlm, chat },
    payload: { compute_routing_mode: 'split', active_profile_id: vlm, llm_profile_id: chat },
  };
}

/** The saved plan becomes active unless split routing edits a plan other than the vision channel's. */
export function shouldActivate(draft: PlanDraft, channels: Channels): boolean {
  return channels.routing === 'unified' || draft.id === null || draft.id === channels.vlm;
}

export function upsertPayload(draft: PlanDraft, keyInput: string, channels: Channels): UpsertProfilePayload {
  const name = draft.name.trim() || `${draft.provider} 方案`;
  const payload: UpsertProfilePayload = {
    name,
    mode: draft.mode,
    provider: draft.provider,
    base_url: draft.baseUrl.trim(),
    vlm_model: draft.vlmModel.trim(),
    llm_model: draft.llmModel.trim(),
    requires_api_key: draft.requiresKey,
    activate: shouldActivate(draft, channels),
  };
  if (draft.id !== null) {
    payload.id = draft.id;
    // A plan deleted in another tab meanwhile is refused, not brought back by this save.
    payload.existing = true;
  }
  // A blank field keeps the stored key: the key is left out of the request altogether.
  const key = keyInput.trim();
  if (key !== '') payload.api_key = key;
  return payload;
}

/** The two plan ids the save's settings update carries, worked out from the plan save's answer. */
export function channelsAfterPlanSave(
  answer: PublicSettings,
  draft: PlanDraft,
  channels: Channels,
): { activeId: string; llmId: string } {
  const activeId =
    channels.routing === 'split' && draft.id !== null && channels.vlm !== '' ? channels.vlm : answer.active_profile_id;
  const llmId = channels.routing === 'split' ? channels.chat || activeId : '';
  return { activeId, llmId };
}

/** The general controls of the compute tab as the form holds them. */
export interface GeneralForm {
  localOcr: string;
  tileGrid: string;
  thinking: string;
  workers: string;
  dpi: string;
  asrProvider: string;
  asrBaseUrl: string;
  asrModel: string;
  asrKey: string;
  dbPath: string;
  autoRoute: boolean;
  complianceLock: boolean;
  telemetry: boolean;
}

export function generalFromSettings(s: PublicSettings): GeneralForm {
  return {
    localOcr: s.local_ocr || 'auto',
    tileGrid: s.tile_grid ?? '',
    thinking: s.thinking ?? '',
    workers: String(s.workers ?? 0),
    dpi: String(s.dpi ? s.dpi : 300),
    asrProvider: s.asr_provider || 'auto',
    asrBaseUrl: s.asr_base_url ?? '',
    asrModel: s.asr_model || DEFAULT_ASR_MODEL,
    asrKey: '',
    dbPath: s.db_path ?? '',
    autoRoute: s.auto_route_by_security ?? true,
    complianceLock: s.cn_compliance_lock ?? false,
    telemetry: s.telemetry_enabled ?? true,
  };
}

/** The check of the general options before a save, in the interface's language; null when they pass. */
/** A plan the core would refuse, said in the user's language before anything is sent: an address
 *  that is not an http(s) address with a host, or no vision model. (A blank name is named after
 *  the provider by the core.) */
export function planDraftError(draft: Pick<PlanDraft, 'baseUrl' | 'vlmModel'>, tr: Tr): string | null {
  if (!isHttpAddress(draft.baseUrl.trim())) {
    return tr(
      '请填写有效的 Base URL（例如 https://api.deepseek.com 或 http://127.0.0.1:11434/v1）。',
      'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1).',
      '有効な Base URL を入力してください（例：https://api.deepseek.com または http://127.0.0.1:11434/v1）。',
    );
  }
  if (draft.vlmModel.trim() === '') return tr('请填写视觉解析模型（VLM）名称。', 'Enter the name of the vision model (VLM).', '画像解析モデル（VLM）の名前を入力してください。');
  return null;
}

function isHttpAddress(text: string): boolean {
  if (text === '' || /\s/u.test(text)) return false;
  try {
    const url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

export function generalFormError(form: GeneralForm, tr: Tr): string | null {
  const bounded = (text: string, low: number, high: number) => {
    const n = Number(text);
    return text.trim() !== '' && Number.isInteger(n) && n >= low && n <= high;
  };
  if (!bounded(form.workers, 1, 12)) return tr('并发数须为 1–12 之间的整数', 'Workers must be a whole number from 1 to 12', '並列数は 1～12 の整数で入力してください');
  if (!bounded(form.dpi, 100, 400)) return tr('PDF DPI 须为 100–400 之间的整数', 'PDF DPI must be a whole number from 100 to 400', 'PDF DPI は 100～400 の整数で入力してください');
  return null;
}

// An emptied number field sends 0; the core applies its own bounds.
function numberOf(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) && text.trim() !== '' ? Math.trunc(n) : 0;
}

export function settingsPayload(
  form: GeneralForm,
  routing: RoutingMode,
  activeId: string,
  llmId: string,
): UpdateSettingsPayload {
  const payload: UpdateSettingsPayload = {
    compute_routing_mode: routing,
    active_profile_id: activeId,
    llm_profile_id: llmId,
    db_path: form.dbPath,
    tile_grid: form.tileGrid,
    thinking: form.thinking,
    workers: numberOf(form.workers),
    dpi: numberOf(form.dpi),
    local_ocr: form.localOcr,
    auto_route_by_security: form.autoRoute,
    cn_compliance_lock: form.complianceLock,
    telemetry_enabled: form.telemetry,
    asr_provider: form.asrProvider,
    asr_base_url: form.asrBaseUrl.trim(),
    asr_model: form.asrModel.trim(),
  };
  const asrKey = form.asrKey.trim();
  if (asrKey !== '') payload.asr_api_key = asrKey;
  return payload;
}

/** The local model selector's choice ("provider::model") applied to the editor. */
export function applyLocalChoice(draft: PlanDraft, value: string): PlanDraft {
  const at = value.indexOf('::');
  if (at < 0) return draft;
  const provider = value.slice(0, at);
  const model = value.slice(at + 2);
  if (provider === '' || model === '') return draft;
  return {
    ...draft,
    mode: 'local',
    provider,
    baseUrl: provider === 'lm_studio' ? LM_STUDIO_LOCAL_URL : OLLAMA_LOCAL_URL,
    vlmModel: model,
    requiresKey: false,
  };
}

export function localChoices(draft: PlanDraft): { value: string; label: string }[] {
  const current = draft.vlmModel || 'qwen2.5vl:7b';
  return [
    { value: `ollama::${current}`, label: `Ollama · ${current}` },
    { value: 'ollama::qwen2.5vl:7b', label: 'Ollama · qwen2.5vl:7b' },
    { value: 'lm_studio::qwen2.5-vl-7b-instruct', label: 'LM Studio · qwen2.5-vl-7b-instruct' },
  ];
}

export type KeyState = 'saved' | 'missing' | 'free';

export function keyState(p: PublicProfile): KeyState {
  if (!p.requires_api_key) return 'free';
  return p.has_api_key ? 'saved' : 'missing';
}

/** One entry of a channel select: name, model, and whether the plan can be used as it stands. */
export function channelOptionLabel(p: PublicProfile, channel: 'vlm' | 'chat', tr: Tr): string {
  const model = channel === 'vlm' ? p.vlm_model : (p.llm_model ?? '').trim() || p.vlm_model;
  const state = hasRequiredKey(p) ? tr('就绪', 'Ready', '準備完了') : tr('待填Key', 'Needs Key', 'キー未設定');
  return `${withValue(labelText(planLabel(p, tr)) || p.id, model)} · ${state}`;
}

export function modelLine(p: PublicProfile): string {
  const llm = (p.llm_model ?? '').trim();
  return llm !== '' && llm !== p.vlm_model ? `VLM: ${p.vlm_model} · LLM: ${llm}` : `VLM: ${p.vlm_model}`;
}

export function canDelete(p: PublicProfile, plans: PublicProfile[]): boolean {
  return plans.length > 1 && p.mode !== 'saas';
}

/** Whether the web view reports a Windows platform (the OCR select then drops Apple Vision). */
export function isWindowsPlatform(platform: string | undefined, userAgent: string | undefined): boolean {
  const text = platform || userAgent || '';
  return text.toLowerCase().includes('win');
}

// The LAN switch is on unless "0" is stored; a storage that cannot be read counts as nothing stored.
export function lanSwitchFrom(stored: string | null): boolean {
  return stored !== '0';
}

const zhOnly: Tr = (zh) => zh;

/** A failure in the user's words; the core's text follows on a details line (in Chinese it reads
 *  on after a colon, being the core's own language). A failure of a kind the interface words reads
 *  on after the colon in every language, its own cause (if any) on the details line. */
function failedWith(head: [string, string, string], reason: unknown, tr: Tr): string {
  const lang = tr('zh', 'en', 'ja') as Lang;
  const worded = sharedKindText(reason, lang);
  if (worded !== null) return tr(`${head[0]}：${worded}`, `${head[1]}: ${worded}`, `${head[2]}：${worded}`);
  const error = errorText(reason);
  return tr(`${head[0]}：${error}`, `${head[1]}.\nDetails: ${error}`, `${head[2]}。\n詳細：${error}`);
}

/** The dialog's messages, in the interface's language (Chinese when no language is given). */
export const messages = {
  planLoadedSplit: (name: string, tr: Tr) =>
    tr(
      `已载入「${name}」参数至下方编辑框（双通道指派保持不变，填好 Key 后点击底部保存即可）`,
      `Loaded "${name}" into editor below (split channel assignment preserved).`,
      `「${name}」を下部フォームに読み込みました（2系統の割当は維持されます）。`,
    ),
  planSwitched: (name: string, tr: Tr) =>
    tr(
      `已切换当前默认算力方案为「${name}」`,
      `Switched active compute profile to "${name}"`,
      `現在の既定プロファイルを「${name}」に切り替えました`,
    ),
  switchFailed: (reason: unknown, tr: Tr = zhOnly) => failedWith(['切换方案失败', 'Switching the profile failed', 'プロファイルの切替に失敗しました'], reason, tr),
  templateLoaded: (label: string, tr: Tr = zhOnly) =>
    tr(
      `已载入预设模板「${label}」，核对后点击「保存并启用方案」即可加入列表`,
      `Loaded the preset "${label}"; check it, then save to add it to the list`,
      `プリセット「${label}」を読み込みました。確認後に保存すると一覧に追加されます`,
    ),
  routingFailed: (reason: unknown, tr: Tr = zhOnly) => failedWith(['切换任务分配模式失败', 'Changing the routing mode failed', 'ルーティング方式の切替に失敗しました'], reason, tr),
  channelFailed: (reason: unknown, tr: Tr = zhOnly) => failedWith(['保存通道分配失败', 'Saving the channel assignment failed', 'チャネル割当の保存に失敗しました'], reason, tr),
  deleted: (tr: Tr = zhOnly) => tr('已删除该算力方案', 'Compute profile deleted', 'プロファイルを削除しました'),
  deleteFailed: (reason: unknown, tr: Tr = zhOnly) => failedWith(['删除失败', 'Deleting failed', '削除に失敗しました'], reason, tr),
  saved: (tr: Tr = zhOnly) =>
    tr(
      '算力方案与全局参数已安全保存（仅本人可读，绝不通过命令行传递 Key）',
      'Compute profiles and settings saved (readable by you alone; keys never pass on a command line)',
      'プロファイルと全体設定を保存しました（ご本人のみ閲覧可、キーはコマンドラインに渡しません）',
    ),
  saveFailed: (reason: unknown, tr: Tr = zhOnly) => failedWith(['保存失败', 'Saving failed', '保存に失敗しました'], reason, tr),
  lanOn: (tr: Tr = zhOnly) =>
    tr(
      '已开启「局域网本地部署模型」，现可配置局域网内其他主机或内网服务器模型。',
      'LAN on-premise mode is on: models on other LAN hosts or campus servers can now be set up.',
      '「LAN内ローカルモデル」を有効にしました。LAN内の他ホストや学内サーバーのモデルを設定できます。',
    ),
  lanOff: (tr: Tr = zhOnly) => tr('已关闭「局域网本地部署模型」开关。', 'LAN on-premise mode is off.', '「LAN内ローカルモデル」を無効にしました。'),
};

/** A rejected command carries the core's text; it is shown unchanged. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  const shared = sharedKindText(reason);
  if (shared !== null) return shared;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

/**
 * The stored plan a draft made from a preset stands for: a plan of the same mode and provider at
 * the same address (the one the basic view made from that preset before). Saving the draft edits
 * it rather than adding a second plan of the same name. None for a draft of a stored plan.
 */
export function storedPlanFor(draft: PlanDraft, plans: readonly PublicProfile[]): PublicProfile | undefined {
  if (draft.id !== null) return undefined;
  const url = draft.baseUrl.trim().replace(/\/+$/, '');
  return plans.find((p) => p.mode === draft.mode && p.provider === draft.provider && (p.base_url ?? '').trim().replace(/\/+$/, '') === url);
}
