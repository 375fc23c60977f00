import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { rebuildRequest } from './EmbeddingPanel';
import type { PlanDraft } from './planLogic';
import {
  discoveryModels,
  formPatchForModel,
  PROBE_KIND_NAMES,
  probeFailureText,
  probeTestRequest,
  resultFailureText,
  resultModelsLine,
  resultSummary,
  resultTone,
} from './probeLogic';
import type { ModelProbeResult } from '../../core/generated/types';

const draft: PlanDraft = { id: 'p1', name: 'x', mode: 'byok', provider: 'custom', baseUrl: ' http://h/v1 ', vlmModel: ' v ', llmModel: '  ', requiresKey: true };

describe('model probes', () => {
  it('sends trimmed fields and leaves a blank key and text model out', () => {
    expect(probeTestRequest(draft, '  ', false)).toEqual({ profile_id: 'p1', base_url: 'http://h/v1', vlm_model: 'v', test_vision: false });
    expect(probeTestRequest({ ...draft, llmModel: ' t ' }, ' k ', true)).toMatchObject({ api_key: 'k', llm_model: 't', test_vision: true });
  });

  it('colours the result by ok, then text_ok', () => {
    const base = { ok: false, text_ok: false } as ModelProbeResult;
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

type Sample = { kind: string; fields: Record<string, string>; zh: string };
const probeSamples = (
  JSON.parse(readFileSync(new URL('../../../../tests/data/error_kinds.json', import.meta.url), 'utf8')).kinds as Sample[]
).filter((k) => k.kind.startsWith('probe.'));

describe('the connection test worded by its kinds', () => {
  const refused: ModelProbeResult = {
    ok: false,
    summary: '连接失败：无法连接端点',
    text_ok: false,
    text_model: 'm',
    text_elapsed_ms: 3,
    text_error: '无法连接端点\n详情：[Errno 111] Connection refused',
    text_error_kind: 'probe.unreachable',
    text_error_fields: { detail: '[Errno 111] Connection refused' },
    vision_ok: null,
    vision_model: '',
    vision_elapsed_ms: 0,
    vision_error: null,
    vision_error_kind: null,
    vision_error_fields: null,
    allowed_security_levels: [],
  };

  it.each([
    ['zh', '连接失败：无法连接端点', '无法连接端点\n详情：[Errno 111] Connection refused'],
    ['en', 'Connection failed: Cannot connect to the endpoint', 'Cannot connect to the endpoint\nDetails: [Errno 111] Connection refused'],
    ['ja', '接続失敗：エンドポイントに接続できません', 'エンドポイントに接続できません\n詳細：[Errno 111] Connection refused'],
  ] as const)('a refused connection in %s: one prefix, the errno only on the detail line', (lang, summary, failure) => {
    expect(resultSummary(refused, lang)).toBe(summary);
    expect(resultFailureText(refused, lang)).toBe(failure);
  });

  it('word every probe kind of the shared table in the three languages, the cause only on the detail line', () => {
    expect(probeSamples.map((k) => k.kind).sort()).toEqual([...PROBE_KIND_NAMES].sort());
    const han = /[\u4e00-\u9fff]/;
    const kana = /[\u3040-\u30ff]/;
    for (const k of probeSamples) {
      expect(probeFailureText(k.kind, k.fields, k.zh, 'zh'), k.kind).toBe(k.zh);
      for (const lang of ['en', 'ja'] as const) {
        const [words, ...rest] = probeFailureText(k.kind, k.fields, k.zh, lang).split('\n');
        if (k.fields.detail) {
          expect(words, k.kind).not.toContain(k.fields.detail);
          expect(rest, k.kind).toEqual([(lang === 'en' ? 'Details: ' : '詳細：') + k.fields.detail]);
        } else {
          expect(rest, k.kind).toEqual([]);
        }
        if (lang === 'en') expect(han.test(words), `${k.kind}: ${words}`).toBe(false);
        else expect(kana.test(words), `${k.kind}: ${words}`).toBe(true);
      }
    }
  });

  it.each([
    ['zh', '文本模型（m）：无应答', '文本模型（m）：有应答，3 ms · 视觉模型（v:7b）：无应答'],
    ['en', 'Text model (m): does not answer', 'Text model (m): answers, 3 ms · Vision model (v:7b): does not answer'],
    ['ja', 'テキストモデル（m）：応答なし', 'テキストモデル（m）：応答あり、3 ms · 視覚モデル（v:7b）：応答なし'],
  ] as const)('says which model answered in %s, the model names as written', (lang, textOnly, both) => {
    expect(resultModelsLine(refused, lang)).toBe(textOnly);
    const visionSilent = { ...refused, text_ok: true, vision_ok: false, vision_model: 'v:7b' };
    expect(resultModelsLine(visionSilent, lang)).toBe(both);
    for (const line of [textOnly, both]) expect(line).not.toMatch(/LLM|VLM|OK|FAIL/);
  });

  it('a failure of no known kind is shown as it came, and a success is summed up in the language', () => {
    expect(probeFailureText(null, null, '旧的文本', 'en')).toBe('旧的文本');
    const ok = { ...refused, ok: true, text_ok: true, text_error: null, text_error_kind: null, vision_ok: true, vision_elapsed_ms: 9 };
    expect(resultSummary(ok, 'en')).toBe('Connected: text model 3 ms, vision model 9 ms');
    expect(resultFailureText(ok, 'en')).toBeNull();
  });
});
