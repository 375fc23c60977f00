// Step 1 of the MCP tab: which projects outside AI clients may read, and their redaction.
import { AlertTriangle, Loader2 } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import { isLocalOnly, LOCAL_ONLY_REFUSED, mcpBlocked } from './mcpLogic';
import type { McpCase } from './mcpTypes';
import type { McpPanelActions, McpPanelState } from './useMcpPanel';
import { countEn } from '../../core/lang';

const smallBtn = 'rounded-lg border px-2.5 py-1 text-xs font-medium transition disabled:cursor-not-allowed disabled:opacity-60';

export function McpProjectsStep({ cases, state, actions }: { cases: McpCase[]; state: McpPanelState; actions: McpPanelActions }) {
  const { tr } = useLang();
  return (
    <section className="space-y-3 rounded-xl border border-slate-200 bg-white p-4 shadow-xs" data-testid="mcp-step-projects">
      <div>
        <h3 className="text-sm font-semibold text-slate-800">
          {tr('1. 选择允许外部 AI 只读研读的课题', '1. Select Projects Accessible to External AI', '1. 外部 AI に読み取りを許可する課題を選択')}
        </h3>
        <p className="mt-0.5 text-xs text-slate-500">
          {tr('未开启的课题对外部 AI 完全隐藏', 'Disabled projects are completely invisible to external AI', '許可していない課題は外部 AI から完全に隠されます')}
        </p>
      </div>
      {cases.length === 0 ? (
        <p className="text-xs text-slate-500">
          {tr('当前暂无课题，请先新建课题后再开启授权。', 'No projects yet. Create a project first, then allow access.', '課題がまだありません。課題を作成してから許可してください。')}
        </p>
      ) : (
        <ul className="divide-y divide-slate-100">
          {cases.map((c) => {
            const mounted = c.mcp_enabled === true;
            const redacted = c.mcp_redact === true;
            const entries = c.redaction_enabled_count ?? 0;
            const scanning = state.scanning === c.id;
            const blocked = mcpBlocked(c);
            const locked = isLocalOnly(c) && !mounted;
            // A refused switch of this project is said once, by the panel's banner, until dismissed;
            // meanwhile the row names only its state.
            const saidAbove = state.error !== null && state.refusedCase === c.id;
            return (
              <li key={c.id} className="py-2.5" data-testid="mcp-case-row" data-case={c.id}>
                <div className="flex flex-wrap items-center gap-2">
                  <div className="min-w-0 flex-1">
                    <div className="flex flex-wrap items-center gap-1.5">
                      <span className="truncate text-sm font-medium text-slate-800">{c.name}</span>
                      <span
                        data-testid="mcp-case-state"
                        className={`rounded-full px-2 py-0.5 text-[11px] font-medium ring-1 ring-inset ${
                          blocked ? 'bg-amber-50 text-amber-900 ring-amber-200' : mounted ? 'bg-emerald-50 text-emerald-800 ring-emerald-200' : 'bg-slate-100 text-slate-600 ring-slate-200'
                        }`}
                      >
                        {blocked ? tr('内容已拦截', 'Content blocked', '内容を遮断中') : mounted ? tr('允许读取', 'Mounted', '読み取り許可') : tr('已隔离保护', 'Isolated', '隔離中')}
                      </span>
                    </div>
                    <p className="mt-0.5 text-xs text-slate-500">
                      {tr(`${c.doc_count ?? 0} 篇文献 · ${c.page_count ?? 0} 页`, `${countEn(c.doc_count ?? 0, 'source')} · ${countEn(c.page_count ?? 0, 'page')}`, `文献 ${c.doc_count ?? 0} 件 · ${c.page_count ?? 0} ページ`)}
                      {mounted && redacted && entries > 0 &&
                        tr(
                          ` · 已自动隐去 ${entries} 处作者/受访者姓名与敏感编号`,
                          ` · ${entries} author / interviewee names and sensitive numbers masked`,
                          ` · 著者・回答者名と機微な番号 ${entries} 件を自動で伏せています`,
                        )}
                    </p>
                    {locked && (
                      <p className="mt-0.5 text-xs text-amber-800" data-testid="mcp-local-only">
                        {saidAbove
                          ? tr('仅限本机', 'This computer only', 'この端末のみ')
                          : tr(LOCAL_ONLY_REFUSED, 'Projects at the "Local Only" level are never opened to outside AI (MCP).', '「完全ローカル」の課題は外部 AI（MCP）に公開できません。')}
                      </p>
                    )}
                  </div>
                  {mounted && (
                    <button
                      type="button"
                      data-testid="mcp-redact-button"
                      disabled={scanning}
                      onClick={() => void actions.toggleRedact(c)}
                      className={`${smallBtn} ${
                        redacted ? 'border-violet-200 bg-violet-50 text-violet-800' : 'border-slate-200 bg-white text-slate-700 hover:border-slate-300'
                      }`}
                    >
                      {scanning ? (
                        <span className="inline-flex items-center gap-1">
                          <Loader2 className="h-3 w-3 animate-spin" aria-hidden />
                          {tr('正在扫描隐名…', 'Scanning…', 'スキャン中…')}
                        </span>
                      ) : redacted ? (
                        tr('已隐去姓名/敏感编号', 'PII Masked', '個人情報を匿名化済')
                      ) : (
                        tr('隐去姓名与敏感编号', 'Mask PII', '氏名・番号を匿名化')
                      )}
                    </button>
                  )}
                  <button
                    type="button"
                    data-testid="mcp-access-button"
                    disabled={locked}
                    title={locked ? tr(LOCAL_ONLY_REFUSED, 'Projects at the "Local Only" level are never opened to outside AI (MCP).', '「完全ローカル」の課題は外部 AI（MCP）に公開できません。') : undefined}
                    onClick={() => void actions.toggleCase(c)}
                    className={`${smallBtn} ${
                      mounted ? 'border-emerald-200 bg-emerald-50 text-emerald-800' : 'border-transparent bg-indigo-600'
                    }`}
                  >
                    {mounted ? tr('✓ 允许读取', '✓ Enabled', '✓ 許可中') : tr('开启读取', 'Enable Access', '読み取りを許可')}
                  </button>
                </div>
                {mounted && redacted && entries === 0 && !scanning && (
                  <div className="mt-2 flex flex-wrap items-center gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-900" data-testid="mcp-scan-warning">
                    <AlertTriangle className="h-3.5 w-3.5 shrink-0" aria-hidden />
                    <span className="min-w-0 flex-1">
                      {tr(
                        '隐名已开启但尚无启用的规则，MCP 拦截本课题的全部内容，外部 AI 读不到。扫描一次作者/受访者姓名与敏感编号，或在脱敏工作台添加规则：',
                        'Redaction is on with no enabled rule, so MCP blocks all of this project\'s content and outside AI reads none of it. Scan once for author / interviewee names and sensitive numbers, or add rules in the redaction workbench:',
                        '匿名化がオンで有効なルールがないため、MCP がこの課題の内容をすべて遮断し、外部 AI は読めません。著者・回答者名と機微な番号を一度スキャンするか、匿名化作業台でルールを追加してください：',
                      )}
                    </span>
                    <button type="button" onClick={() => void actions.scanNow(c)} className={`${smallBtn} border-amber-200 bg-white text-amber-900`}>
                      {tr('立即扫描', 'Scan Now', '今すぐスキャン')}
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
