// Whether the current settings give a project a usable compute plan for one purpose.
// It repeats the core's routing on the public settings so views can explain a refusal before
// calling the core; the core still decides (it also applies the compliance lock and asks the
// account service for managed credentials).
import { planName } from './planNames';
import { securityLevelLabel } from './vocab';
import type { PublicProfile, PublicSettings } from './settingsTypes';

export type ComputePurpose = 'llm' | 'vlm';

export interface ComputeReadiness {
  ready: boolean;
  profile: PublicProfile | null;
  autoRouted: boolean;
  model: string;
  reason: string | null;
}

/** The part of a project record the check reads. */
export interface ReadinessProject {
  security_level?: string | null;
}

type Lang = 'zh' | 'en' | 'ja';

const MANAGED_IDS = ['prof_vantrel_saas', 'prof_pellmoor_saas'];

function isManaged(p: PublicProfile): boolean {
  return p.mode === 'saas' || p.provider === 'saas';
}

interface LevelRule {
  scopes: readonly string[];
  /** Whether a managed plan may serve the level: it always reaches the maker's gateway on the
   *  public network, whatever URL it stores. */
  managed: boolean;
}

const ANY_VALID_SCOPE = ['loopback', 'private', 'public'] as const;

/** Which host scopes each confidentiality level admits; any other level reads as byok. */
const LEVEL_RULES = new Map<string, LevelRule>([
  ['local_only', { scopes: ['loopback'], managed: false }],
  ['on_premise', { scopes: ['loopback', 'private'], managed: false }],
  ['saas', { scopes: ANY_VALID_SCOPE, managed: true }],
  ['byok', { scopes: ANY_VALID_SCOPE, managed: true }],
]);

/** Which host scopes a confidentiality level admits. */
export function scopeAllowsLevel(p: PublicProfile, level: string): boolean {
  const rule = LEVEL_RULES.get(level) ?? (LEVEL_RULES.get('byok') as LevelRule);
  if (isManaged(p) && !rule.managed) return false;
  return rule.scopes.includes(p.network_scope);
}

export function hasRequiredKey(p: PublicProfile): boolean {
  return !p.requires_api_key || p.has_api_key;
}

const q = '"';

const REASONS = {
  noPlans: {
    zh: () => '尚未配置算力方案，请点击左下角「设置」配置本地或云端模型。',
    en: () => 'No compute profile configured. Open Settings to configure a local or cloud model.',
    ja: () =>
      '計算エンジンが未設定です。左下の「設定」からローカルまたはクラウドモデルを設定してください。',
  },
  noRoute: {
    zh: (level: string, name: string) =>
      `当前课题为「${level}」，禁止连接公网方案「${name}」；请在「设置 → 算力配置」添加本机 Ollama / LM Studio 或实验室/校园内网端点。`,
    en: (level: string, name: string) =>
      `Project security is ${q}${level}${q}, blocking public profile ${q}${name}${q}. Add a local Ollama / LM Studio or lab or campus LAN profile in Settings.`,
    ja: (level: string, name: string) =>
      `この研究課題は「${level}」機密のため公開プロファイル「${name}」は遮断されます。設定からローカル Ollama / LM Studio または研究室内LANを追加してください。`,
  },
  blocked: {
    zh: (level: string, name: string) =>
      `当前课题为「${level}」，禁止连接「${name}」。请切换本地或实验室/校园内网端点，或开启自动路由。`,
    en: (level: string, name: string) =>
      `Project security is ${q}${level}${q}, blocking ${q}${name}${q}. Switch to a local or lab or campus LAN profile, or enable auto-routing.`,
    ja: (level: string, name: string) =>
      `この研究課題は「${level}」のため「${name}」へ接続できません。ローカル/研究室内LANへ切替えるか自動ルーティングを有効にしてください。`,
  },
  noKey: {
    zh: (name: string) =>
      `算力方案「${name}」尚未填写 API Key，请在「设置 → 算力配置」补充 Key 或切换为本地免 Key 模型。`,
    en: (name: string) =>
      `Profile ${q}${name}${q} has no API Key yet. Enter an API Key in Settings or switch to a key-free local model.`,
    ja: (name: string) =>
      `プロファイル「${name}」にAPIキーが未入力です。設定でキーを入力するか、キー不要のローカルモデルに切り替えてください。`,
  },
  noModel: {
    zh: (name: string) => `算力方案「${name}」尚未填写模型名称。`,
    en: (name: string) => `Profile ${q}${name}${q} has no model name configured.`,
    ja: (name: string) => `プロファイル「${name}」のモデル名が未入力です。`,
  },
};

function langOf(language: string | undefined): Lang {
  return language === 'en' || language === 'ja' ? language : 'zh';
}

function notReady(profile: PublicProfile | null, autoRouted: boolean, reason: string, model = ''): ComputeReadiness {
  return { ready: false, profile, autoRouted, model, reason };
}

function startingPlan(plans: PublicProfile[], settings: PublicSettings, purpose: string): PublicProfile {
  const byId = (id: string | undefined | null) => plans.find((p) => p.id === id);
  if (settings.compute_routing_mode === 'split' && purpose === 'llm' && (settings.llm_profile_id ?? '').trim() !== '') {
    const split = byId(settings.llm_profile_id);
    if (split) return split;
  }
  return byId(settings.active_profile_id) ?? plans[0];
}

export function computeReadiness(
  project: ReadinessProject | null | undefined,
  settings: PublicSettings | null | undefined,
  purpose: ComputePurpose | string = 'llm',
  language: string = 'zh',
): ComputeReadiness {
  const lang = langOf(language);
  const plans = Array.isArray(settings?.profiles) ? settings.profiles : [];
  if (!settings || plans.length === 0) {
    return notReady(null, false, REASONS.noPlans[lang](), settings?.model ?? '');
  }

  const level = project?.security_level || 'byok';
  // The level as the user reads it, never its code.
  const LEVEL = securityLevelLabel(level, lang).short;
  const start = startingPlan(plans, settings, purpose);

  let chosen: PublicProfile = start;
  let autoRouted = false;
  if (level === 'saas') {
    if (!isManaged(start)) {
      const managed = plans.find((p) => isManaged(p) || MANAGED_IDS.includes(p.id));
      if (managed) {
        chosen = managed;
        autoRouted = true;
      }
    }
  } else if (!scopeAllowsLevel(start, level)) {
    if (!settings.auto_route_by_security) {
      return notReady(start, false, REASONS.blocked[lang](LEVEL, planName(start, lang)));
    }
    const wantedMode = level === 'local_only' ? 'local' : level === 'on_premise' ? 'on_premise' : null;
    const usable = (p: PublicProfile) => scopeAllowsLevel(p, level) && hasRequiredKey(p);
    const found =
      (wantedMode !== null ? plans.find((p) => p.mode === wantedMode && usable(p)) : undefined) ??
      plans.find(usable);
    if (!found) return notReady(null, false, REASONS.noRoute[lang](LEVEL, planName(start, lang)));
    chosen = found;
    autoRouted = true;
  }

  if (!hasRequiredKey(chosen)) return notReady(chosen, autoRouted, REASONS.noKey[lang](planName(chosen, lang)));

  const llm = (chosen.llm_model ?? '').trim();
  const model = purpose === 'llm' && llm !== '' ? llm : (chosen.vlm_model ?? '').trim();
  if (model === '') return notReady(chosen, autoRouted, REASONS.noModel[lang](planName(chosen, lang)));
  return { ready: true, profile: chosen, autoRouted, model, reason: null };
}

/** What a look at a plan's server found: whether it answered and the models it serves. */
export interface EndpointCheck {
  reachable: boolean;
  models: string[];
}

/** Whether a ready answer rests on a plan the user did not pick, on a server of this computer or
 *  network: such a plan is taken only when its server answers. */
export function needsEndpointCheck(r: ComputeReadiness): boolean {
  return r.ready && r.autoRouted && r.profile !== null && (r.profile.network_scope === 'loopback' || r.profile.network_scope === 'private');
}

const ROUTED = {
  down: {
    zh: (name: string, url: string) => `自动路由选中的本机方案「${name}」没有响应（${url}）：请先启动该模型服务，或在「设置 → 算力配置」选择其他方案。`,
    en: (name: string, url: string) => `The local profile ${q}${name}${q} chosen by auto-routing does not answer (${url}). Start its model server, or choose another profile in Settings.`,
    ja: (name: string, url: string) => `自動ルーティングで選ばれたローカルプロファイル「${name}」が応答しません（${url}）。モデルサーバーを起動するか、設定で別のプロファイルを選んでください。`,
  },
  noModel: {
    zh: (name: string, model: string) => `自动路由选中的本机方案「${name}」正在运行，但没有模型「${model}」：请先下载该模型，或在「设置 → 算力配置」改填已有的模型。`,
    en: (name: string, model: string) => `The local profile ${q}${name}${q} chosen by auto-routing is running but has no model ${q}${model}${q}. Download it first, or enter a model it has in Settings.`,
    ja: (name: string, model: string) => `自動ルーティングで選ばれたローカルプロファイル「${name}」は起動していますが、モデル「${model}」がありません。先にダウンロードするか、設定で手元のモデルを指定してください。`,
  },
};

/** The readiness once the routed plan's server was looked at: not ready when it did not answer,
 *  or answered without the model; unchanged while no look was made or none is needed. */
export function withEndpointCheck(r: ComputeReadiness, check: EndpointCheck | null, language: string = 'zh'): ComputeReadiness {
  if (!needsEndpointCheck(r) || check === null || r.profile === null) return r;
  const lang = langOf(language);
  const name = planName(r.profile, lang);
  if (!check.reachable) return notReady(r.profile, true, ROUTED.down[lang](name, r.profile.base_url));
  // A server that lists no models (some do not) is taken at its word.
  if (check.models.length > 0 && !check.models.some((m) => m === r.model || m === `${r.model}:latest`)) {
    return notReady(r.profile, true, ROUTED.noModel[lang](name, r.model));
  }
  return r;
}
