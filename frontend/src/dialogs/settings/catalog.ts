// Fixed data of the settings dialog: provider templates, access-mode cards, scope badges and the
// speech-recognition quick fills. Texts are (zh, en, ja) triples; template labels and names are
// shown as they are in every language.
import type { Tr } from '../../core/lang';

export type PlanMode = 'saas' | 'byok' | 'local' | 'on_premise';

export interface PlanTemplate {
  key: string;
  label: string;
  name: string;
  mode: PlanMode;
  provider: string;
  baseUrl: string;
  vlmModel: string;
  llmModel: string;
  requiresKey: boolean;
}

const DASHSCOPE_URL = 'https://dashscope.aliyuncs.com/compatible-mode/v1';
export const DEEPSEEK_URL = 'https://api.deepseek.com';
const LAN_HOST = '192.168.1.20';
export const OLLAMA_LOCAL_URL = 'http://127.0.0.1:11434/v1';
export const LM_STUDIO_LOCAL_URL = 'http://127.0.0.1:1234/v1';
export const LAN_ENDPOINT_PLACEHOLDER = `http://${LAN_HOST}:8000/v1`;
export const BASE_URL_PLACEHOLDER = `${DEEPSEEK_URL} / ${OLLAMA_LOCAL_URL}`;
export const KEY_PLACEHOLDER = 'sk-...';
const MANAGED_LABEL = 'Tamsard 官方内置学术算力（免 Key）';

export const PLAN_TEMPLATES: readonly PlanTemplate[] = [
  {
    key: 'dashscope_qwen3vl_plus',
    label: '阿里云百炼 Qwen3-VL-Plus（高精推荐 · BYOK）',
    name: '阿里云百炼 Qwen3-VL-Plus',
    mode: 'byok',
    provider: 'qwen_dashscope',
    baseUrl: DASHSCOPE_URL,
    vlmModel: 'qwen3-vl-plus',
    llmModel: 'qwen-plus',
    requiresKey: true,
  },
  {
    key: 'dashscope_qwen_vl_max',
    label: '阿里云百炼 Qwen-VL-Max（旗舰 · BYOK）',
    name: '阿里云百炼 Qwen-VL-Max',
    mode: 'byok',
    provider: 'qwen_dashscope',
    baseUrl: DASHSCOPE_URL,
    vlmModel: 'qwen-vl-max-latest',
    llmModel: 'qwen-plus',
    requiresKey: true,
  },
  {
    key: 'dashscope_qwen3vl_flash',
    label: '阿里云百炼 Qwen3-VL-Flash（极速低价 · BYOK）',
    name: '阿里云百炼 Qwen3-VL-Flash',
    mode: 'byok',
    provider: 'qwen_dashscope',
    baseUrl: DASHSCOPE_URL,
    vlmModel: 'qwen3-vl-flash',
    llmModel: 'qwen-plus',
    requiresKey: true,
  },
  {
    key: 'deepseek',
    label: 'DeepSeek 官方 (BYOK)',
    name: 'DeepSeek 官方（BYOK）',
    mode: 'byok',
    provider: 'deepseek',
    baseUrl: DEEPSEEK_URL,
    vlmModel: 'deepseek-flash',
    llmModel: 'deepseek-flash',
    requiresKey: true,
  },
  {
    key: 'siliconflow',
    label: '硅基流动 SiliconFlow (BYOK)',
    name: '硅基流动 SiliconFlow',
    mode: 'byok',
    provider: 'siliconflow',
    baseUrl: 'https://api.siliconflow.cn/v1',
    vlmModel: 'Qwen/Qwen2.5-VL-72B-Instruct',
    llmModel: 'deepseek-ai/DeepSeek-V3',
    requiresKey: true,
  },
  {
    key: 'openrouter',
    label: 'OpenRouter (BYOK)',
    name: 'OpenRouter 聚合',
    mode: 'byok',
    provider: 'openrouter',
    baseUrl: 'https://openrouter.ai/api/v1',
    vlmModel: 'google/gemini-2.5-flash',
    llmModel: '',
    requiresKey: true,
  },
  {
    key: 'openai',
    label: 'OpenAI 官方 (BYOK)',
    name: 'OpenAI 官方',
    mode: 'byok',
    provider: 'openai',
    baseUrl: 'https://api.openai.com/v1',
    vlmModel: 'gpt-4o',
    llmModel: 'gpt-4o',
    requiresKey: true,
  },
  {
    key: 'ollama',
    label: '本机 Ollama（离线免 Key）',
    name: '本机 Ollama（离线绝密）',
    mode: 'local',
    provider: 'ollama',
    baseUrl: OLLAMA_LOCAL_URL,
    vlmModel: 'qwen2.5vl:7b',
    llmModel: '',
    requiresKey: false,
  },
  {
    key: 'lm_studio',
    label: '本机 LM Studio（离线免 Key）',
    name: '本机 LM Studio（离线绝密）',
    mode: 'local',
    provider: 'lm_studio',
    baseUrl: LM_STUDIO_LOCAL_URL,
    vlmModel: 'qwen2.5-vl-7b-instruct',
    llmModel: '',
    requiresKey: false,
  },
  {
    key: 'lan_ollama',
    label: '局域网主机 (Ollama)',
    name: '局域网主机 (Ollama)',
    mode: 'on_premise',
    provider: 'ollama',
    baseUrl: `http://${LAN_HOST}:11434/v1`,
    vlmModel: 'qwen2.5vl:7b',
    llmModel: '',
    requiresKey: false,
  },
  {
    key: 'vllm_lan',
    label: '局域网 GPU 集群 (vLLM / SGLang)',
    name: '局域网私有集群 (vLLM)',
    mode: 'on_premise',
    provider: 'vllm',
    baseUrl: `http://${LAN_HOST}:8000/v1`,
    vlmModel: 'Qwen2.5-VL-72B-Instruct',
    llmModel: '',
    requiresKey: false,
  },
  {
    key: 'saas',
    label: MANAGED_LABEL,
    name: MANAGED_LABEL,
    mode: 'saas',
    provider: 'saas',
    baseUrl: 'https://compute.vantrel.dev/v1/llm',
    vlmModel: 'pm-vision-pro',
    llmModel: 'vt-scholar-pro',
    requiresKey: false,
  },
];

// The templates' labels in English and Japanese (the Chinese one is the template's own).
const TEMPLATE_LABELS: Record<string, [string, string]> = {
  dashscope_qwen3vl_plus: ['Alibaba Cloud Bailian Qwen3-VL-Plus (high accuracy · BYOK)', 'Alibaba Cloud 百錬 Qwen3-VL-Plus（高精度推奨 · BYOK）'],
  dashscope_qwen_vl_max: ['Alibaba Cloud Bailian Qwen-VL-Max (flagship · BYOK)', 'Alibaba Cloud 百錬 Qwen-VL-Max（フラッグシップ · BYOK）'],
  dashscope_qwen3vl_flash: ['Alibaba Cloud Bailian Qwen3-VL-Flash (fast, low cost · BYOK)', 'Alibaba Cloud 百錬 Qwen3-VL-Flash（高速・低価格 · BYOK）'],
  deepseek: ['DeepSeek official (BYOK)', 'DeepSeek 公式（BYOK）'],
  siliconflow: ['SiliconFlow (BYOK)', 'SiliconFlow（BYOK）'],
  openai: ['OpenAI official (BYOK)', 'OpenAI 公式（BYOK）'],
  ollama: ['Local Ollama (offline · no key)', 'ローカル Ollama（オフライン · キー不要）'],
  lm_studio: ['Local LM Studio (offline · no key)', 'ローカル LM Studio（オフライン · キー不要）'],
  lan_ollama: ['LAN host (Ollama)', 'LAN ホスト（Ollama）'],
  vllm_lan: ['LAN GPU cluster (vLLM / SGLang)', 'LAN GPU クラスター（vLLM / SGLang）'],
  saas: ['Tamsard built-in academic compute (no key)', 'Tamsard 公式内蔵学術計算（キー不要）'],
};

/** A template's label in the user's language. */
export function templateLabel(t: PlanTemplate, tr: Tr): string {
  const other = TEMPLATE_LABELS[t.key];
  return other ? tr(t.label, other[0], other[1]) : t.label;
}

export function templateByKey(key: string): PlanTemplate | undefined {
  return PLAN_TEMPLATES.find((t) => t.key === key);
}

export interface ModeCard {
  id: PlanMode;
  title: (tr: Tr) => string;
  tag: (tr: Tr) => string;
  description: (tr: Tr) => string;
  defaultTemplate: string;
}

export const MODE_CARDS: readonly ModeCard[] = [
  {
    id: 'saas',
    title: (tr) => tr('系统内置算力', 'Built-in Cloud AI', 'システム内蔵AI'),
    tag: (tr) => tr('官方通道', 'Zero-Key', 'キー不要'),
    description: (tr) =>
      tr(
        '开箱即用，直接调用软件内置 API，免去自行申请与维护密钥。',
        'Ready out-of-the-box with built-in gateway — no API key setup needed.',
        'キー設定不要ですぐに利用可能。公式マネージド経路で解析・対話を実行します。',
      ),
    defaultTemplate: 'saas',
  },
  {
    id: 'byok',
    title: (tr) => tr('自带 API（BYOK）', 'Own API Key (BYOK)', '自己APIキー (BYOK)'),
    tag: (tr) => tr('自由直连', 'Direct', '直接接続'),
    description: (tr) =>
      tr(
        '填入您自己的 DeepSeek、通义千问、硅基流动或 OpenAI 密钥，直连厂商。',
        'Connect directly using your own DeepSeek, Qwen, SiliconFlow, or OpenAI key.',
        'DeepSeek / Qwen / OpenAI 等の独自APIキーを入力し、直接接続します。',
      ),
    defaultTemplate: 'deepseek',
  },
  {
    id: 'local',
    title: (tr) => tr('本机离线模型', 'Local Offline Model', '端末内ローカルモデル'),
    tag: (tr) => tr('绝密不离机', 'Air-Gapped', '外部通信ゼロ'),
    description: (tr) =>
      tr(
        '连接本机 Ollama / LM Studio，零外网传输、免 API Key，支持一键扫描模型。',
        'Run on local Ollama / LM Studio with zero external traffic and 1-click discovery.',
        '本端末の Ollama / LM Studio に接続。外部送信ゼロ・キー不要で機密を守ります。',
      ),
    defaultTemplate: 'ollama',
  },
  {
    id: 'on_premise',
    title: (tr) => tr('局域网本地部署模型', 'Lab / Campus LAN Model', '研究室内LANモデル'),
    tag: (tr) => tr('内网共享', 'LAN Only', 'LAN共有'),
    description: (tr) =>
      tr(
        '连接实验室或课题组局域网内其他主机部署的 Ollama / vLLM 模型，数据不出校园/实验室内网，多终端共享算力。',
        'Connect to Ollama / vLLM servers inside your lab or campus LAN — data stays on-premise.',
        '研究室内LANの Ollama / vLLM サーバーに接続。データはLAN外へ出ず複数端末で共有可能。',
      ),
    defaultTemplate: 'lan_ollama',
  },
];

export type ScopeTone = 'green' | 'sky' | 'indigo' | 'rose';

export function scopeBadge(scope: string, tr: Tr): { label: string; tone: ScopeTone } {
  switch (scope) {
    case 'loopback':
      return { label: tr('本机离线', 'Localhost', 'ローカル'), tone: 'green' };
    case 'private':
      return { label: tr('私有内网', 'Lab / Campus LAN', '研究室内LAN'), tone: 'sky' };
    case 'invalid':
      return { label: tr('地址无效', 'Invalid URL', 'URL無効'), tone: 'rose' };
    default:
      return { label: tr('云端 API', 'Cloud API', 'クラウド'), tone: 'indigo' };
  }
}

/** Providers of the essential view's cloud select, in order. */
export const BYOK_PROVIDERS: readonly { id: string; label: (tr: Tr) => string }[] = [
  {
    id: 'qwen_dashscope',
    label: (tr) => tr('阿里云百炼 Qwen3-VL-Plus', 'Alibaba Bailian Qwen3-VL', 'Alibaba Qwen3-VL'),
  },
  { id: 'deepseek', label: () => 'DeepSeek' },
  { id: 'siliconflow', label: (tr) => tr('硅基流动 SiliconFlow', 'SiliconFlow', 'SiliconFlow') },
  { id: 'openai', label: () => 'OpenAI' },
  { id: 'openrouter', label: () => 'OpenRouter' },
];

export interface AsrQuickFill {
  label: (tr: Tr) => string;
  provider: string;
  baseUrl: string;
  model: string;
}

export const ASR_QUICK_FILLS: readonly AsrQuickFill[] = [
  {
    label: () => 'SiliconFlow SenseVoice',
    provider: 'openai_compatible',
    baseUrl: 'https://api.siliconflow.cn/v1',
    model: 'FunAudioLLM/SenseVoiceSmall',
  },
  {
    label: () => 'OpenAI Whisper',
    provider: 'openai_compatible',
    baseUrl: 'https://api.openai.com/v1',
    model: 'whisper-1',
  },
  {
    label: () => 'Local whisper.cpp',
    provider: 'openai_compatible',
    baseUrl: 'http://127.0.0.1:8001/v1',
    model: 'whisper-1',
  },
  {
    label: (tr) => tr('优先本机 Whisper', 'Prefer Local Whisper', 'ローカルWhisper優先'),
    provider: 'auto',
    baseUrl: '',
    model: 'small',
  },
];

export const DEFAULT_ASR_MODEL = 'FunAudioLLM/SenseVoiceSmall';
