// Whether the current settings give a project a usable compute plan for one purpose.
// It repeats the core's routing on the public settings so views can explain a refusal before
// calling the core; the core still decides (it also applies the compliance lock and asks the
// account service for managed credentials).
import { CoreError, foreseenFailure } from './coreError';
import { planName } from './planNames';
import type { PublicProfile, PublicSettings } from './settingsTypes';

export type ComputePurpose = 'llm' | 'vlm';

export interface ComputeReadiness {
  ready: boolean;
  profile: PublicProfile | null;
  autoRouted: boolean;
  model: string;
  reason: string | null;
  /** The core's refusal this reason foresees (its kind and fields, worded in the same words), so a
   *  view can tell that a refused call says what the reason already said; null when the reason
   *  foresees none. */
  failure?: CoreError | null;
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
};

function langOf(language: string | undefined): Lang {
  return language === 'en' || language === 'ja' ? language : 'zh';
}

function notReady(profile: PublicProfile | null, autoRouted: boolean, reason: string, model = ''): ComputeReadiness {
  return { ready: false, profile, autoRouted, model, reason };
}

// A URL as a refusal shows it: user information, query and fragment can carry credentials.
function shownUrl(url: string): string {
  let s = url.trim();
  const cut = s.search(/[?#]/);
  if (cut >= 0) s = s.slice(0, cut);
  const scheme = s.indexOf('://');
  const start = scheme >= 0 ? scheme + 3 : 0;
  const rest = s.slice(start);
  const end = rest.search(/[/\\]/);
  const at = (end >= 0 ? rest.slice(0, end) : rest).lastIndexOf('@');
  return at >= 0 ? s.slice(0, start) + rest.slice(at + 1) : s;
}

/** Not ready for a reason the core's endpoint choice refuses with `kind`: the reason in the words
 *  of that refusal (its first line), the refusal itself beside it. */
function refused(profile: PublicProfile | null, autoRouted: boolean, kind: string, fields: Record<string, string>, lang: Lang): ComputeReadiness {
  const failure = foreseenFailure(kind, fields, lang);
  return { ...notReady(profile, autoRouted, failure.message.split('\n')[0]), failure };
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
      return refused(start, false, 'endpoint.level_blocked', { level, name: start.name, url: shownUrl(start.base_url ?? '') }, lang);
    }
    const wantedMode = level === 'local_only' ? 'local' : level === 'on_premise' ? 'on_premise' : null;
    const usable = (p: PublicProfile) => scopeAllowsLevel(p, level) && hasRequiredKey(p);
    const found =
      (wantedMode !== null ? plans.find((p) => p.mode === wantedMode && usable(p)) : undefined) ??
      plans.find(usable);
    if (!found) return refused(null, false, 'endpoint.no_route', { level, name: start.name }, lang);
    chosen = found;
    autoRouted = true;
  }

  if (!hasRequiredKey(chosen)) return refused(chosen, autoRouted, 'endpoint.missing_key', { name: chosen.name }, lang);

  const llm = (chosen.llm_model ?? '').trim();
  const model = purpose === 'llm' && llm !== '' ? llm : (chosen.vlm_model ?? '').trim();
  if (model === '') return refused(chosen, autoRouted, 'endpoint.no_model', { name: chosen.name }, lang);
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

/** Why a plan the user picked is not ready after the look at its server: it did not answer. */
export function silentPlanReason(profile: PublicProfile, language: string = 'zh'): string {
  const lang = langOf(language);
  const name = planName(profile, lang);
  const url = shownUrl(profile.base_url);
  return {
    zh: `方案「${name}」的模型服务没有响应（${url}）：请先启动该模型服务，或在「设置 → 算力配置」选择其他方案。`,
    en: `The model server of the profile ${q}${name}${q} does not answer (${url}). Start it, or choose another profile in Settings.`,
    ja: `プロファイル「${name}」のモデルサーバーが応答しません（${url}）。起動するか、設定で別のプロファイルを選んでください。`,
  }[lang];
}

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
