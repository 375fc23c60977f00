// The essential view's short form for the editor's mode: a provider and its key, a LAN endpoint,
// or a local model.
import { CheckCircle2 } from 'lucide-react';
import type { Ref } from 'react';
import { withValue } from '../../core/labels';
import type { Tr } from '../../core/lang';
import { BYOK_PROVIDERS, KEY_PLACEHOLDER, LAN_ENDPOINT_PLACEHOLDER } from './catalog';
import { Field, Select, TextInput } from './controls';
import { localChoices, type PlanDraft } from './planLogic';

export function EssentialBlock({
  tr,
  draft,
  maskedKey,
  keyInput,
  keyRef,
  onKeyInput,
  onProvider,
  onDraft,
  onLocalChoice,
}: {
  tr: Tr;
  draft: PlanDraft;
  /** The masked stored key of the edited plan, or empty. */
  maskedKey: string;
  keyInput: string;
  keyRef: Ref<HTMLInputElement>;
  onKeyInput: (value: string) => void;
  onProvider: (provider: string) => void;
  onDraft: (patch: Partial<PlanDraft>) => void;
  onLocalChoice: (value: string) => void;
}) {
  const local = draft.mode === 'local';
  const choices = localChoices(draft);
  return (
    <div className="space-y-3 rounded-xl border border-slate-200 bg-slate-50/70 p-3.5" data-testid="essential-block">
      {draft.mode === 'saas' && (
        <p className="flex items-center gap-2 text-[13px] font-medium text-emerald-700">
          <CheckCircle2 className="h-4 w-4 shrink-0" aria-hidden />
          {tr(
            '官方内置算力已就绪 · 自动按地域就近调度，无需配置 API Key',
            'Built-in Cloud AI ready · Geo-routed automatically, zero API key needed',
            '公式内蔵AI準備完了・地域に応じ自動ルーティング（APIキー設定不要）',
          )}
        </p>
      )}
      {draft.mode === 'byok' && (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <Field label={tr('云端模型服务商', 'Cloud Provider', 'クラウドプロバイダ')}>
            <Select value={draft.provider} onChange={(e) => onProvider(e.target.value)} data-testid="essential-provider">
              {!BYOK_PROVIDERS.some((p) => p.id === draft.provider) && <option value={draft.provider}>{draft.provider}</option>}
              {BYOK_PROVIDERS.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.label(tr)}
                </option>
              ))}
            </Select>
          </Field>
          <Field label={withValue('API Key', maskedKey)}>
            <TextInput
              type="password"
              autoComplete="off"
              inputRef={keyRef}
              value={keyInput}
              data-testid="essential-key"
              onChange={(e) => onKeyInput(e.target.value)}
              placeholder={maskedKey ? tr('已保存，输入新 Key 可覆盖', 'Saved — enter to replace', '保存済・上書き入力') : KEY_PLACEHOLDER}
            />
          </Field>
        </div>
      )}
      {draft.mode === 'on_premise' && (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <Field label={tr('实验室 / 课题组内网服务地址', 'Lab / Campus LAN Endpoint URL', '研究室内LAN URL')}>
            <TextInput
              value={draft.baseUrl}
              placeholder={LAN_ENDPOINT_PLACEHOLDER}
              onChange={(e) => onDraft({ baseUrl: e.target.value })}
            />
          </Field>
          <Field label={tr('内网视觉模型名称', 'LAN Model Name', 'LANモデル名')}>
            <TextInput
              value={draft.vlmModel}
              placeholder="Qwen2.5-VL-72B-Instruct"
              onChange={(e) => onDraft({ vlmModel: e.target.value })}
            />
          </Field>
        </div>
      )}
      <Field
        label={tr(
          '本机离线模型选择（Ollama / LM Studio）',
          'Local Offline Model Selector (Ollama / LM Studio)',
          'ローカルオフラインモデル選択（Ollama / LM Studio）',
        )}
      >
        <Select
          disabled={!local}
          value={local ? `${draft.provider}::${draft.vlmModel}` : ''}
          onChange={(e) => onLocalChoice(e.target.value)}
          data-testid="local-model-select"
        >
          {local ? (
            choices.map((c, i) => (
              <option key={i} value={c.value}>
                {c.label}
              </option>
            ))
          ) : (
            <option value="">
              {tr(
                '点击上方「本机离线模型」卡片后可在此选择',
                "Select 'Local Offline Model' above to choose",
                '上の「端末内ローカルモデル」を選択すると切替可能',
              )}
            </option>
          )}
        </Select>
      </Field>
    </div>
  );
}
