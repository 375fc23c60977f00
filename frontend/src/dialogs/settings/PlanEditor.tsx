// The full plan editor of the advanced view. Typed values wait for the dialog's save.
import { SquarePen } from 'lucide-react';
import type { Ref } from 'react';
import type { Tr } from '../../core/lang';
import { planLabel } from '../../core/planNames';
import { BASE_URL_PLACEHOLDER, KEY_PLACEHOLDER } from './catalog';
import { Card, CardTitle, Field, Select, TextInput } from './controls';
import type { PlanDraft } from './planLogic';

export function PlanEditor({
  tr,
  draft,
  maskedKey,
  keyInput,
  keyRef,
  editorRef,
  onDraft,
  onKeyInput,
}: {
  tr: Tr;
  draft: PlanDraft;
  maskedKey: string;
  keyInput: string;
  keyRef: Ref<HTMLInputElement>;
  editorRef: Ref<HTMLDivElement>;
  onDraft: (patch: Partial<PlanDraft>) => void;
  onKeyInput: (value: string) => void;
}) {
  const managed = draft.mode === 'saas';
  const keyDisabled = managed || !draft.requiresKey;
  const title = draft.id === null ? tr('新建算力方案：', 'New Profile: ', '新規プロファイル：') : tr('编辑方案：', 'Edit Profile: ', 'プロファイル編集：');
  const keyLabel = maskedKey
    ? `API Key${tr('（已安全保存：', '(Saved: ', '（保存済：')}${maskedKey}${tr('，留空保持不变）', ' — leave blank to keep)', '・空欄で維持）')}`
    : 'API Key';
  const keyPlaceholder = !draft.requiresKey
    ? tr('当前方案无需 API Key', 'No API key needed', 'APIキー不要')
    : maskedKey
      ? tr('输入新 Key 以覆盖，或留空保持不变', 'Enter new key to overwrite, or leave blank', '新しいキーで上書き、または空欄で維持')
      : KEY_PLACEHOLDER;
  return (
    <div ref={editorRef}>
      <Card data-testid="plan-editor">
        <CardTitle icon={<SquarePen className="h-4 w-4" aria-hidden />}>
          <span data-testid="plan-editor-title">
            {title}
            <span className="font-normal text-slate-600">{planLabel(draft, tr)}</span>
          </span>
        </CardTitle>
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <Field label={tr('方案显示名称', 'Profile Name', '表示名')}>
            <TextInput
              value={draft.name}
              disabled={managed}
              data-testid="editor-name"
              placeholder="e.g. Local Ollama Qwen2.5-VL"
              onChange={(e) => onDraft({ name: e.target.value })}
            />
          </Field>
          <Field label={tr('接入途径', 'Channel Mode', '接続モード')}>
            <Select
              value={draft.mode}
              data-testid="editor-mode"
              onChange={(e) => {
                const mode = e.target.value;
                onDraft(mode === 'local' ? { mode, requiresKey: false } : { mode });
              }}
            >
              <option value="byok">{tr('用户自带 Key (BYOK)', 'Own API Key (BYOK)', '自己APIキー (BYOK)')}</option>
              <option value="local">{tr('本机离线大模型', 'Local Offline', '端末内ローカル')}</option>
              <option value="on_premise">{tr('实验室 / 课题组私有内网', 'Lab / Campus LAN', '研究室内LAN')}</option>
              <option value="saas">{tr('软件托管通道 (SaaS)', 'Built-in Cloud (SaaS)', '内蔵クラウド (SaaS)')}</option>
            </Select>
          </Field>
          <div className="sm:col-span-2">
            <Field label={tr('OpenAI 兼容 Base URL', 'OpenAI-Compatible Base URL', 'OpenAI互換 Base URL')}>
              <TextInput
                value={draft.baseUrl}
                disabled={managed}
                data-testid="editor-base-url"
                placeholder={BASE_URL_PLACEHOLDER}
                className="font-mono text-[13px]"
                onChange={(e) => onDraft({ baseUrl: e.target.value })}
              />
            </Field>
          </div>
          <Field label={tr('视觉解析模型 (VLM · 拆解扫描件/PDF)', 'Vision Model (VLM · Scan/PDF OCR)', '視覚解析モデル (VLM・スキャン/PDF読取)')}>
            <TextInput
              value={draft.vlmModel}
              disabled={managed}
              data-testid="editor-vlm"
              placeholder="deepseek-flash / qwen2.5vl:7b"
              onChange={(e) => onDraft({ vlmModel: e.target.value })}
            />
          </Field>
          <Field
            label={tr('文本推理模型 (LLM · 留空共用 VLM)', 'Text Reasoning Model (LLM · blank uses VLM)', 'テキスト推論モデル (LLM・空欄時はVLM共用)')}
          >
            <TextInput
              value={draft.llmModel}
              disabled={managed}
              data-testid="editor-llm"
              placeholder={tr('留空则共用左侧 VLM 模型', 'Leave blank to share VLM model', '空欄時は左記VLMモデルを共用')}
              onChange={(e) => onDraft({ llmModel: e.target.value })}
            />
          </Field>
          <div className="pt-1 sm:col-span-2">
            <label className="mb-3 flex cursor-pointer items-center gap-2 text-xs text-slate-600">
              <input
                type="checkbox"
                className="h-4 w-4 cursor-pointer accent-[var(--pm-accent)]"
                checked={!draft.requiresKey}
                disabled={managed}
                data-testid="editor-no-key"
                onChange={(e) => onDraft({ requiresKey: !e.target.checked })}
              />
              {tr('免 API Key（本机 Ollama / LM Studio）', 'No API Key Required (Local)', 'APIキー不要（ローカル）')}
            </label>
            <Field label={keyLabel}>
              <TextInput
                type="password"
                autoComplete="off"
                inputRef={keyRef}
                value={keyInput}
                disabled={keyDisabled}
                data-testid="editor-key"
                placeholder={keyPlaceholder}
                className="font-mono text-[13px]"
                onChange={(e) => onKeyInput(e.target.value)}
              />
            </Field>
          </div>
        </div>
      </Card>
    </div>
  );
}
