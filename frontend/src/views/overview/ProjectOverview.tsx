// The project overview: the synthesis of the project's literature in three tabs — the debate
// matrix, the concept graph and the bibliography ledger — with the project's discipline lens,
// citation style and research question in the header.
import { Brain, Copy, Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { emit, EVENT_FOCUS_EVIDENCE } from '../../core/eventBus';
import { citationStyleRecords, defaultCitationStyle, lensRecord, lensRecords, normalizeCitationStyle, normalizeLens } from '../../core/lenses';
import { errorString } from '../../core/readerCommands';
import { getSynthesis, runSynthesis, updateAcademicMeta, type AcademicSynthesis, type SynthesisClaim } from '../../core/studyCommands';
import { claimSourceLine, normalizeStance } from '../../core/studyRules';
import { copyText } from '../../core/markdown';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { ConceptDag } from './ConceptDag';
import { matrixTexts } from './matrixText';

export type OverviewTab = 'debates' | 'concepts' | 'overview';

export interface ProjectOverviewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  initialTab?: OverviewTab;
  onCaseMutated: (caseId: string) => void;
  onOpenFeynman?: () => void;
}

const STANCE_STYLES = {
  proposes: { label: ['核心命题', 'Proposes', '核心命題'], cls: 'bg-teal-100 text-teal-800' },
  supports: { label: ['支持共识', 'Supports', '支持・継承'], cls: 'bg-emerald-100 text-emerald-800' },
  critiques: { label: ['反驳商榷', 'Critiques', '反論・批判'], cls: 'bg-rose-100 text-rose-800' },
  qualifies: { label: ['边界修正', 'Qualifies', '適用限界'], cls: 'bg-amber-100 text-amber-800' },
  empirical_finding: { label: ['实证/实验', 'Empirical', '実証・実験'], cls: 'bg-blue-100 text-blue-800' },
  limitation: { label: ['研究局限', 'Limitation', '研究限界'], cls: 'bg-purple-100 text-purple-800' },
} as const;

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export default function ProjectOverview({ caseId, activeCase, initialTab = 'overview', onCaseMutated, onOpenFeynman }: ProjectOverviewProps) {
  const { tr } = useLang();
  const [tab, setTab] = useState<OverviewTab>(initialTab);
  const [data, setData] = useState<AcademicSynthesis | null>(null);
  const [loading, setLoading] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [editing, setEditing] = useState(false);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => setTab(initialTab), [initialTab]);
  useEffect(() => () => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
  }, []);

  const caseQuestion = text(activeCase?.research_question);
  const caseRef = useRef(activeCase);
  caseRef.current = activeCase;

  const load = useCallback(
    async (run: boolean) => {
      if (!caseId) return;
      if (run) setRunning(true);
      else setLoading(true);
      setError(null);
      try {
        let reply = run ? await runSynthesis(caseId) : await getSynthesis(caseId);
        if (!run && reply.doc_count > 0 && reply.claim_count === 0 && (reply.concept_graph?.node_count ?? 0) === 0) {
          reply = await runSynthesis(caseId);
        }
        setData(reply);
        setDraft(reply.research_question || text(caseRef.current?.research_question) || '');
      } catch (reason) {
        setError(errorString(reason));
      } finally {
        setLoading(false);
        setRunning(false);
      }
    },
    [caseId],
  );

  useEffect(() => {
    setData(null);
  }, [caseId]);

  useEffect(() => {
    void load(false);
  }, [load, caseQuestion]);

  if (!caseId) {
    return (
      <div className="flex h-full items-center justify-center p-6 text-sm text-slate-600" data-testid="project-overview">
        {tr('请先选择或新建一个研究课题', 'Select or create a research project first', '研究課題を選択または新規作成してください')}
      </div>
    );
  }

  const saveMeta = async (discipline: string | null, question: string | null, style: string | null) => {
    try {
      await updateAcademicMeta(caseId, discipline, question, style);
      onCaseMutated(caseId);
      await load(false);
    } catch (reason) {
      setError(errorString(reason));
    }
  };

  const lens = normalizeLens(data?.discipline || activeCase?.discipline);
  const style = normalizeCitationStyle(data?.citation_style || activeCase?.citation_style, lens);
  const question = data?.research_question || caseQuestion;
  const rows = data?.matrix_rows ?? [];
  const graph = data?.concept_graph;
  const ledger = data?.literature_ledger ?? [];
  const busy = loading || running;

  const focusClaim = (claim: SynthesisClaim) => {
    if (claim.seq_page_num) {
      emit(EVENT_FOCUS_EVIDENCE, { caseId, docId: claim.doc_id, pageNo: claim.seq_page_num, highlightTerm: Array.from(claim.claim_summary ?? '').slice(0, 16).join('') });
    }
  };

  const claimCard = (claim: SynthesisClaim) => {
    const stance = STANCE_STYLES[normalizeStance(claim.stance_type)];
    return (
      <button
        key={claim.id}
        type="button"
        onClick={() => focusClaim(claim)}
        className="mt-1.5 block w-full rounded-lg border border-slate-200 bg-white p-2 text-left text-xs hover:border-teal-300"
        data-testid="claim-card"
      >
        <span className="flex flex-wrap items-center gap-1.5">
          <span className={`rounded px-1.5 py-0.5 text-[10px] font-medium ${stance.cls}`}>{tr(stance.label[0], stance.label[1], stance.label[2])}</span>
          <span className="text-slate-600">{claimSourceLine(claim)}</span>
        </span>
        <span className="mt-1 line-clamp-3 block text-slate-800">{claim.claim_summary}</span>
      </button>
    );
  };

  const tabBtn = (id: OverviewTab, label: string, count: number) => (
    <button
      key={id}
      type="button"
      role="tab"
      aria-selected={tab === id}
      onClick={() => setTab(id)}
      className={`rounded-lg px-3 py-1.5 text-xs font-medium ${tab === id ? 'bg-teal-700 text-white' : 'text-slate-700 hover:bg-slate-100'}`}
    >
      {`${label} (${count})`}
    </button>
  );

  const selectCls = 'rounded-lg border border-slate-300 bg-white px-2 py-1 text-xs text-slate-800';

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="project-overview">
      <header className="space-y-2 border-b border-slate-200 px-4 py-3">
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="mr-auto truncate text-[15px] font-semibold text-slate-900">{data?.case_name || text(activeCase?.name)}</h2>
          <select
            className={selectCls}
            value={lens}
            title={lensRecord(lens).description}
            aria-label={tr('学科视角', 'Discipline lens', '分野レンズ')}
            onChange={(e) => void saveMeta(e.target.value, null, defaultCitationStyle(e.target.value))}
            data-testid="overview-lens"
          >
            {lensRecords().map((r) => (
              <option key={r.id} value={r.id}>
                {r.label}
              </option>
            ))}
          </select>
          <select className={selectCls} value={style} aria-label={tr('引注格式', 'Citation style', '引用スタイル')} onChange={(e) => void saveMeta(null, null, e.target.value)} data-testid="overview-style">
            {citationStyleRecords().map((r) => (
              <option key={r.id} value={r.id}>
                {r.shortLabel}
              </option>
            ))}
          </select>
          {onOpenFeynman && (
            <button type="button" onClick={onOpenFeynman} className="inline-flex items-center gap-1.5 rounded-lg border border-indigo-200 bg-white px-2.5 py-1 text-xs text-indigo-700 hover:bg-indigo-50">
              <Brain className="h-3.5 w-3.5" aria-hidden />
              {tr('费曼学习与闪卡', 'Feynman & Cards', 'ファインマン学習')}
            </button>
          )}
          <button
            type="button"
            disabled={busy}
            onClick={() => void load(true)}
            className="inline-flex items-center gap-1.5 rounded-lg bg-teal-700 px-3 py-1 text-xs font-medium text-white hover:bg-teal-800 disabled:opacity-50"
            data-testid="overview-run"
          >
            <RefreshCw className={`h-3.5 w-3.5 ${running ? 'animate-spin' : ''}`} aria-hidden />
            {tr('提炼交锋矩阵与先修图谱', 'Synthesize Matrix & Concept DAG', '対立行列・概念DAGを再抽出')}
          </button>
        </div>
        <div className="flex flex-wrap items-center gap-2 text-xs">
          <span className="font-medium text-slate-700">{tr('核心研究问题 (RQ)：', 'Research Question:', '核心研究課題 (RQ)：')}</span>
          {editing ? (
            <span className="flex min-w-0 flex-1 gap-1.5">
              <input
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
                placeholder={tr('输入本课题拟回答的核心科学/学术问题…', 'Enter the central research question of this project…', '本課題で解明する中心的なリサーチクエスチョンを入力…')}
                className="min-w-0 flex-1 rounded-lg border border-slate-300 bg-white px-2 py-1 text-xs text-slate-800"
                autoFocus
              />
              <button
                type="button"
                className="rounded-lg bg-teal-700 px-2.5 py-1 text-xs text-white hover:bg-teal-800"
                onClick={() => {
                  setEditing(false);
                  void saveMeta(null, draft, null);
                }}
              >
                {tr('保存', 'Save', '保存')}
              </button>
            </span>
          ) : (
            <button type="button" className="min-w-0 truncate text-left text-slate-800 hover:underline" onClick={() => setEditing(true)}>
              {question || tr('点击设定核心研究问题（用于引导跨文献综述与 Research Gap 对齐）…', 'Click to define core Research Question…', 'クリックして研究課題（RQ）を設定…')}
            </button>
          )}
        </div>
        <div className="flex flex-wrap gap-1" role="tablist">
          {tabBtn('debates', tr('跨文献观点交锋与 Research Gap 矩阵', 'Viewpoint Debates & Research Gaps', '学説対立・Research Gap マトリクス'), rows.length)}
          {tabBtn('concepts', tr('核心概念与先修依赖图谱', 'Concept Prerequisite DAG', '概念・前提依存グラフ'), graph?.node_count ?? 0)}
          {tabBtn('overview', tr('课题文献书目台账', 'Literature Bibliography Ledger', '課題文献・書誌台帳'), data?.doc_count ?? 0)}
        </div>
      </header>
      <div className="min-h-0 flex-1 space-y-3 overflow-auto px-4 py-3">
        {error && (
          <div role="alert" className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs break-words whitespace-pre-wrap text-rose-700" data-testid="overview-error">
            {error}
          </div>
        )}
        {loading && !data && (
          <p className="flex items-center gap-2 text-sm text-slate-600">
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
            {tr('正在分析课题文献脉络与页码锚点…', 'Synthesizing literature matrix…', '文献マトリクスを解析中…')}
          </p>
        )}
        {data && tab === 'debates' && (
          rows.length === 0 ? (
            <p className="rounded-xl border border-dashed border-slate-300 p-6 text-center text-sm text-slate-600">
              {tr(
                '请先向当前课题导入 PDF / Word / 扫描专著文献，系统将自动按议题聚类跨文献学派交锋与 Research Gap。',
                'Import papers or monographs into this project to automatically cluster cross-paper debates & Research Gaps.',
                '文献を取り込むと、研究トピック別の学説対立と Research Gap マトリクスが自動構築されます。',
              )}
            </p>
          ) : (
            <table className="w-full min-w-[960px] table-fixed border-collapse text-xs" data-testid="debate-matrix">
              <colgroup>
                <col style={{ width: '15%' }} />
                <col style={{ width: '23%' }} />
                <col style={{ width: '25%' }} />
                <col style={{ width: '17%' }} />
                <col style={{ width: '20%' }} />
              </colgroup>
              <thead>
                <tr className="text-left text-slate-700">
                  <th className="border-b border-slate-200 p-2">{tr('研究子议题', 'Research Topic', '研究サブトピック')}</th>
                  <th className="border-b border-slate-200 p-2">{tr('主流共识与核心命题', 'Mainstream Consensus', '主流の共通見解')}</th>
                  <th className="border-b border-slate-200 p-2">{tr('正反学派 / 竞争性假说交锋', 'Competing Views & Critiques', '学説対立・批判的検討')}</th>
                  <th className="border-b border-slate-200 p-2">{tr('方法论 / 样本 / 史料差异', 'Methodology & Sample Diff', '方法論・史料の差異')}</th>
                  <th className="border-b border-slate-200 p-2">{tr('尚未解决的研究空白 (Research Gap)', 'Unresolved Research Gap', '未解決の研究空白 (Gap)')}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((row) => {
                  const texts = matrixTexts(row, tr);
                  return (
                  <tr key={row.topic_cluster} className="align-top" data-testid="matrix-row">
                    <td className="border-b border-slate-100 p-2">
                      <strong className="text-slate-900">{row.topic_cluster}</strong>
                      <span className="mt-0.5 block text-[11px] text-slate-600">
                        {`${row.doc_count} ${tr('篇文献涉及', 'papers', '文献')} · ${row.claim_count} ${tr('处原页论断', 'page claims', '論点')}`}
                      </span>
                    </td>
                    <td className="border-b border-slate-100 p-2 text-slate-800">
                      {texts.consensus}
                      {row.consensus_claims.slice(0, 3).map(claimCard)}
                    </td>
                    <td className="border-b border-slate-100 p-2 text-slate-800">
                      {texts.debate}
                      {(row.debate_claims.length > 0 ? row.debate_claims : row.empirical_claims).slice(0, 3).map(claimCard)}
                    </td>
                    <td className="border-b border-slate-100 p-2 text-slate-800">{texts.methodology}</td>
                    <td className="border-b border-slate-100 p-2">
                      <div className="rounded-lg border border-amber-200 bg-amber-50 p-2 text-amber-900">
                        <p className="text-[11px] font-semibold">Research Gap</p>
                        <p className="mt-0.5">{texts.gap}</p>
                      </div>
                      {row.limitation_claims.slice(0, 2).map(claimCard)}
                    </td>
                  </tr>
                  );
                })}
              </tbody>
            </table>
          )
        )}
        {data && tab === 'concepts' && <ConceptDag caseId={caseId} nodes={graph?.nodes ?? []} edges={graph?.edges ?? []} isDag={graph?.is_dag} />}
        {data && tab === 'overview' && (
          <section className="rounded-xl border border-slate-200" data-testid="literature-ledger">
            <div className="flex flex-wrap items-center gap-2 border-b border-slate-100 px-3 py-2">
              <h3 className="text-sm font-semibold text-slate-900">{`${tr('已入库学术文献与规范题录台账', 'Ingested Literature & Normalized Bibliography', '取込済文献・規範書誌台帳')} (${ledger.length})`}</h3>
              {(graph?.node_count ?? 0) > 0 && (
                <button type="button" className="ml-auto text-xs text-teal-700 hover:underline" onClick={() => setTab('concepts')}>
                  {`${tr('查看核心概念与先修依赖图谱', 'Open Concept Prerequisite DAG', '概念・前提依存グラフを表示')} (${graph?.node_count})`}
                </button>
              )}
            </div>
            {ledger.map((entry) => (
              <div key={entry.doc_id} className="flex items-start gap-3 border-b border-slate-100 px-3 py-2 last:border-b-0" data-testid="ledger-row">
                <div className="min-w-0 flex-1">
                  <p className="flex flex-wrap items-baseline gap-2 text-xs">
                    <span className="font-mono text-teal-800">{`@${entry.cite_key}`}</span>
                    {entry.year !== '' && entry.year !== null && entry.year !== undefined && <span className="text-slate-600">{String(entry.year)}</span>}
                    {entry.pages_range && <span className="text-slate-600">{`pp. ${entry.pages_range}`}</span>}
                    <button type="button" className="min-w-0 truncate text-left text-sm font-medium text-slate-900 hover:underline" onClick={() => emit(EVENT_FOCUS_EVIDENCE, { caseId, docId: entry.doc_id, pageNo: 1 })}>
                      {entry.title}
                    </button>
                  </p>
                  <p className="mt-0.5 font-mono text-[11px] break-words text-slate-600">{entry.formatted_reference}</p>
                </div>
                <button
                  type="button"
                  className="inline-flex shrink-0 items-center gap-1 rounded-md border border-slate-200 px-2 py-0.5 text-[11px] text-slate-700 hover:bg-slate-50"
                  onClick={() => {
                    void copyText(entry.formatted_reference);
                    setCopiedId(entry.doc_id);
                    if (copyTimer.current) clearTimeout(copyTimer.current);
                    copyTimer.current = setTimeout(() => setCopiedId(null), 1800);
                  }}
                >
                  <Copy className="h-3 w-3" aria-hidden />
                  {copiedId === entry.doc_id ? tr('已复制', 'Copied', 'コピー済') : tr('复制引文', 'Copy Ref', '引用コピー')}
                </button>
              </div>
            ))}
          </section>
        )}
      </div>
    </div>
  );
}
