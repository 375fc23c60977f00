// The list of compute plans: which channel each serves, its scope, models, endpoint and key state.
import { Trash2 } from 'lucide-react';
import type { Tr } from '../../core/lang';
import type { PublicProfile } from '../../core/settingsTypes';
import { scopeBadge, type ScopeTone } from './catalog';
import { canDelete, keyState, modelLine, type Channels } from './planLogic';
import { planLabel } from '../../core/planNames';

const TONES: Record<ScopeTone, string> = {
  green: 'bg-emerald-50 text-emerald-700 ring-emerald-200',
  sky: 'bg-sky-50 text-sky-700 ring-sky-200',
  indigo: 'bg-indigo-50 text-indigo-700 ring-indigo-200',
  rose: 'bg-rose-50 text-rose-700 ring-rose-200',
};

export function Badge({ tone, children }: { tone: ScopeTone | 'accent' | 'slate'; children: string }) {
  const cls =
    tone === 'accent'
      ? 'bg-[var(--pm-accent)] text-[var(--pm-accent-fg,#fff)] ring-[var(--pm-accent)]'
      : tone === 'slate'
        ? 'bg-slate-100 text-slate-600 ring-slate-200'
        : TONES[tone];
  return <span className={`shrink-0 rounded-md px-1.5 py-0.5 text-[10.5px] font-medium ring-1 ring-inset ${cls}`}>{children}</span>;
}

export function PlanCards({
  tr,
  plans,
  channels,
  editingId,
  onPick,
  onDelete,
}: {
  tr: Tr;
  plans: PublicProfile[];
  channels: Channels;
  editingId: string | null;
  onPick: (plan: PublicProfile) => void;
  onDelete: (plan: PublicProfile) => void;
}) {
  const split = channels.routing === 'split';
  return (
    <div className="grid grid-cols-1 gap-2.5 md:grid-cols-2" data-testid="plan-cards">
      {plans.map((plan) => {
        const isVlm = plan.id === channels.vlm;
        const isChat = split && plan.id === channels.chat;
        const inUse = isVlm || isChat;
        const scope = scopeBadge(plan.network_scope, tr);
        const key = keyState(plan);
        const outlined = plan.id === editingId;
        return (
          <div
            key={plan.id}
            role="button"
            tabIndex={0}
            data-testid="plan-card"
            data-plan-id={plan.id}
            onClick={() => onPick(plan)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                onPick(plan);
              }
            }}
            className={`group cursor-pointer rounded-xl border bg-white p-3 text-left transition hover:border-slate-300 hover:shadow-sm ${
              outlined ? 'border-[var(--pm-accent)] ring-1 ring-[var(--pm-accent)]' : 'border-slate-200'
            }`}
          >
            <div className="flex items-center gap-2">
              <span
                className={`h-2 w-2 shrink-0 rounded-full ${inUse ? 'bg-emerald-500' : 'bg-slate-300'}`}
                aria-hidden
              />
              <span className="min-w-0 flex-1 truncate text-[13px] font-semibold text-slate-800" title={planLabel(plan, tr)}>
                {planLabel(plan, tr)}
              </span>
              {split && isVlm && <Badge tone="accent">VLM</Badge>}
              {split && isChat && <Badge tone="accent">{tr('对话', 'Chat', '対話')}</Badge>}
              {!split && isVlm && <Badge tone="accent">{tr('默认', 'Active', '既定')}</Badge>}
              <Badge tone={scope.tone}>{scope.label}</Badge>
              {canDelete(plan, plans) && (
                <button
                  type="button"
                  title={tr('删除方案', 'Delete profile', 'プロファイル削除')}
                  aria-label={tr('删除方案', 'Delete profile', 'プロファイル削除')}
                  data-testid="plan-delete"
                  onClick={(e) => {
                    e.stopPropagation();
                    onDelete(plan);
                  }}
                  className="-mr-1 rounded-md p-1 text-slate-400 hover:bg-rose-50 hover:text-rose-600"
                >
                  <Trash2 className="h-3.5 w-3.5" aria-hidden />
                </button>
              )}
            </div>
            <div className="mt-1.5 truncate pl-4 font-mono text-[11px] text-slate-600" title={modelLine(plan)}>
              {modelLine(plan)}
            </div>
            <div className="truncate pl-4 font-mono text-[11px] text-slate-400" title={plan.base_url}>
              {plan.base_url}
            </div>
            <div
              className={`mt-1 pl-4 text-[11px] font-medium ${key === 'missing' ? 'text-amber-600' : 'text-emerald-600'}`}
              data-testid="plan-key-state"
            >
              {key === 'saved'
                ? tr('已配 Key', 'Key Saved', 'キー設定済')
                : key === 'missing'
                  ? tr('待填 Key', 'Needs Key', 'キー未設定')
                  : tr('免 Key', 'Key-Free', 'キー不要')}
            </div>
          </div>
        );
      })}
    </div>
  );
}
