// Step 2 of the MCP tab: one card per client the system can connect by itself.
import { Loader2 } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import { canConnectAll, clientConnected, clientSubtitle, stepTwoClients } from './mcpLogic';
import type { McpBundleInfo } from './mcpTypes';
import type { McpPanelActions, McpPanelState } from './useMcpPanel';

const btn = 'rounded-lg border px-2.5 py-1 text-xs font-medium transition disabled:cursor-not-allowed disabled:opacity-60';

export function McpClientsStep({ bundle, state, actions }: { bundle: McpBundleInfo; state: McpPanelState; actions: McpPanelActions }) {
  const { tr } = useLang();
  const busy = state.installBusy;
  return (
    <section className="space-y-3 rounded-xl border border-slate-200 bg-white p-4 shadow-xs" data-testid="mcp-step-clients">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="min-w-0 flex-1 text-sm font-semibold text-slate-800">
          {tr('2. 点击您电脑上的 AI 软件一键连接', '2. 1-Click Connect to Installed AI Apps', '2. このコンピューターの AI アプリにワンクリック接続')}
        </h3>
        <button
          type="button"
          data-testid="mcp-connect-all"
          disabled={state.installAllBusy || !canConnectAll(bundle)}
          onClick={() => void actions.connectAll()}
          className={`${btn} inline-flex items-center gap-1.5 border-transparent bg-indigo-600 px-3 py-1.5`}
        >
          {state.installAllBusy && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
          {state.installAllBusy
            ? tr('正在一键连接…', 'Connecting…', '接続中…')
            : tr('一键连接全部本机 AI 软件', 'Connect All Detected Apps', '検出した AI アプリをすべて接続')}
        </button>
      </div>
      <ul className="grid gap-2 sm:grid-cols-2">
        {stepTwoClients(bundle).map((c) => (
          <li key={c.id} className="flex flex-col gap-2 rounded-lg border border-slate-200 bg-slate-50/60 p-3" data-testid="mcp-client-card" data-client={c.id}>
            <div className="flex flex-wrap items-center gap-1.5">
              <span className="text-sm font-medium text-slate-800">{c.name}</span>
              {clientConnected(c) ? (
                <span className="rounded-full bg-emerald-50 px-2 py-0.5 text-[11px] font-medium text-emerald-800 ring-1 ring-emerald-200 ring-inset" data-testid="mcp-client-badge">
                  {tr('已连接', 'Connected', '接続済み')}
                </span>
              ) : c.detected ? (
                <span className="rounded-full bg-sky-50 px-2 py-0.5 text-[11px] font-medium text-sky-800 ring-1 ring-sky-200 ring-inset" data-testid="mcp-client-badge">
                  {tr('本机已装', 'Detected', '検出済み')}
                </span>
              ) : null}
            </div>
            <p className="min-h-[2lh] text-xs text-slate-500">{clientSubtitle(c, tr)}</p>
            <div className="flex flex-wrap gap-1.5">
              {clientConnected(c) ? (
                <>
                  <button type="button" disabled={busy} onClick={() => void actions.connect(c.id)} className={`${btn} border-emerald-200 bg-emerald-50 text-emerald-800`}>
                    {tr('已连接 ✓', 'Connected ✓', '接続済み ✓')}
                  </button>
                  <button type="button" disabled={busy} onClick={() => void actions.disconnect(c.id)} className={`${btn} border-slate-200 bg-white text-slate-700 hover:border-slate-300`}>
                    {tr('断开', 'Unlink', '切断')}
                  </button>
                </>
              ) : (
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void actions.connect(c.id)}
                  className={`${btn} ${c.detected ? 'border-transparent bg-indigo-600' : 'border-slate-200 bg-white text-slate-700 hover:border-slate-300'}`}
                >
                  {tr('一键连接', 'Connect', 'ワンクリック接続')}
                </button>
              )}
            </div>
          </li>
        ))}
      </ul>
      <p className="text-xs text-slate-500">
        {tr(
          '提示：点击「一键连接」后，退出并重新打开一次对应的 AI 软件，即可直接在它的对话框中查阅授权课题文献。',
          'Tip: after "Connect", quit and reopen the AI app once; it can then read the authorised projects right in its chat.',
          'ヒント：「ワンクリック接続」の後、その AI アプリを一度終了して開き直すと、チャットから許可した課題の文献を参照できます。',
        )}
      </p>
    </section>
  );
}
