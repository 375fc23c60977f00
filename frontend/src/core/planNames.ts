// The names the core gives its built-in compute plans are Chinese; a plan still carrying one is
// shown in the interface's language. A name the user wrote is shown as written.
import type { Tr } from './lang';
import type { PublicProfile } from './settingsTypes';

type Lang = 'zh' | 'en' | 'ja';

const BUILT_IN: Record<string, { en: string; ja: string }> = {
  'Vantrel 学术算力（内置 · 免 Key）': { en: 'Vantrel Academic Compute (built in · no key)', ja: 'Vantrel 学術計算（内蔵 · キー不要）' },
  '阿里云百炼 Qwen3-VL-Plus（高精推荐 · BYOK）': { en: 'Alibaba Cloud Bailian Qwen3-VL-Plus (high accuracy · BYOK)', ja: 'Alibaba Cloud 百錬 Qwen3-VL-Plus（高精度推奨 · BYOK）' },
  '阿里云百炼 Qwen3-VL（推荐 BYOK）': { en: 'Alibaba Cloud Bailian Qwen3-VL (recommended · BYOK)', ja: 'Alibaba Cloud 百錬 Qwen3-VL（推奨 · BYOK）' },
  'DeepSeek 官方（BYOK）': { en: 'DeepSeek official (BYOK)', ja: 'DeepSeek 公式（BYOK）' },
  '本机 Ollama（离线免 Key）': { en: 'Local Ollama (offline · no key)', ja: 'ローカル Ollama（オフライン · キー不要）' },
  '本机 LM Studio（离线免 Key）': { en: 'Local LM Studio (offline · no key)', ja: 'ローカル LM Studio（オフライン · キー不要）' },
};

// The names of the plans the settings dialog makes from its provider presets (catalog.ts), until
// the user renames them.
const PRESETS: Record<string, { en: string; ja: string }> = {
  '阿里云百炼 Qwen3-VL-Plus': { en: 'Alibaba Cloud Bailian Qwen3-VL-Plus', ja: 'Alibaba Cloud 百錬 Qwen3-VL-Plus' },
  '阿里云百炼 Qwen-VL-Max': { en: 'Alibaba Cloud Bailian Qwen-VL-Max', ja: 'Alibaba Cloud 百錬 Qwen-VL-Max' },
  '阿里云百炼 Qwen3-VL-Flash': { en: 'Alibaba Cloud Bailian Qwen3-VL-Flash', ja: 'Alibaba Cloud 百錬 Qwen3-VL-Flash' },
  '硅基流动 SiliconFlow': { en: 'SiliconFlow', ja: 'SiliconFlow' },
  'OpenRouter 聚合': { en: 'OpenRouter (aggregator)', ja: 'OpenRouter（アグリゲーター）' },
  'OpenAI 官方': { en: 'OpenAI official', ja: 'OpenAI 公式' },
  '本机 Ollama（离线绝密）': { en: 'Local Ollama (offline · for secret work)', ja: 'ローカル Ollama（オフライン · 機密向け）' },
  '本机 LM Studio（离线绝密）': { en: 'Local LM Studio (offline · for secret work)', ja: 'ローカル LM Studio（オフライン · 機密向け）' },
  '局域网主机 (Ollama)': { en: 'LAN host (Ollama)', ja: 'LAN ホスト（Ollama）' },
  '局域网私有集群 (vLLM)': { en: 'LAN private cluster (vLLM)', ja: 'LAN プライベートクラスター（vLLM）' },
  'Tamsard 官方内置学术算力（免 Key）': { en: 'Tamsard built-in academic compute (no key)', ja: 'Tamsard 公式内蔵学術計算（キー不要）' },
};

/** Whether a name is one a preset gives (a plan carrying it is worded by the interface). */
export function isPresetName(name: string): boolean {
  return Object.hasOwn(PRESETS, name) || Object.hasOwn(BUILT_IN, name);
}

// The first plan made from the older single-endpoint settings: "本机模型（provider）" or "默认方案（provider）".
const TEMPLATES: { pattern: RegExp; en: (p: string) => string; ja: (p: string) => string }[] = [
  { pattern: /^本机模型（(.*)）$/u, en: (p) => `Local model (${p})`, ja: (p) => `ローカルモデル（${p}）` },
  { pattern: /^默认方案（(.*)）$/u, en: (p) => `Default profile (${p})`, ja: (p) => `既定のプロファイル（${p}）` },
];

/** A plan's name as the interface shows it in `lang`. */
export function planName(plan: Pick<PublicProfile, 'name'> | null | undefined, lang: string): string {
  const name = plan?.name ?? '';
  const l: Lang = lang === 'en' || lang === 'ja' ? lang : 'zh';
  if (l === 'zh') return name;
  const known = BUILT_IN[name] ?? PRESETS[name];
  if (known) return known[l];
  for (const t of TEMPLATES) {
    const m = t.pattern.exec(name);
    if (m) return t[l](m[1]);
  }
  return name;
}

/** The same, through the interface's text picker. */
export function planLabel(plan: Pick<PublicProfile, 'name'> | null | undefined, tr: Tr): string {
  return tr(plan?.name ?? '', planName(plan, 'en'), planName(plan, 'ja'));
}
