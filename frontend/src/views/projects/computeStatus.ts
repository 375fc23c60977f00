// The project bar's compute status: whether both readiness checks pass and how the label reads.
import { computeReadiness, silentPlanReason, type ComputeReadiness } from '../../core/computeReadiness';
import { withValue } from '../../core/labels';
import type { PublicSettings } from '../../core/settingsTypes';
import { planName } from '../../core/planNames';

export interface ComputeStatus {
  visible: boolean;
  ready: boolean;
  /** The tooltip (the label of a ready status, the reason of a failing one). */
  tooltip: string;
  label: string;
}

type Tr = (zh: string, en: string, ja: string) => string;

export function computeStatus(
  project: { security_level?: string | null } | null,
  settings: PublicSettings | null,
  gatewayRegion: string | null | undefined,
  lang: string,
  tr: Tr,
  /** The two readiness answers as the views read them (after the look at the plan's server on
   *  this computer or its network, `look`); the pure check when not given. */
  routed?: { vlm: ComputeReadiness & { look?: string }; llm: ComputeReadiness & { look?: string } },
): ComputeStatus {
  const hidden: ComputeStatus = { visible: false, ready: true, tooltip: '', label: '' };
  if (!project || !settings) return hidden;
  // A plan whose server did not answer the look is not shown as ready, picked or routed.
  const heard = (r: ComputeReadiness & { look?: string }): ComputeReadiness =>
    r.ready && r.look === 'silent' && r.profile ? { ...r, ready: false, reason: silentPlanReason(r.profile, lang) } : r;
  const vlm = heard(routed?.vlm ?? computeReadiness(project, settings, 'vlm', lang));
  const llm = heard(routed?.llm ?? computeReadiness(project, settings, 'llm', lang));
  const ready = vlm.ready && llm.ready;
  if (!settings.advanced_mode && ready) return hidden;
  if (!ready) {
    const reason = (!vlm.ready ? vlm.reason : null) ?? llm.reason ?? tr('尚未配置可用模型连接', 'No usable model connection configured', '利用可能なモデル接続が未設定です');
    return {
      visible: true,
      ready: false,
      label: '',
      tooltip: tr(`${reason} · 点击进入算力设置`, `${reason} · Click to open compute settings`, `${reason} · クリックで計算設定を開く`),
    };
  }
  const llmName = planName(llm.profile, lang) || 'LLM';
  let label: string;
  if (settings.compute_routing_mode === 'split' && vlm.profile?.id !== llm.profile?.id) {
    const vlmName = planName(vlm.profile, lang) || 'VLM';
    const vision = withValue(vlmName, vlm.model);
    const chat = withValue(llmName, llm.model);
    label = tr(`VLM: ${vision} · 对话: ${chat}`, `VLM: ${vision} · Chat: ${chat}`, `VLM: ${vision} · 対話: ${chat}`);
  } else if (llm.profile) {
    label = withValue(llmName, llm.model);
  } else {
    label = tr('默认算力', 'Default compute', '既定の計算資源');
  }
  const kind = llm.profile?.mode || project.security_level || 'byok';
  const level = project.security_level;
  let tooltip: string;
  if (kind === 'local' || level === 'local_only') {
    tooltip = tr(`本机离线模型连接 · ${label}`, `Local offline model · ${label}`, `ローカルオフラインモデル · ${label}`);
  } else if (kind === 'on_premise' || level === 'on_premise') {
    tooltip = tr(`实验室/校园内网部署模型 · ${label}`, `Lab / campus network model · ${label}`, `研究室・学内ネットワークのモデル · ${label}`);
  } else if (kind === 'saas') {
    tooltip = tr(`官方内置算力连接 · ${label}`, `Built-in managed compute · ${label}`, `公式内蔵AI接続 · ${label}`);
    if (gatewayRegion) tooltip += ` · ${gatewayRegion}`;
  } else {
    tooltip = tr(`自有 API Key (BYOK) 连接 · ${label}`, `Own API key (BYOK) · ${label}`, `自前 API キー (BYOK) 接続 · ${label}`);
  }
  return { visible: true, ready: true, label, tooltip };
}
