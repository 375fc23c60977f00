// The compute tab's card for the open project's outside read access and its redaction.
import { AlertTriangle, ShieldCheck } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import { caseCardState, isLocalOnly, LOCAL_ONLY_REFUSED } from './mcpLogic';
import type { McpCase } from './mcpTypes';
import type { McpPanelActions, McpPanelState } from './useMcpPanel';

const btn = 'rounded-lg border px-2.5 py-1 text-xs font-medium transition disabled:cursor-not-allowed disabled:opacity-60';

export function McpCaseCard({ project, state, actions }: { project: McpCase; state: McpPanelState; actions: McpPanelActions }) {
  const { tr } = useLang();
  const mounted = project.mcp_enabled === true;
  const locked = isLocalOnly(project) && !mounted;
  return (
    <section className="space-y-2 rounded-xl border border-slate-200 bg-white p-4 shadow-xs" data-testid="mcp-case-card">
      <div className="flex flex-wrap items-center gap-2">
        {mounted ? <ShieldCheck className="h-4 w-4 text-emerald-700" aria-hidden /> : <AlertTriangle className="h-4 w-4 text-amber-700" aria-hidden />}
        <h3 className="min-w-0 flex-1 text-sm font-semibold text-slate-800">
          {tr('当前课题外部只读 MCP 授权', 'Current Project Read-Only MCP Access', '現在の課題の外部読み取り MCP 許可')}
        </h3>
        {mounted && (
          <button
            type="button"
            disabled={state.scanning === project.id}
            onClick={() => void actions.toggleRedact(project)}
            className={`${btn} ${project.mcp_redact ? 'border-violet-200 bg-violet-50 text-violet-800' : 'border-slate-200 bg-white text-slate-700'}`}
          >
            {project.mcp_redact ? tr('脱敏转发中', 'Redacted', '匿名化転送中') : tr('明文直通', 'Plaintext', '原文のまま')}
          </button>
        )}
        <button
          type="button"
          data-testid="mcp-case-card-access"
          disabled={locked}
          onClick={() => void actions.toggleCase(project)}
          className={`${btn} ${mounted ? 'border-emerald-200 bg-emerald-50 text-emerald-800' : 'border-slate-200 bg-white text-slate-700'}`}
        >
          {mounted ? tr('已开启', 'Enabled', '有効') : tr('已关闭', 'Disabled', '無効')}
        </button>
      </div>
      <p className="text-xs text-slate-600" data-testid="mcp-case-card-state">
        {`${project.name ?? ''}（${caseCardState(project, tr)}）`}
      </p>
      {locked && (
        <p className="text-xs text-amber-800">
          {tr(LOCAL_ONLY_REFUSED, 'Projects at the "Local Only" level are never opened to outside AI (MCP).', '「完全ローカル」の課題は外部 AI（MCP）に公開できません。')}
        </p>
      )}
    </section>
  );
}
