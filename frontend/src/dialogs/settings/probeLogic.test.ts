import { describe, expect, it } from 'vitest';
import { rebuildRequest } from './EmbeddingPanel';
import type { PlanDraft } from './planLogic';
import { discoveryModels, formPatchForModel, probeTestRequest, resultTone, type TestResult } from './probeLogic';

const draft: PlanDraft = { id: 'p1', name: 'x', mode: 'byok', provider: 'custom', baseUrl: ' http://h/v1 ', vlmModel: ' v ', llmModel: '  ', requiresKey: true };

describe('model probes', () => {
  it('sends trimmed fields and leaves a blank key and text model out', () => {
    expect(probeTestRequest(draft, '  ', false)).toEqual({ profile_id: 'p1', base_url: 'http://h/v1', vlm_model: 'v', test_vision: false });
    expect(probeTestRequest({ ...draft, llmModel: ' t ' }, ' k ', true)).toMatchObject({ api_key: 'k', llm_model: 't', test_vision: true });
  });

  it('colours the result by ok, then text_ok', () => {
    const base = { ok: false, text_ok: false } as TestResult;
    expect(resultTone({ ...base, ok: true, text_ok: true })).toBe('ok');
    expect(resultTone({ ...base, text_ok: true })).toBe('partial');
    expect(resultTone(base)).toBe('failed');
  });

  it('shows 16 of 20 models', () => {
    const models = Array.from({ length: 20 }, (_, i) => ({ id: `m${i}`, is_vision_hint: false }));
    expect(discoveryModels({ label: 'a', base_url: 'u', provider: 'custom', reachable: true, elapsed_ms: 1, models })).toHaveLength(16);
  });

  it('a local server also sets provider, mode and no key; a custom one only the address and model', () => {
    expect(formPatchForModel({ base_url: 'http://127.0.0.1:11434/v1', provider: 'ollama' }, 'q', 'vlm')).toEqual({
      baseUrl: 'http://127.0.0.1:11434/v1',
      provider: 'ollama',
      mode: 'local',
      requiresKey: false,
      vlmModel: 'q',
    });
    expect(formPatchForModel({ base_url: 'http://h/v1', provider: 'custom' }, 'q', 'llm')).toEqual({ baseUrl: 'http://h/v1', llmModel: 'q' });
  });

  it('rebuilding with the built-in embedding sends neither model nor address', () => {
    expect(rebuildRequest('c', 'local_builtin', 'm', 'u')).toEqual({ case_id: 'c', provider: 'local_builtin', force: true });
    expect(rebuildRequest('c', 'openai_compatible', ' m ', ' u ')).toEqual({ case_id: 'c', provider: 'openai_compatible', model: 'm', base_url: 'u', force: true });
  });
});
