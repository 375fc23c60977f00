// The "连接外部 AI" tab of the settings dialog: which projects outside AI clients may read, the
// clients found on this computer, and, in advanced mode, the HTTP server, manual snippets and
// the self-test.
import { X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { ErrorText } from '../../components/ErrorText';
import { useLang } from '../../hooks/useLang';
import { McpAdvanced } from './McpAdvanced';
import { McpClientsStep } from './McpClientsStep';
import { McpProjectsStep } from './McpProjectsStep';
import { mcpBlocked, mountedCases } from './mcpLogic';
import type { McpCase } from './mcpTypes';
import type { McpPanelActions, McpPanelState } from './useMcpPanel';

export interface McpPanelProps {
  cases: McpCase[];
  advanced: boolean;
  state: McpPanelState;
  actions: McpPanelActions;
}

export function McpPanel({ cases, advanced, state, actions }: McpPanelProps) {
  const { tr } = useLang();
  // A failed action's line comes into view, also when the action's button lies further down.
  const errorBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (state.error) errorBox.current?.scrollIntoView?.({ block: 'nearest' });
  }, [state.error]);
  const mounted = mountedCases(cases);
  const example = mounted[0]?.name ?? tr('某某研究课题', 'Some Research Project', '〇〇研究課題');

  return (
    <div className="space-y-4" data-testid="mcp-panel">
      <section className="space-y-3 rounded-xl border border-slate-200 bg-white p-4 shadow-xs">
        <div className="flex flex-wrap items-baseline gap-x-3 gap-y-1">
          <h3 className="text-sm font-semibold text-slate-800" data-testid="mcp-mounted-title">
            {tr(
              `当前已挂载至外部 AI 的课题（${mounted.length} 个）`,
              `Projects Mounted to External AI (${mounted.length})`,
              `外部 AI に公開中の課題（${mounted.length} 件）`,
            )}
          </h3>
          <span className="text-xs text-slate-500">
            {tr(
              '支持 WorkBuddy / Claude / Cursor / Antigravity / Kimi 等一键直连',
              'One-click connection for WorkBuddy / Claude / Cursor / Antigravity / Kimi and more',
              'WorkBuddy / Claude / Cursor / Antigravity / Kimi などにワンクリック接続',
            )}
          </span>
        </div>
        {mounted.length === 0 ? (
          <p className="rounded-lg border border-dashed border-slate-300 bg-slate-50 px-3 py-2.5 text-xs text-slate-600">
            {tr(
              '尚未挂载任何课题。请在下方「1. 选择允许外部 AI 读取的课题」中点击对应课题右侧的「开启读取」。',
              'No project is mounted yet. In "1. Select Projects Accessible to External AI" below, click "Enable Access" beside a project.',
              'まだ課題が公開されていません。下の「1. 外部 AI に公開する課題を選択」で課題の右の「読み取りを許可」を押してください。',
            )}
          </p>
        ) : (
          <ul className="flex flex-wrap gap-1.5" data-testid="mcp-mounted-chips">
            {mounted.map((c) =>
              mcpBlocked(c) ? (
                <li key={c.id} data-blocked="true" className="inline-flex items-center gap-1.5 rounded-full border border-amber-200 bg-amber-50 px-2.5 py-1 text-xs text-amber-900">
                  <span className="h-1.5 w-1.5 rounded-full bg-amber-500" aria-hidden />
                  {c.name}
                  <span>· {tr('已拦截：无启用的隐名规则', 'Blocked: no enabled redaction rule', '遮断中：有効な匿名化ルールなし')}</span>
                </li>
              ) : (
                <li key={c.id} className="inline-flex items-center gap-1.5 rounded-full border border-emerald-200 bg-emerald-50 px-2.5 py-1 text-xs text-emerald-900">
                  <span className="h-1.5 w-1.5 rounded-full bg-emerald-500" aria-hidden />
                  {c.name}
                  {c.mcp_redact && <span className="text-emerald-800">· {tr('已隐名', 'Redacted', '匿名化済')}</span>}
                </li>
              ),
            )}
          </ul>
        )}
        <div className="space-y-0.5 text-xs leading-relaxed text-slate-600">
          <p className="font-medium text-slate-700">
            {tr(
              '连接后，如何在外部 AI（如 Cursor / Claude / Overleaf 助手）中选择需要的课题？',
              'After connecting, how do you pick a project in the outside AI (Cursor / Claude / Overleaf assistant)?',
              '接続後、外部 AI（Cursor / Claude / Overleaf アシスタント）で課題を選ぶには？',
            )}
          </p>
          <p>
            {tr(
              '只开启 1 个课题时：直接提问即可，系统会自动命中该课题；',
              'With one project open: just ask, and it is used automatically;',
              '課題を 1 件だけ公開している場合：そのまま質問すれば自動的にその課題が使われます；',
            )}
          </p>
          <p>
            {tr(
              `同时开启多个课题时：直接在对话中说出课题名称关键词或编号（如「${example}」），或点击输入框 + / @ 点选课题资源。`,
              `With several open: name the project or its number in the chat (e.g. "${example}"), or pick the project resource with + / @ in the input box.`,
              `複数公開している場合：会話で課題名や番号（例「${example}」）を伝えるか、入力欄の + / @ で課題リソースを選んでください。`,
            )}
          </p>
        </div>
      </section>

      {state.notice && (
        <div role="status" data-testid="mcp-notice" className="flex items-start gap-2 rounded-xl border border-emerald-200 bg-emerald-50 px-3.5 py-2.5 text-[13px] leading-snug text-emerald-900">
          <p className="min-w-0 flex-1 whitespace-pre-line break-words">{state.notice}</p>
          <button
            type="button"
            onClick={actions.clearNotice}
            aria-label={tr('关闭提示', 'Dismiss', '閉じる')}
            className="rounded p-0.5 text-emerald-800 hover:bg-emerald-100"
          >
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        </div>
      )}
      {state.error && (
        <div ref={errorBox} role="alert" data-testid="mcp-error" className="flex items-start gap-2 rounded-xl border border-rose-200 bg-rose-50 px-3.5 py-2.5 text-[13px] leading-snug break-words text-rose-800">
          <ErrorText text={state.error} className="flex-1" />
          <button
            type="button"
            onClick={actions.clearError}
            aria-label={tr('关闭提示', 'Dismiss', '閉じる')}
            className="rounded p-0.5 text-rose-800 hover:bg-rose-100"
            data-testid="mcp-error-dismiss"
          >
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        </div>
      )}

      <McpProjectsStep cases={cases} state={state} actions={actions} />
      {state.bundle && <McpClientsStep bundle={state.bundle} state={state} actions={actions} />}
      {advanced && <McpAdvanced state={state} actions={actions} />}
    </div>
  );
}
