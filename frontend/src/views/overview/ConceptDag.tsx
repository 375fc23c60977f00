// The concept graph: concepts laid out in layers (prerequisites → core theory → frontier), typed
// dependency edges as curves, and the selected concept's definition beside the graph.
import { Network } from 'lucide-react';
import { useState } from 'react';
import { Markdown } from '../../components/Markdown';
import { emit, EVENT_FOCUS_EVIDENCE } from '../../core/eventBus';
import type { ConceptEdge, ConceptNode } from '../../core/studyCommands';
import { boxTerm, cleanDefinition, cleanSourceTitle, edgePath, jumpPage, layoutDag, normalizeRelation, normalizeTier, printedLabel } from '../../core/studyRules';
import { useLang } from '../../hooks/useLang';

export const TIERS = {
  1: { label: ['基础先修', 'Prerequisite', '基礎先修'], fill: '#f0fdfa', stroke: '#0d9488', badge: 'bg-teal-100 text-teal-800' },
  2: { label: ['核心理论', 'Core Theory', '中核理論'], fill: '#eff6ff', stroke: '#2563eb', badge: 'bg-blue-100 text-blue-800' },
  3: { label: ['前沿推论', 'Frontier', '先端推論'], fill: '#faf5ff', stroke: '#7c3aed', badge: 'bg-purple-100 text-purple-800' },
} as const;

const EDGE_COLORS = { prerequisite_of: '#0d9488', formalizes: '#2563eb', extends: '#7c3aed', contrasts_with: '#d97706' } as const;

export interface ConceptDagProps {
  caseId: string;
  nodes: ConceptNode[];
  edges: ConceptEdge[];
  isDag: boolean | undefined;
}

export function ConceptDag({ caseId, nodes, edges, isDag }: ConceptDagProps) {
  const { tr } = useLang();
  const [selectedId, setSelectedId] = useState<string | null>(null);

  if (nodes.length === 0) {
    return (
      <p className="rounded-xl border border-dashed border-slate-300 p-6 text-center text-sm text-slate-600" data-testid="dag-empty">
        {tr(
          '当前课题尚未提取概念依赖节点，点击右上角「提炼交锋矩阵与先修图谱」即可自动生成有向无环图。',
          "No concept nodes extracted yet. Click 'Synthesize Matrix & Concept DAG' to build the prerequisite graph.",
          '概念ノードがまだ抽出されていません。右上の「再抽出」をクリックすると有向非巡回グラフ（DAG）を構築します。',
        )}
      </p>
    );
  }

  const selected = nodes.find((n) => n.id === selectedId) ?? nodes[0];
  const layout = layoutDag(nodes);
  const focusNode = (node: ConceptNode) => {
    if (node.source_doc_id && node.source_seq_page) {
      emit(EVENT_FOCUS_EVIDENCE, { caseId, docId: node.source_doc_id, pageNo: node.source_seq_page, highlightTerm: Array.from(node.term).slice(0, 18).join('') });
    }
  };
  const tierOf = (node: ConceptNode) => TIERS[normalizeTier(node.difficulty_tier)];
  const selectedTier = tierOf(selected);
  const title = cleanSourceTitle(selected.source_doc_title);
  const definition = cleanDefinition(selected.definition_md);

  return (
    <div className="space-y-3" data-testid="concept-dag">
      <div className="flex flex-wrap items-center gap-2">
        <Network className="h-4 w-4 text-teal-700" aria-hidden />
        <h3 className="text-sm font-semibold text-slate-900">
          {tr('核心概念与先修依赖图谱（基础先修 → 核心理论 → 前沿推论）', 'Core Concept & Prerequisite Dependency DAG', '核心概念・前提依存グラフ（基礎先修 → 中核理論 → 先端推論）')}
        </h3>
        {isDag !== false && (
          <span className="rounded-full bg-emerald-100 px-2 py-0.5 text-[11px] font-medium text-emerald-800" data-testid="dag-acyclic">
            {tr('DAG 无环校验通过', 'Verified Acyclic DAG', 'DAG 非巡回検証済')}
          </span>
        )}
        <span className="ml-auto flex gap-1.5">
          {([1, 2, 3] as const).map((t) => (
            <span key={t} className={`rounded px-1.5 py-0.5 text-[11px] ${TIERS[t].badge}`}>
              {tr(TIERS[t].label[0], TIERS[t].label[1], TIERS[t].label[2])}
            </span>
          ))}
        </span>
      </div>
      <div className="flex flex-col gap-3 lg:flex-row">
        <div className="max-h-[500px] overflow-auto rounded-xl border border-slate-200 bg-white lg:w-2/3">
          <svg width={layout.width} height={layout.height} viewBox={`0 0 ${layout.width} ${layout.height}`} role="img" aria-label={tr('概念图谱', 'Concept graph', '概念グラフ')}>
            <defs>
              <marker id="vt-dag-arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse">
                <path d="M 0 1.5 L 10 5 L 0 8.5 z" fill="#0d9488" />
              </marker>
            </defs>
            {edges.map((edge) => {
              const d = edgePath(edge, layout.positions);
              if (!d) return null;
              const relation = normalizeRelation(edge.relation_type);
              const touches = edge.from_concept_id === selected.id || edge.to_concept_id === selected.id;
              return (
                <path
                  key={edge.id}
                  d={d}
                  fill="none"
                  stroke={EDGE_COLORS[relation]}
                  strokeDasharray={relation === 'contrasts_with' ? '4 3' : undefined}
                  strokeWidth={touches ? 2.2 : 1.3}
                  opacity={touches ? 0.95 : 0.42}
                  markerEnd="url(#vt-dag-arrow)"
                  data-testid="dag-edge"
                />
              );
            })}
            {nodes.map((node) => {
              const at = layout.positions.get(node.id);
              if (!at) return null;
              const tier = tierOf(node);
              const isSelected = node.id === selected.id;
              const page = node.source_printed_page;
              return (
                <g
                  key={node.id}
                  onMouseEnter={() => setSelectedId(node.id)}
                  onClick={() => {
                    setSelectedId(node.id);
                    focusNode(node);
                  }}
                  className="cursor-pointer"
                  data-testid="dag-node"
                >
                  <rect x={at.x - 76} y={at.y - 22} width={152} height={44} rx={10} fill={tier.fill} stroke={tier.stroke} strokeWidth={isSelected ? 2.4 : 1.3} />
                  <text x={at.x} y={page ? at.y - 3 : at.y + 4} textAnchor="middle" fontSize={11.5} fontWeight={isSelected ? 700 : 600} fill="#0f172a">
                    {boxTerm(node.term)}
                  </text>
                  {page ? (
                    <text x={at.x} y={at.y + 13} textAnchor="middle" fontSize={9.5} fill="#475569">
                      {printedLabel(page)}
                    </text>
                  ) : null}
                </g>
              );
            })}
          </svg>
        </div>
        <aside className="space-y-2 rounded-xl border border-slate-200 p-3 lg:w-1/3" data-testid="dag-detail">
          <span className={`inline-block rounded px-1.5 py-0.5 text-[11px] ${selectedTier.badge}`}>{tr(selectedTier.label[0], selectedTier.label[1], selectedTier.label[2])}</span>
          <h4 className="text-base font-semibold text-slate-900">{selected.term}</h4>
          {selected.canonical_symbol && (
            <div className="rounded-lg border border-slate-200 bg-slate-50 px-2 py-1">
              <Markdown text={selected.canonical_symbol} />
            </div>
          )}
          <Markdown text={definition} />
          <p className="text-xs text-slate-600">{`${tr('图谱拓扑位置', 'Topological Layer', 'トポロジカル階層')}：Layer ${(selected.dag_layer ?? 0) + 1}`}</p>
          {title && (
            <p className="truncate text-xs text-slate-600" title={title}>{`${tr('首次定义文献', 'First Defined In', '初出文献')}：《${title}》`}</p>
          )}
          {selected.source_doc_id && selected.source_seq_page ? (
            <button type="button" className="rounded-lg bg-teal-700 px-3 py-1.5 text-xs font-medium text-white hover:bg-teal-800" onClick={() => focusNode(selected)}>
              {tr(`直达首次定义原页 (${jumpPage(selected, false)})`, `Jump to First Definition (${jumpPage(selected, true)})`, '初出定義の原頁へ移動')}
            </button>
          ) : null}
        </aside>
      </div>
    </div>
  );
}
