// The model probes' rules without React: the test request from the plan form, the result's tone,
// the models a discovered endpoint shows and what choosing one puts into the form.
import type { DiscoveredEndpoint, DiscoveredModel, ModelProbeResult } from '../../core/generated/types';
import type { Lang } from '../../core/lang';
import type { PlanDraft } from './planLogic';

type Fields = Readonly<Record<string, string>>;
type Words = Record<Lang, (f: Fields) => string>;

// The connection test's failures, by kind. The raw cause (an errno, a server's own answer) is never
// part of the words: it stands on the detail line alone.
const PROBE_KINDS: Record<string, Words> = {
  'probe.bad_endpoint': {
    zh: () => '端点地址无效（需要 http:// 或 https:// 开头）',
    en: () => 'The endpoint address is not valid (it must start with http:// or https://)',
    ja: () => 'エンドポイントのアドレスが無効です（http:// または https:// で始めてください）',
  },
  'probe.unreachable': {
    zh: () => '无法连接端点',
    en: () => 'Cannot connect to the endpoint',
    ja: () => 'エンドポイントに接続できません',
  },
  'probe.http_status': {
    zh: (f) => `端点返回 HTTP ${f.status ?? ''}`,
    en: (f) => `The endpoint answered HTTP ${f.status ?? ''}`,
    ja: (f) => `エンドポイントが HTTP ${f.status ?? ''} を返しました`,
  },
  'probe.not_json': {
    zh: () => '端点的回答不是 JSON',
    en: () => "The endpoint's answer is not JSON",
    ja: () => 'エンドポイントの応答が JSON ではありません',
  },
  'probe.no_reply': {
    zh: () => '端点的回答里没有模型回复',
    en: () => "The endpoint's answer holds no reply from the model",
    ja: () => 'エンドポイントの応答にモデルの返答がありません',
  },
  'probe.no_model': {
    zh: () => '未填写模型名称',
    en: () => 'No model name is filled in',
    ja: () => 'モデル名が入力されていません',
  },
  'probe.no_vision_model': {
    zh: () => '未填写视觉模型名称',
    en: () => 'No vision model name is filled in',
    ja: () => '視覚モデル名が入力されていません',
  },
};

/** The probe's failure kinds worded here. */
export const PROBE_KIND_NAMES: readonly string[] = Object.keys(PROBE_KINDS);

const DETAIL_LABEL: Record<Lang, string> = { zh: '详情：', en: 'Details: ', ja: '詳細：' };

/** The words of one step's failure in `lang`, and its raw cause on a detail line when it has one;
 *  a failure of no known kind is shown as the stand-in wrote it. */
export function probeFailureText(kind: string | null | undefined, fields: Fields | null | undefined, text: string | null | undefined, lang: Lang): string {
  const entry = kind ? PROBE_KINDS[kind] : undefined;
  if (!entry) return text ?? '';
  const f = fields ?? {};
  const words = entry[lang](f);
  return f.detail ? `${words}\n${DETAIL_LABEL[lang]}${f.detail}` : words;
}

/** The failed step's text (vision first, as the panel has always shown it), or null. */
export function resultFailureText(result: ModelProbeResult, lang: Lang): string | null {
  if (result.vision_error) return probeFailureText(result.vision_error_kind, result.vision_error_fields, result.vision_error, lang);
  if (result.text_error) return probeFailureText(result.text_error_kind, result.text_error_fields, result.text_error, lang);
  return null;
}

/** The result's one-line summary in `lang`: the first failure's words, never its raw cause. */
export function resultSummary(result: ModelProbeResult, lang: Lang): string {
  if (result.ok) {
    const vision = result.vision_ok ? { zh: `，视觉模型 ${result.vision_elapsed_ms} ms`, en: `, vision model ${result.vision_elapsed_ms} ms`, ja: `、視覚モデル ${result.vision_elapsed_ms} ms` }[lang] : '';
    return { zh: `连接成功：文本模型 ${result.text_elapsed_ms} ms`, en: `Connected: text model ${result.text_elapsed_ms} ms`, ja: `接続成功：テキストモデル ${result.text_elapsed_ms} ms` }[lang] + vision;
  }
  const first = result.text_error
    ? probeFailureText(result.text_error_kind, result.text_error_fields, result.text_error, lang)
    : result.vision_error
      ? probeFailureText(result.vision_error_kind, result.vision_error_fields, result.vision_error, lang)
      : { zh: '未知原因', en: 'unknown cause', ja: '原因不明' }[lang];
  return { zh: '连接失败：', en: 'Connection failed: ', ja: '接続失敗：' }[lang] + first.split('\n')[0];
}

const MODEL_WORDS = {
  zh: { text: '文本模型', vision: '视觉模型', answers: (ms: number) => `有应答，${ms} ms`, silent: '无应答', open: '（', close: '）', colon: '：' },
  en: { text: 'Text model', vision: 'Vision model', answers: (ms: number) => `answers, ${ms} ms`, silent: 'does not answer', open: ' (', close: ')', colon: ': ' },
  ja: { text: 'テキストモデル', vision: '視覚モデル', answers: (ms: number) => `応答あり、${ms} ms`, silent: '応答なし', open: '（', close: '）', colon: '：' },
} as const;

/** Which model answered, in `lang`: the text model, then the vision model when it was tried. The
 *  model names stay as written in the plan. */
export function resultModelsLine(result: ModelProbeResult, lang: Lang): string {
  const w = MODEL_WORDS[lang];
  const one = (label: string, model: string, ok: boolean, ms: number) => `${label}${w.open}${model}${w.close}${w.colon}${ok ? w.answers(ms) : w.silent}`;
  const parts = [one(w.text, result.text_model, result.text_ok, result.text_elapsed_ms)];
  if (result.vision_ok !== null && result.vision_ok !== undefined) parts.push(one(w.vision, result.vision_model, result.vision_ok, result.vision_elapsed_ms));
  return parts.join(' · ');
}

/** `req` of the connection test: trimmed fields; a blank key or text model is left out. */
export function probeTestRequest(draft: PlanDraft, keyInput: string, testVision: boolean): Record<string, unknown> {
  const req: Record<string, unknown> = {
    profile_id: draft.id,
    base_url: draft.baseUrl.trim(),
    vlm_model: draft.vlmModel.trim(),
    test_vision: testVision,
  };
  const key = keyInput.trim();
  if (key !== '') req.api_key = key;
  const llm = draft.llmModel.trim();
  if (llm !== '') req.llm_model = llm;
  return req;
}

export function resultTone(result: ModelProbeResult): 'ok' | 'partial' | 'failed' {
  if (result.ok) return 'ok';
  return result.text_ok ? 'partial' : 'failed';
}

export const SHOWN_MODELS = 16;

export function discoveryModels(endpoint: DiscoveredEndpoint): DiscoveredModel[] {
  return endpoint.models.slice(0, SHOWN_MODELS);
}

const LOCAL_PROVIDERS = new Set(['ollama', 'lm_studio', 'vllm']);

/** The endpoint's address and the chosen model; a known local server also sets provider and mode. */
export function formPatchForModel(endpoint: { base_url: string; provider: string }, model: string, slot: 'vlm' | 'llm'): Partial<PlanDraft> {
  const patch: Partial<PlanDraft> = { baseUrl: endpoint.base_url };
  if (LOCAL_PROVIDERS.has(endpoint.provider)) Object.assign(patch, { provider: endpoint.provider, mode: 'local', requiresKey: false });
  if (slot === 'vlm') patch.vlmModel = model;
  else patch.llmModel = model;
  return patch;
}
