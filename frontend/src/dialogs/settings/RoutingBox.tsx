// One plan for every task, or one plan for vision transcription and another for chat and analysis.
import { GitBranch } from 'lucide-react';
import type { Tr } from '../../core/lang';
import type { PublicProfile } from '../../core/settingsTypes';
import { Select } from './controls';
import { channelOptionLabel, type Channels, type RoutingMode } from './planLogic';

export function RoutingBox({
  tr,
  plans,
  channels,
  onRouting,
  onChannel,
  onEditKey,
}: {
  tr: Tr;
  plans: PublicProfile[];
  channels: Channels;
  onRouting: (mode: RoutingMode) => void;
  onChannel: (channel: 'vlm' | 'chat', planId: string) => void;
  onEditKey: (channel: 'vlm' | 'chat') => void;
}) {
  const modes: { id: RoutingMode; label: string }[] = [
    { id: 'unified', label: tr('单接口负责全部', 'Single Unified API', '単一API一括') },
    { id: 'split', label: tr('拆分 VLM 转写 + 对话通道', 'Split VLM + Chat APIs', 'VLM転記 + 対話を個別指定') },
  ];
  const boxes: { channel: 'vlm' | 'chat'; title: string }[] = [
    { channel: 'vlm', title: tr('① 扫描件 / 图片视觉转写（VLM）', '① Scan & Image Transcription (VLM)', '① スキャン・画像転記チャネル（VLM）') },
    {
      channel: 'chat',
      title: tr('② 右侧对话 · 概览 · 拆包 · 翻译（LLM）', '② Chat · Overview · Split · Translate (LLM)', '② 対話・概要・分割・翻訳チャネル（LLM）'),
    },
  ];
  return (
    <div className="rounded-xl border border-slate-200 bg-slate-50/70 p-3.5" data-testid="routing-box">
      <div className="flex flex-wrap items-center gap-3">
        <div className="flex min-w-0 flex-1 items-center gap-2">
          <GitBranch className="h-4 w-4 shrink-0 text-[var(--pm-accent)]" aria-hidden />
          <span className="text-[13px] font-semibold text-slate-800">
            {tr('接口任务分配方式', 'API Task Assignment Mode', 'APIタスク割当モード')}
          </span>
        </div>
        <div className="inline-flex rounded-lg border border-slate-200 bg-white p-0.5" role="radiogroup">
          {modes.map((m) => (
            <button
              key={m.id}
              type="button"
              role="radio"
              aria-checked={channels.routing === m.id}
              data-testid={`routing-${m.id}`}
              onClick={() => onRouting(m.id)}
              className={`rounded-md px-2.5 py-1 text-xs font-medium transition ${
                channels.routing === m.id ? 'bg-[var(--pm-accent)] text-[var(--pm-accent-fg,#fff)] shadow-sm' : 'text-slate-600 hover:bg-slate-100'
              }`}
            >
              {m.label}
            </button>
          ))}
        </div>
      </div>
      <p className="mt-1.5 text-[11.5px] leading-snug text-slate-500">
        {tr(
          '可让单套 API 负责全部任务，也可拆分为「扫描转写用百炼 Qwen3-VL + 对话分析用 DeepSeek」双通道。',
          'Use one unified API for everything, or split VLM scan transcription (e.g. Qwen3-VL) and Chat/Analysis (e.g. DeepSeek).',
          '単一APIで全処理を行うか、スキャン転記（VLM）と対話・分析（LLM）に別々のAPIを割り当てるか選択できます。',
        )}
      </p>
      {channels.routing === 'split' && (
        <div className="mt-3 grid grid-cols-1 gap-2.5 md:grid-cols-2">
          {boxes.map((box) => (
            <div key={box.channel} className="flex flex-col rounded-lg border border-slate-200 bg-white p-3">
              <div className="mb-2 flex flex-1 items-start gap-2">
                <span className="min-w-0 flex-1 text-xs font-semibold text-slate-700">{box.title}</span>
                <button
                  type="button"
                  onClick={() => onEditKey(box.channel)}
                  className="shrink-0 text-[11px] font-medium text-[var(--pm-accent)] hover:underline"
                >
                  {tr('编辑此通道 Key', 'Edit Key', 'キー編集')}
                </button>
              </div>
              <Select
                value={box.channel === 'vlm' ? channels.vlm : channels.chat}
                data-testid={`channel-${box.channel}`}
                onChange={(e) => onChannel(box.channel, e.target.value)}
                className="text-xs"
              >
                {plans.map((p) => (
                  <option key={p.id} value={p.id}>
                    {channelOptionLabel(p, box.channel, tr)}
                  </option>
                ))}
              </Select>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
