// The model probes' rules without React: the test request from the plan form, the result's tone,
// the models a discovered endpoint shows and what choosing one puts into the form.
import type { PlanDraft } from './planLogic';

export interface DiscoveredModel {
  id: string;
  is_vision_hint: boolean;
  size_mb?: number | null;
}

export interface DiscoveryResult {
  endpoints: {
    label: string;
    base_url: string;
    provider: string;
    reachable: boolean;
    elapsed_ms: number;
    models: DiscoveredModel[];
  }[];
}

export interface TestResult {
  ok: boolean;
  summary: string;
  text_ok: boolean;
  text_model: string;
  text_elapsed_ms: number;
  text_error?: string | null;
  vision_ok: boolean | null;
  vision_model: string;
  vision_elapsed_ms: number;
  vision_error?: string | null;
  allowed_security_levels: string[];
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

export function resultTone(result: TestResult): 'ok' | 'partial' | 'failed' {
  if (result.ok) return 'ok';
  return result.text_ok ? 'partial' : 'failed';
}

export const SHOWN_MODELS = 16;

export function discoveryModels(endpoint: DiscoveryResult['endpoints'][number]): DiscoveredModel[] {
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
