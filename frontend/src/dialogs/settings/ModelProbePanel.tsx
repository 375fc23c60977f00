// The plan editor's probes: discovery of local model servers and the connection test of the plan
// being edited. A discovered model goes into the form; nothing is saved until the dialog's save.
import { Eye, Radar } from 'lucide-react';
import { useState } from 'react';
import { client } from '../../core/client';
import type { DiscoveredEndpoint, LocalModelDiscovery, ModelProbeResult } from '../../core/generated/types';
import { countEn, type Lang, type Tr } from '../../core/lang';
import { securityLevelLabel } from '../../core/vocab';
import { Card, CardTitle } from './controls';
import type { PlanDraft } from './planLogic';
import { discoveryModels, formPatchForModel, probeTestRequest, resultFailureText, resultModelsLine, resultSummary, resultTone } from './probeLogic';

function failure(reason: unknown): string {
  return typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);
}

export function ModelProbePanel({ tr, draft, keyInput, onDraft }: { tr: Tr; draft: PlanDraft; keyInput: string; onDraft: (patch: Partial<PlanDraft>) => void }) {
  const [testVision, setTestVision] = useState(true);
  const [discovering, setDiscovering] = useState(false);
  const [discovery, setDiscovery] = useState<LocalModelDiscovery | null>(null);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<ModelProbeResult | null>(null);
  const [line, setLine] = useState<{ text: string; error: boolean } | null>(null);

  const discover = async () => {
    setDiscovering(true);
    setLine(null);
    try {
      const base = draft.baseUrl.trim();
      setDiscovery(await client.discoverLocalModels({ customBaseUrl: base === '' ? null : base, profileId: draft.id }));
    } catch (reason) {
      setLine({ text: tr('本机模型探测失败：', 'Local model discovery failed: ', 'ローカルモデル検出に失敗：') + failure(reason), error: true });
    } finally {
      setDiscovering(false);
    }
  };

  const test = async () => {
    setTesting(true);
    setLine(null);
    setResult(null);
    try {
      setResult(await client.testModelProfile({ req: probeTestRequest(draft, keyInput, testVision) }));
    } catch (reason) {
      setLine({ text: tr('联通测试异常：', 'Connection test error: ', '接続テスト異常：') + failure(reason), error: true });
    } finally {
      setTesting(false);
    }
  };

  const fill = (endpoint: DiscoveredEndpoint, model: string, slot: 'vlm' | 'llm') => {
    onDraft(formPatchForModel(endpoint, model, slot));
    setLine({
      text:
        slot === 'vlm'
          ? tr(`已将「${model}」填入视觉解析模型 (VLM)`, `"${model}" filled in as the vision model (VLM)`, `「${model}」を視覚解析モデル (VLM) に入力しました`)
          : tr(`已将「${model}」填入文本推理模型 (LLM)`, `"${model}" filled in as the text model (LLM)`, `「${model}」をテキスト推論モデル (LLM) に入力しました`),
      error: false,
    });
  };

  // The language `tr` picks, for the words made from a result's kinds.
  const lang = tr('zh', 'en', 'ja') as Lang;
  const failed = result ? resultFailureText(result, lang) : null;
  const tone = result ? resultTone(result) : null;
  const toneClass =
    tone === 'ok' ? 'border-emerald-200 bg-emerald-50 text-emerald-900' : tone === 'partial' ? 'border-amber-200 bg-amber-50 text-amber-900' : 'border-rose-200 bg-rose-50 text-rose-900';
  const small = 'rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-50';

  return (
    <Card data-testid="model-probe-panel">
      <CardTitle icon={<Radar className="h-4 w-4" aria-hidden />}>{tr('模型探针', 'Model Probe', 'モデルプローブ')}</CardTitle>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={small} disabled={discovering} onClick={() => void discover()} data-testid="probe-discover">
          {tr('探测本机模型', 'Discover Local Models', 'ローカルモデルを検出')}
        </button>
        <button type="button" className={small} disabled={testing} onClick={() => void test()} data-testid="probe-test">
          {testing ? tr('探针检测中…', 'Probing…', 'プローブ検査中…') : tr('测试连接', 'Test Connection', '接続テスト')}
        </button>
        <label className="flex items-center gap-1.5 text-xs text-slate-600">
          <input type="checkbox" checked={testVision} onChange={(e) => setTestVision(e.target.checked)} data-testid="probe-vision" />
          {tr('含图片视觉探针', 'Include the image vision probe', '画像による視覚プローブを含める')}
        </label>
      </div>
      {line && (
        <p role={line.error ? 'alert' : 'status'} className={`mt-2 text-xs ${line.error ? 'text-rose-700' : 'text-slate-700'}`} data-testid="probe-line">
          {line.text}
        </p>
      )}
      {result && (
        <div className={`mt-2 rounded-lg border px-3 py-2 text-xs ${toneClass}`} data-testid="probe-result" data-tone={tone ?? undefined}>
          <p className="font-medium">{resultSummary(result, lang)}</p>
          <p data-testid="probe-models">{resultModelsLine(result, lang)}</p>
          <p data-testid="probe-levels">
            {tr('可用于：', 'Usable for: ', '利用可能：')}
            {result.allowed_security_levels.length > 0 ? result.allowed_security_levels.map((level) => securityLevelLabel(level, lang).short).join(tr('、', ', ', '、')) : '—'}
          </p>
          {failed && <p className="whitespace-pre-line">{failed}</p>}
        </div>
      )}
      {discovery && (
        <section className="mt-3 rounded-lg border border-slate-200 bg-white p-3 text-xs" data-testid="probe-discovery">
          <div className="mb-2 flex items-center justify-between">
            <h4 className="font-semibold text-slate-800">{tr('本机 / 自定义端点模型探测结果', 'Local / Custom Endpoint Models', 'ローカル / カスタム端点のモデル検出結果')}</h4>
            <button type="button" className="text-slate-600 hover:underline" onClick={() => setDiscovery(null)}>
              {tr('收起', 'Hide', '閉じる')}
            </button>
          </div>
          <ul className="flex flex-col gap-2">
            {discovery.endpoints.map((endpoint) => (
              <li key={`${endpoint.label}|${endpoint.base_url}`} data-testid="probe-endpoint">
                <p className="font-medium text-slate-800">
                  {endpoint.provider === 'custom' ? tr('自定义地址', 'Custom address', 'カスタムアドレス') : endpoint.label} ({endpoint.base_url}){' '}
                  <span className={endpoint.reachable ? 'text-emerald-700' : 'text-slate-500'}>
                    {endpoint.reachable
                      ? tr(`在线 · ${endpoint.models.length} 个模型 (${endpoint.elapsed_ms}ms)`, `Online · ${countEn(endpoint.models.length, 'model')} (${endpoint.elapsed_ms}ms)`, `オンライン · モデル ${endpoint.models.length} 個 (${endpoint.elapsed_ms}ms)`)
                      : tr('未检测到运行中服务', 'No running service found', '稼働中のサービスは見つかりません')}
                  </span>
                </p>
                {endpoint.reachable && (
                  <ul className="mt-1 flex flex-col gap-1 pl-3">
                    {discoveryModels(endpoint).map((model) => (
                      <li key={model.id} className="flex flex-wrap items-center gap-2" data-testid="probe-model">
                        <span className="font-mono text-slate-800">{model.id}</span>
                        {model.is_vision_hint && <Eye className="h-3.5 w-3.5 text-indigo-600" aria-label={tr('视觉模型', 'Vision model', '視覚モデル')} />}
                        {typeof model.size_mb === 'number' && <span className="text-slate-500">({(model.size_mb / 1024).toFixed(1)}G)</span>}
                        <button type="button" className="rounded border border-slate-300 px-1.5 text-[11px] hover:bg-slate-50" onClick={() => fill(endpoint, model.id, 'vlm')}>
                          VLM
                        </button>
                        <button type="button" className="rounded border border-slate-300 px-1.5 text-[11px] hover:bg-slate-50" onClick={() => fill(endpoint, model.id, 'llm')}>
                          LLM
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
    </Card>
  );
}
