// The redaction workbench: the project's dictionary with the MCP redaction switch, held-back
// documents and the scan; the redacted export with the token-map backup; restoring real names.
import { UserRound } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { client } from '../../core/client';
import { emit, EVENT_CORE_CHANGED, EVENT_DATA_MUTATED, on } from '../../core/eventBus';
import type { CaseSummary } from '../../frame/types';
import { ErrorText } from '../../components/ErrorText';
import { useLang } from '../../hooks/useLang';
import { isLocalOnly, LOCAL_ONLY_REFUSED } from '../mcp/mcpLogic';
import { RedactionExportTab } from './RedactionExportTab';
import type { Feedback } from './feedback';
import { RedactionMapTab } from './RedactionMapTab';
import { RedactionRestoreTab } from './RedactionRestoreTab';
import { errorText, type RedactionEntry, type ScopedDocument } from './redactionLogic';
import { countEn } from '../../core/lang';

export interface RedactionViewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  onCaseChanged: () => void;
  onOpenSettings: () => void;
  /** Opens the account dialog (the scholar card signs the redacted exports). */
  onOpenAccount?: () => void;
}

type Tab = 'map' | 'export' | 'restore';

export default function RedactionView({ caseId, activeCase, onCaseChanged, onOpenSettings, onOpenAccount }: RedactionViewProps) {
  const { tr } = useLang();
  const [tab, setTab] = useState<Tab>('map');
  const [entries, setEntries] = useState<RedactionEntry[]>([]);
  const [documents, setDocuments] = useState<ScopedDocument[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mcpBusy, setMcpBusy] = useState(false);
  const [resetSeq, setResetSeq] = useState(0);
  const caseRef = useRef(caseId);
  caseRef.current = caseId;

  const feedback: Feedback = {
    notice: (text) => {
      setError(null);
      setNotice(text);
    },
    error: (text) => setError(text),
    clear: () => {
      setNotice(null);
      setError(null);
    },
  };

  const reload = useCallback(async (): Promise<RedactionEntry[] | null> => {
    const id = caseRef.current;
    if (!id) return null;
    const [list, docs] = await Promise.all([
      client.listRedactionEntries({ caseId: id }).then(
        (value) => ({ ok: true as const, value }),
        (reason: unknown) => ({ ok: false as const, reason }),
      ),
      client.listDocuments({ caseId: id }).catch(() => [] as ScopedDocument[]),
    ]);
    if (caseRef.current !== id) return null;
    setDocuments(Array.isArray(docs) ? docs : []);
    if (!list.ok) {
      setError(errorText(list.reason));
      return null;
    }
    const next = Array.isArray(list.value) ? list.value : [];
    setEntries(next);
    return next;
  }, []);

  useEffect(() => {
    setEntries([]);
    setDocuments([]);
    setNotice(null);
    setError(null);
    setResetSeq((n) => n + 1);
    if (caseId) void reload();
  }, [caseId, reload]);

  // A change of this page, or one another tab of the core announced (a rule added there).
  useEffect(() => {
    const offs = [
      on(EVENT_DATA_MUTATED, (payload) => {
        if (payload?.caseId === caseRef.current) void reload();
      }),
      // A rule toggled or deleted elsewhere is named by its id alone: read the list again.
      on(EVENT_CORE_CHANGED, (change) => {
        if (change.caseId === caseRef.current || (change.caseId === null && change.command.includes('redaction'))) void reload();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [reload]);

  if (!caseId || !activeCase) {
    return (
      <div className="flex h-full items-center justify-center text-sm" style={{ color: 'var(--pm-text-muted)' }} data-testid="redaction-view">
        {tr('请先选择研究课题', 'Select a research project first', '研究課題を先に選択してください')}
      </div>
    );
  }

  const enabledCount = entries.filter((e) => e.enabled).length;
  const mcpOn = activeCase.mcp_enabled === true;
  const redactOn = activeCase.mcp_redact === true;
  // The core never opens a local-only project to outside AI: the action is offered disabled, with why.
  const mcpLocked = !mcpOn && isLocalOnly(activeCase);
  const lockedText = tr(LOCAL_ONLY_REFUSED, 'Projects at the "Local Only" level are never opened to outside AI (MCP).', '「完全ローカル」の課題は外部 AI（MCP）に公開できません。');

  const enableRedaction = async () => {
    setMcpBusy(true);
    feedback.clear();
    try {
      let n = enabledCount;
      if (n === 0) {
        const scan = await client.scanCaseRedaction({ caseId });
        n = scan.enabled_entries;
        await reload();
      }
      await client.toggleCaseMcpRedact({ caseId, enabled: true });
      if (!mcpOn) await client.toggleCaseMcp({ caseId, enabled: true });
      onCaseChanged();
      feedback.notice(
        n > 0
          ? tr(
              `已安全开启「MCP 实时脱敏转发」（${n} 条规则生效）：Claude Desktop / Cursor / Overleaf 助手 / Codex / DeepSeek / Kimi 现可直接研读本课题且仅见匿名代号，支持以代号双向检索。`,
              `Live MCP redaction is on (${countEn(n, 'rule')} in force): Claude Desktop / Cursor / Overleaf assistants / Codex / DeepSeek / Kimi can now read this project and see only anonymous tokens; tokens can be searched both ways.`,
              `「MCP リアルタイム匿名化転送」を安全に有効化しました（${n} 件のルールが有効）：Claude Desktop / Cursor / Overleaf アシスタント / Codex / DeepSeek / Kimi は匿名コードのみでこの課題を読めます。コードによる双方向検索に対応。`,
            )
          : tr(
              '已开启「MCP 实时脱敏转发」，但本课题暂未扫描到敏感实体（0 条规则），MCP 已自动熔断拦截，请先手动添加规则。',
              'Live MCP redaction is on, but no sensitive entities were found in this project (0 rules); MCP is blocked by the safety fuse. Add rules by hand first.',
              '「MCP リアルタイム匿名化転送」を有効にしましたが、この課題で機密エンティティは検出されませんでした（0 件）。MCP は安全ヒューズで遮断中です。先に手動でルールを追加してください。',
            ),
      );
    } catch (reason) {
      feedback.error(tr('切换 MCP 脱敏转发失败：', 'Failed to switch MCP redaction: ', 'MCP 匿名化転送の切り替えに失敗：') + errorText(reason));
    } finally {
      setMcpBusy(false);
    }
  };

  const disableRedaction = async () => {
    setMcpBusy(true);
    feedback.clear();
    try {
      await client.toggleCaseMcpRedact({ caseId, enabled: false });
      onCaseChanged();
      feedback.notice(
        tr(
          '已关闭本课题「MCP 实时脱敏转发」，外部 MCP 现为明文直通模式。',
          'Live MCP redaction is off for this project; external MCP now passes plain text.',
          'この課題の「MCP リアルタイム匿名化転送」を無効にしました。外部 MCP は平文パススルーです。',
        ),
      );
    } catch (reason) {
      feedback.error(tr('切换失败：', 'Switch failed: ', '切り替えに失敗：') + errorText(reason));
    } finally {
      setMcpBusy(false);
    }
  };

  let barText: string;
  let barTone: string;
  if (mcpOn && redactOn && enabledCount === 0) {
    barTone = 'border-amber-200 bg-amber-50 text-amber-800';
    barText = tr(
      '已开启但规则为 0 条（已触发安全熔断拦截，点击「自动扫描敏感词」后生效）',
      'On, but with 0 rules (the safety fuse blocks MCP; it takes effect after "Auto-scan sensitive terms")',
      '有効ですがルールは 0 件（安全ヒューズで遮断中。「機密語を自動スキャン」後に有効になります）',
    );
  } else if (mcpOn && redactOn) {
    barTone = 'border-emerald-200 bg-emerald-50 text-emerald-800';
    barText = tr(
      `保护生效中（${enabledCount} 条规则）· 外部 Agent 仅见脱敏代号，支持代号双向检索`,
      `Protection active (${countEn(enabledCount, 'rule')}) · external agents see only tokens; tokens can be searched both ways`,
      `保護が有効（${enabledCount} 件のルール）· 外部エージェントには匿名コードのみ表示、コードで双方向検索可能`,
    );
  } else if (mcpOn) {
    barTone = 'border-sky-200 bg-sky-50 text-sky-800';
    barText = tr(
      '外部 MCP 当前为「明文直通」模式，双盲审稿手稿或含田野/临床受访者隐私课题建议切换为实时脱敏转发',
      'External MCP currently passes plain text; for double-blind manuscripts or projects with fieldwork/clinical participants, switch to live redaction',
      '外部 MCP は現在「平文パススルー」です。二重盲検査読原稿やフィールド/臨床の協力者情報を含む課題ではリアルタイム匿名化への切り替えを推奨します',
    );
  } else if (mcpLocked) {
    barTone = 'border-slate-200 bg-slate-50 text-slate-700';
    barText = lockedText;
  } else {
    barTone = 'border-slate-200 bg-slate-50 text-slate-700';
    barText = tr(
      '当前课题未开放外部 MCP，可一键开启「只读研读 + 实时脱敏转发」供外部 AI 安全检索',
      'External MCP is closed for this project; open "read-only + live redaction" in one click for safe searching by external AI',
      'この課題は外部 MCP に公開されていません。ワンクリックで「読み取り専用 + リアルタイム匿名化転送」を有効にし、外部 AI が安全に検索できます',
    );
  }

  const tabs: { id: Tab; label: string }[] = [
    { id: 'map', label: tr(`1. 敏感词对照表 (${enabledCount}/${entries.length})`, `1. Mapping Vault (${enabledCount}/${entries.length})`, `1. 機密語対照表 (${enabledCount}/${entries.length})`) },
    { id: 'export', label: tr('2. 全量脱敏导出', '2. Redacted Export', '2. 全量匿名化エクスポート') },
    { id: 'restore', label: tr('3. 加工成果一键还原', '3. 1-Click Restore', '3. 加工成果のワンクリック復元') },
  ];
  const button = 'rounded-lg px-3 py-1.5 text-xs font-medium disabled:opacity-50';

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="redaction-view">
      <header className="border-b px-5 pt-4" style={{ borderColor: 'var(--pm-border)' }}>
        <div className="flex items-center gap-2">
          <h1 className="min-w-0 flex-1 text-base font-semibold" style={{ color: 'var(--pm-text)' }}>
            {tr('双盲审稿匿名化与科研伦理可逆脱敏工作台', 'Blind-Review & Research Ethics Reversible Anonymization', '二重盲検査読匿名化・研究倫理可逆マスキング作業台')}
          </h1>
          {onOpenAccount && (
            <button type="button" onClick={onOpenAccount} data-testid="redaction-account" className="flex shrink-0 items-center gap-1 rounded-md border border-slate-200 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50">
              <UserRound className="h-3.5 w-3.5" aria-hidden />
              {tr('账户', 'Account', 'アカウント')}
            </button>
          )}
        </div>
        <div role="tablist" className="mt-3 flex gap-1">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              data-testid={`redaction-tab-${t.id}`}
              onClick={() => setTab(t.id)}
              className={`rounded-t-lg border-b-2 px-3 py-2 text-sm ${tab === t.id ? 'border-indigo-600 font-semibold text-indigo-700' : 'border-transparent text-slate-600 hover:text-slate-900'}`}
            >
              {t.label}
            </button>
          ))}
        </div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        <div className={`mb-3 flex flex-wrap items-center gap-3 rounded-lg border px-3 py-2 text-xs ${barTone}`} data-testid="redaction-mcp-bar">
          <span className="min-w-0 flex-1">{barText}</span>
          {mcpOn && redactOn ? (
            <>
              <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} disabled={mcpBusy} onClick={() => void disableRedaction()}>
                {tr('切回明文', 'Plaintext', '平文に戻す')}
              </button>
              <button type="button" className={`${button} border border-slate-300 bg-white text-slate-700`} onClick={onOpenSettings}>
                {tr('外部客户端配置', 'MCP Clients', '外部クライアント設定')}
              </button>
            </>
          ) : (
            <button type="button" className={`${button} bg-indigo-600 text-white`} disabled={mcpBusy || mcpLocked} title={mcpLocked ? lockedText : undefined} data-testid="redaction-mcp-enable" onClick={() => void enableRedaction()}>
              {mcpOn ? tr('开启实时脱敏转发', 'Enable Live Redaction', 'リアルタイム匿名化を有効化') : tr('一键开启 MCP 脱敏转发', 'Enable MCP with Redaction', 'MCP 匿名化転送をワンクリックで有効化')}
            </button>
          )}
        </div>
        {notice && (
          <p role="status" className="mb-3 rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-xs text-emerald-800" data-testid="redaction-notice">
            {notice}
          </p>
        )}
        {error && (
          <p role="alert" className="mb-3 rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-800" data-testid="redaction-error">
            <ErrorText text={error} />
          </p>
        )}
        {tab === 'map' && (
          <RedactionMapTab
            caseId={caseId}
            projectName={activeCase.name ?? ''}
            entries={entries}
            documents={documents}
            resetSeq={resetSeq}
            setEntries={setEntries}
            reload={reload}
            feedback={feedback}
            onCaseChanged={onCaseChanged}
            onMutated={() => emit(EVENT_DATA_MUTATED, { caseId })}
          />
        )}
        {tab === 'export' && (
          <RedactionExportTab
            caseId={caseId}
            activeCase={activeCase}
            enabledCount={enabledCount}
            resetSeq={resetSeq}
            feedback={feedback}
            onGoToMap={() => setTab('map')}
            onExported={() => emit(EVENT_DATA_MUTATED, { caseId })}
          />
        )}
        {tab === 'restore' && <RedactionRestoreTab caseId={caseId} resetSeq={resetSeq} feedback={feedback} />}
      </div>
    </div>
  );
}
