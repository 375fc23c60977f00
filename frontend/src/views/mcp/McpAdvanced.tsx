// The advanced section of the MCP tab: the HTTP / LAN server, the manual snippets and the
// self-test. Folded until the user opens it.
import { Check, ChevronDown, Copy, Eye, EyeOff, Loader2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useLang } from '../../hooks/useLang';
import { inputCls } from '../../dialogs/settings/controls';
import { maskToken, portFromInput, selectedClient, selfTestBlocked, selfTestText } from './mcpLogic';
import type { McpPanelActions, McpPanelState } from './useMcpPanel';

const btn = 'rounded-lg border px-2.5 py-1 text-xs font-medium transition disabled:cursor-not-allowed disabled:opacity-60';
const secondary = `${btn} border-slate-200 bg-white text-slate-700 hover:border-slate-300`;

function CopyButton({ id, text, label, state, actions }: { id: string; text: string; label?: string; state: McpPanelState; actions: McpPanelActions }) {
  const { tr } = useLang();
  const done = state.copied === id;
  return (
    <button type="button" data-testid={`mcp-copy-${id}`} onClick={() => void actions.copy(id, text)} className={`${secondary} inline-flex items-center gap-1`}>
      {done ? <Check className="h-3 w-3" aria-hidden /> : <Copy className="h-3 w-3" aria-hidden />}
      {done ? (id === 'share' ? tr('已复制配置', 'Config Copied', '設定をコピーしました') : tr('已复制', 'Copied', 'コピーしました')) : (label ?? tr('复制', 'Copy', 'コピー'))}
    </button>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-2 text-xs">
      <span className="w-24 shrink-0 font-medium text-slate-600">{label}</span>
      <div className="flex min-w-0 flex-1 flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}

export function McpAdvanced({ state, actions }: { state: McpPanelState; actions: McpPanelActions }) {
  const { tr } = useLang();
  const [expanded, setExpanded] = useState(false);
  const [tokenShown, setTokenShown] = useState(false);
  const [transport, setTransport] = useState<'http' | 'sse'>('http');
  const [clientId, setClientId] = useState('claude_desktop');
  const status = state.status;
  const running = status?.running === true;
  const snippetClient = selectedClient(state.bundle, clientId);

  return (
    <section className="rounded-xl border border-slate-200 bg-white shadow-xs" data-testid="mcp-advanced">
      <button
        type="button"
        aria-expanded={expanded}
        data-testid="mcp-advanced-toggle"
        onClick={() => setExpanded((v) => !v)}
        className="flex w-full items-center gap-2 px-4 py-3 text-left text-sm font-semibold text-slate-800"
      >
        <span className="min-w-0 flex-1">
          {tr(
            '高级选项：局域网共享给课题组同门电脑 / Cherry Studio 网址接入 / 开发者手动配置',
            'Advanced: share with lab computers on the LAN / Cherry Studio URL access / manual developer setup',
            '詳細設定：研究室 LAN での共有 / Cherry Studio の URL 接続 / 開発者向け手動設定',
          )}
        </span>
        <ChevronDown className={`h-4 w-4 shrink-0 text-slate-500 transition ${expanded ? 'rotate-180' : ''}`} aria-hidden />
      </button>
      {expanded && (
        <div className="space-y-4 border-t border-slate-100 p-4">
          <div className="space-y-3 rounded-lg border border-slate-200 p-3.5" data-testid="mcp-http-box">
            <div className="flex flex-wrap items-center gap-2">
              <h4 className="min-w-0 flex-1 text-sm font-semibold text-slate-800">
                {tr('网址模式（HTTP / SSE）与实验室局域网共享服务', 'URL Mode (HTTP / SSE) and Lab LAN Sharing', 'URL モード（HTTP / SSE）と研究室 LAN 共有')}
              </h4>
              <span
                data-testid="mcp-http-state"
                className={`rounded-full px-2 py-0.5 text-[11px] font-medium ring-1 ring-inset ${
                  running ? 'bg-emerald-50 text-emerald-800 ring-emerald-200' : 'bg-slate-100 text-slate-600 ring-slate-200'
                }`}
              >
                {running && status?.allow_lan
                  ? tr('局域网共享中', 'LAN Active', 'LAN 共有中')
                  : running
                    ? tr('仅本机运行中', 'Localhost Active', 'ローカルのみ稼働中')
                    : tr('未启动', 'Stopped', '停止中')}
              </span>
            </div>
            {running && status?.in_app && (
              <p className="text-xs text-amber-800" data-testid="mcp-http-in-app">
                {tr(
                  '服务在 Vantrel 应用内运行（本机没有用户级后台服务），关闭 Vantrel 后随之停止。',
                  'The service runs inside Vantrel (this computer has no user service manager); it stops when Vantrel closes.',
                  'サービスは Vantrel の中で動いています（ユーザー用のサービス管理がありません）。Vantrel を閉じると停止します。',
                )}
              </p>
            )}
            <p className="text-xs text-slate-500">
              {tr(
                '适合 Cherry Studio、Dify 或同一实验室 / 课题组局域网内的其他电脑通过网址接入。',
                'For Cherry Studio, Dify or other computers of the same lab network connecting by URL.',
                'Cherry Studio・Dify や同じ研究室 LAN 内の他のコンピューターから URL で接続する場合に。',
              )}
            </p>
            <div className="flex flex-wrap items-end gap-2">
              <label className="block w-32">
                <span className="mb-1 block text-xs font-medium text-slate-600">{tr('端口', 'Port', 'ポート')}</span>
                <input
                  type="number"
                  min={1024}
                  max={65535}
                  data-testid="mcp-port"
                  className={inputCls}
                  value={state.port}
                  disabled={running}
                  onChange={(e) => actions.setPort(portFromInput(e.target.value))}
                />
              </label>
              <button
                type="button"
                data-testid="mcp-http-toggle"
                disabled={state.httpBusy}
                onClick={() => void actions.toggleServer()}
                className={`${btn} inline-flex h-9 items-center gap-1.5 px-3.5 ${running ? 'border-rose-200 bg-rose-50 text-rose-800' : 'border-transparent bg-indigo-600'}`}
              >
                {state.httpBusy && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
                {running ? tr('停止服务', 'Stop Server', 'サーバー停止') : tr('启动网址服务', 'Start URL Server', 'URL サーバーを起動')}
              </button>
            </div>
            <div className="flex flex-wrap items-center gap-3 rounded-lg bg-slate-50 px-3 py-2">
              <div className="min-w-0 flex-1 text-xs">
                <p className="font-medium text-slate-700">
                  {tr('允许同一 Wi-Fi / 实验室局域网内的课题组同门电脑连接', 'Allow lab computers on the same Wi-Fi / LAN to connect', '同じ Wi-Fi / 研究室 LAN のコンピューターからの接続を許可')}
                </p>
                <p className="text-slate-500">
                  {tr('仅放行内网 IP，自动拦截公网请求并要求访问密钥。', 'Only private addresses are admitted; public requests are blocked and a key is required.', 'プライベート IP のみ許可し、公衆網からの要求は遮断、アクセスキー必須です。')}
                </p>
              </div>
              <button
                type="button"
                role="switch"
                aria-checked={state.lan}
                data-testid="mcp-lan-switch"
                disabled={state.httpBusy}
                onClick={() => void actions.switchLan(!state.lan)}
                className={`${btn} ${state.lan ? 'border-amber-200 bg-amber-50 text-amber-900' : 'border-slate-200 bg-white text-slate-700'}`}
              >
                {state.lan ? tr('已开启局域网共享', 'LAN Sharing On', 'LAN 共有オン') : tr('仅限本机访问', 'This Computer Only', 'このコンピューターのみ')}
              </button>
            </div>
            {status && (
              <div className="space-y-2" data-testid="mcp-http-details">
                <Row label={tr('本机地址', 'Local URL', 'ローカル URL')}>
                  <code className="min-w-0 break-all text-slate-800">{status.local_url}</code>
                  <CopyButton id="local" text={status.local_url} state={state} actions={actions} />
                </Row>
                <Row label={tr('局域网地址', 'LAN URL', 'LAN URL')}>
                  {state.lan ? (
                    <>
                      <code className="min-w-0 break-all text-slate-800">{status.lan_url ?? tr('未检测到局域网 IP', 'No LAN address found', 'LAN アドレスが見つかりません')}</code>
                      {status.lan_url && <CopyButton id="lan" text={status.lan_url} state={state} actions={actions} />}
                    </>
                  ) : (
                    <span className="text-slate-500">{tr('开启共享后显示', 'Shown once sharing is on', '共有をオンにすると表示')}</span>
                  )}
                </Row>
                <Row label="Bearer Token">
                  <code className="min-w-0 break-all text-slate-800" data-testid="mcp-token">
                    {tokenShown ? status.token : maskToken(status.token)}
                  </code>
                  <button
                    type="button"
                    onClick={() => setTokenShown((v) => !v)}
                    aria-label={tokenShown ? tr('隐藏令牌', 'Hide token', 'トークンを隠す') : tr('显示令牌', 'Show token', 'トークンを表示')}
                    className={secondary}
                  >
                    {tokenShown ? <EyeOff className="h-3 w-3" aria-hidden /> : <Eye className="h-3 w-3" aria-hidden />}
                  </button>
                  <CopyButton id="token" text={status.token} state={state} actions={actions} />
                  <button type="button" data-testid="mcp-rotate" disabled={state.httpBusy} onClick={() => void actions.rotateToken()} className={secondary}>
                    {tr('重置', 'Rotate', '再発行')}
                  </button>
                </Row>
                <div className="flex flex-wrap items-center gap-2 pt-1">
                  <div className="inline-flex rounded-lg border border-slate-200 p-0.5" role="radiogroup" aria-label={tr('传输方式', 'Transport', '転送方式')}>
                    {(['http', 'sse'] as const).map((t) => (
                      <button
                        key={t}
                        type="button"
                        role="radio"
                        aria-checked={transport === t}
                        onClick={() => setTransport(t)}
                        className={`rounded-md px-2.5 py-1 text-xs font-medium ${transport === t ? 'bg-slate-900' : 'text-slate-600'}`}
                      >
                        {t === 'http' ? 'Streamable HTTP' : 'SSE'}
                      </button>
                    ))}
                  </div>
                  <CopyButton
                    id="share"
                    text={transport === 'http' ? status.share_mcp_json : status.share_sse_json}
                    label={tr('复制 JSON 配置', 'Copy JSON Config', 'JSON 設定をコピー')}
                    state={state}
                    actions={actions}
                  />
                </div>
                {status.recent_logs.length > 0 && (
                  <div className="pt-1" data-testid="mcp-recent-logs">
                    <p className="mb-1 text-xs font-medium text-slate-600">{tr('最近请求', 'Recent Requests', '最近のリクエスト')}</p>
                    <ul className="max-h-40 space-y-0.5 overflow-y-auto rounded-lg bg-slate-50 p-2 font-mono text-[11px] text-slate-700">
                      {status.recent_logs.map((log, i) => (
                        <li key={`${log.ts}-${i}`} className="flex flex-wrap gap-x-2">
                          <span className="text-slate-500">{log.ts}</span>
                          <span>{log.client_ip}</span>
                          <span>{log.tool_name ? `${log.method} · ${log.tool_name}` : log.method}</span>
                          <span className={log.ok ? 'text-emerald-800' : 'text-rose-800'}>{log.status_code}</span>
                          <span className="text-slate-500">{log.elapsed_ms} ms</span>
                        </li>
                      ))}
                    </ul>
                  </div>
                )}
              </div>
            )}
          </div>

          {state.bundle && snippetClient && (
            <div className="space-y-2 rounded-lg border border-slate-200 p-3.5" data-testid="mcp-snippet-box">
              <div className="flex flex-wrap gap-1.5">
                {state.bundle.clients.map((c) => (
                  <button
                    key={c.id}
                    type="button"
                    aria-pressed={snippetClient.id === c.id}
                    data-testid="mcp-snippet-client"
                    onClick={() => setClientId(c.id)}
                    className={`${btn} ${snippetClient.id === c.id ? 'bg-slate-900' : 'border-slate-200 bg-white text-slate-700'}`}
                  >
                    {c.name}
                  </button>
                ))}
              </div>
              <ol className="list-decimal space-y-0.5 pl-5 text-xs text-slate-600">
                {snippetClient.steps.map((s) => (
                  <li key={s}>{s}</li>
                ))}
              </ol>
              <div className="flex justify-end">
                <CopyButton
                  id="snippet"
                  text={snippetClient.config_snippet}
                  label={`${tr('复制', 'Copy', 'コピー')} ${snippetClient.format.toUpperCase()}`}
                  state={state}
                  actions={actions}
                />
              </div>
              <pre className="max-h-56 overflow-auto rounded-lg bg-slate-50 p-3 font-mono text-[11px] leading-relaxed text-slate-800" data-testid="mcp-snippet">
                {snippetClient.config_snippet}
              </pre>
            </div>
          )}

          <div className="flex flex-wrap items-center gap-2 text-xs" data-testid="mcp-self-test">
            <span className="font-medium text-slate-700">{tr('连接状态自检：', 'Connection self-test: ', '接続セルフテスト：')}</span>
            <span
              className={`min-w-0 flex-1 ${state.selfTest ? (!state.selfTest.ok ? 'text-rose-800' : selfTestBlocked(state.selfTest).length > 0 ? 'text-amber-800' : 'text-emerald-800') : 'text-slate-500'}`}
              data-testid="mcp-self-test-result"
            >
              {state.selfTest
                ? selfTestText(state.selfTest, tr)
                : tr('可随时检测本地 MCP 服务是否正常工作', 'Check at any time whether the local MCP server works', 'ローカル MCP サーバーが正常に動くかいつでも確認できます')}
            </span>
            <button type="button" data-testid="mcp-self-test-run" disabled={state.selfTestRunning} onClick={() => void actions.runSelfTest()} className={`${secondary} inline-flex items-center gap-1`}>
              {state.selfTestRunning && <Loader2 className="h-3 w-3 animate-spin" aria-hidden />}
              {state.selfTestRunning ? tr('检测中…', 'Checking…', '確認中…') : tr('检测状态', 'Run Check', '状態を確認')}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
