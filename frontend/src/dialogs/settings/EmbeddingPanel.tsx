// The project's semantic vector index: coverage, the embedding choice and the rebuild.
import { Database } from 'lucide-react';
import { useEffect, useState } from 'react';
import { client } from '../../core/client';
import { countEn, type Tr } from '../../core/lang';
import { Card, CardTitle, Select, TextInput } from './controls';
import { indexFailureText } from './embeddingLogic';

interface EmbeddingStatus {
  active_model?: string | null;
  dimensions: number;
  indexed_blocks: number;
  total_blocks: number;
  stale_blocks?: number;
}

/** `req` of the rebuild: model and address only for an OpenAI-compatible server. */
export function rebuildRequest(caseId: string, provider: string, model: string, baseUrl: string): Record<string, unknown> {
  if (provider !== 'openai_compatible') return { case_id: caseId, provider, force: true };
  return { case_id: caseId, provider, model: model.trim(), base_url: baseUrl.trim(), force: true };
}

export function EmbeddingPanel({ tr, caseId }: { tr: Tr; caseId: string }) {
  const [status, setStatus] = useState<EmbeddingStatus | null>(null);
  const [provider, setProvider] = useState('local_builtin');
  const [model, setModel] = useState('');
  const [baseUrl, setBaseUrl] = useState('');
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<{ text: string; error: boolean } | null>(null);

  useEffect(() => {
    let live = true;
    client
      .getEmbeddingStatus({ caseId })
      .then((s) => live && setStatus(s))
      .catch(() => live && setStatus(null));
    return () => {
      live = false;
    };
  }, [caseId]);

  const rebuild = async () => {
    setBusy(true);
    setLine(null);
    try {
      const r = await client.rebuildCaseEmbeddings({ req: rebuildRequest(caseId, provider, model, baseUrl) });
      setStatus(await client.getEmbeddingStatus({ caseId }).catch(() => null));
      setLine({
        text: tr(
          `索引重建完成：共 ${r.indexed_blocks} 块 · 耗时 ${r.elapsed_ms} 毫秒`,
          `Index rebuilt: ${countEn(r.indexed_blocks, 'block')} · ${r.elapsed_ms} ms`,
          `索引を再構築しました：計 ${r.indexed_blocks} ブロック · ${r.elapsed_ms} ミリ秒`,
        ),
        error: false,
      });
    } catch (reason) {
      setLine({ text: indexFailureText(reason, tr), error: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card data-testid="embedding-panel">
      <CardTitle icon={<Database className="h-4 w-4" aria-hidden />}>
        {tr('本地语义混合检索向量索引（支持中/英/日三语）', 'Local Hybrid Semantic Search Index (Chinese / English / Japanese)', 'ローカル意味ハイブリッド検索ベクトル索引（中・英・日対応）')}
      </CardTitle>
      <p className="text-xs text-slate-600" data-testid="embedding-coverage">
        {tr('当前覆盖：', 'Coverage: ', '現在のカバー率：')}
        {status ? `${status.indexed_blocks} / ${status.total_blocks}` : '—'}
        {status?.active_model ? ` · ${status.active_model} (${status.dimensions}d)` : ''}
        {(status?.stale_blocks ?? 0) > 0 && (
          <span className="text-amber-800" data-testid="embedding-stale">
            {tr(
              ` · ${status?.stale_blocks} 块在建立索引后有改动，请重建`,
              ` · ${countEn(status?.stale_blocks ?? 0, 'block')} changed since the index was built; rebuild it`,
              ` · 索引作成後に ${status?.stale_blocks} ブロックが変更されました。再構築してください`,
            )}
          </span>
        )}
      </p>
      <div className="mt-2 flex flex-wrap items-center gap-2">
        <Select value={provider} aria-label={tr('向量引擎', 'Embedding engine', 'ベクトルエンジン')} onChange={(e) => setProvider(e.target.value)} data-testid="embedding-provider">
          <option value="local_builtin">{tr('内置零依赖中英日学术多语语义引擎（离线瞬时，推荐）', 'Built-in zero-dependency multilingual engine (offline, instant; recommended)', '内蔵の依存なし中英日多言語意味エンジン（オフライン・即時、推奨）')}</option>
          <option value="openai_compatible">{tr('本地 Ollama / OpenAI 兼容 Embeddings API', 'Local Ollama / OpenAI-compatible Embeddings API', 'ローカル Ollama / OpenAI 互換 Embeddings API')}</option>
        </Select>
        {provider === 'openai_compatible' && (
          <>
            <TextInput value={model} placeholder="bge-m3 / nomic-embed-text" aria-label={tr('向量模型', 'Embedding model', 'ベクトルモデル')} onChange={(e) => setModel(e.target.value)} />
            <TextInput value={baseUrl} placeholder="http://127.0.0.1:11434/v1" className="font-mono" aria-label="Base URL" onChange={(e) => setBaseUrl(e.target.value)} />
          </>
        )}
        <button type="button" className="rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-50" disabled={busy} onClick={() => void rebuild()} data-testid="embedding-rebuild">
          {busy ? tr('构建中…', 'Building…', '構築中…') : tr('重建本课题向量', 'Rebuild Project Vectors', 'この課題のベクトルを再構築')}
        </button>
      </div>
      {line && (
        <p role={line.error ? 'alert' : 'status'} className={`mt-2 whitespace-pre-line text-xs ${line.error ? 'text-rose-700' : 'text-emerald-800'}`} data-testid="embedding-line">
          {line.text}
        </p>
      )}
    </Card>
  );
}
