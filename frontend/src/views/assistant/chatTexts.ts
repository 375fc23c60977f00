// The research chat's fixed texts: the deliverable quick buttons, tool names and suggestions.
import type { Lang } from '../../core/lang';

type Triple = readonly [string, string, string];

export interface DeliverableKind {
  kind: string;
  short: Triple;
  title: Triple;
  prompt: Triple;
}

export const DELIVERABLE_KINDS: readonly DeliverableKind[] = [
  {
    kind: 'literature_review',
    short: ['文献综述', 'Lit Review', '先行研究'],
    title: ['学术文献综述', 'Literature Review', '先行研究レビュー'],
    prompt: [
      '请基于本课题已入库文献撰写一份横向对比的《学术文献综述》（含主流共识、学派/方法交锋与 Research Gap，全部引用精确至原书印制页码）',
      'Write a thematic Literature Review across all ingested papers (consensus, debates, Research Gaps, with exact printed page citations)',
      '取込済み文献を横断比較する『先行研究レビュー』（共通見解・学説対立・Research Gap、原書印字ページ明記）を作成してください',
    ],
  },
  {
    kind: 'reading_notes',
    short: ['精读笔记', 'Reading Notes', '精読ノート'],
    title: ['结构化文献精读笔记', 'Structured Reading Notes', '構造化文献精読ノート'],
    prompt: [
      '请整理一份本课题核心文献的《结构化文献精读笔记》（含核心命题、关键公式/理论框架、方法与原页金句摘录表）',
      'Compile Structured Reading Notes covering core claims, equations/theory, methodology, and a verbatim printed-page quote table',
      '本課題の主要文献について『構造化文献精読ノート』（核心命題・主要数式・方法論・原頁抜粋表）を作成してください',
    ],
  },
  {
    kind: 'research_proposal',
    short: ['开题/研究设计', 'Proposal', '研究計画'],
    title: ['开题报告与研究设计框架', 'Research Proposal & Methodology Design', '研究計画書・リサーチデザイン'],
    prompt: [
      '请基于本课题文献空白起草一份《开题报告与研究设计框架》（含核心研究问题、文献评述、假说/模型与方法论设计）',
      "Draft a Research Proposal & Methodology Design grounded in the project's literature gaps",
      '本課題の先行研究空白に基づき『研究計画書・リサーチデザイン』を起案してください',
    ],
  },
  {
    kind: 'feynman_handout',
    short: ['费曼通俗讲义', 'Feynman Handout', 'ファインマン講義'],
    title: ['章节费曼第一性原理通俗讲义', 'Feynman First-Principles Study Handout', 'ファインマン直観講義ノート'],
    prompt: [
      '请针对当前文献撰写一份《章节费曼第一性原理通俗讲义》（生活直觉类比 → 核心公式/概念逐层推导 → 常见误区反例 → 3 道自测题）',
      'Create a Feynman First-Principles Study Handout (intuition analogy, step-by-step derivation, common misconceptions, and 3 self-test questions)',
      '現在の文献について『ファインマン直観講義ノート』（直観的比喩→段階的導出→誤解しやすい反例→自習問題3問）を作成してください',
    ],
  },
  {
    kind: 'peer_review_critique',
    short: ['审稿批判意见', 'Peer Review', '査読コメント'],
    title: ['同行评审与方法论批判意见', 'Peer-Review Methodological Critique', '査読・方法論批判コメント'],
    prompt: [
      '请以顶刊/顶会匿名审稿人视角撰写一份《同行评审与方法论批判意见》（重点审查识别假设、基线公平性、论证跳步或史料边界，逐条锚定原页）',
      'Write a rigorous Peer-Review Methodological Critique anchored to exact pages of the ingested paper(s)',
      'トップ会議・学術誌の匿名査読者視点で『査読・方法論批判コメント』（原頁アンカー付き）を作成してください',
    ],
  },
  {
    kind: 'annotated_bibliography',
    short: ['参考文献摘录表', 'Bibliography', '参考文献表'],
    title: ['规范参考文献与原页摘录表', 'Annotated Bibliography & Page Excerpts', '規範参考文献・原頁抜粋一覧表'],
    prompt: [
      '请输出本课题全部已入库文献的《规范参考文献与原页摘录表》',
      'Generate an Annotated Bibliography & Verbatim Printed-Page Excerpt Table for all project papers',
      '本課題の全文献について『規範参考文献・原頁抜粋一覧表』を出力してください',
    ],
  },
];

const TOOL_LABELS: Record<string, Triple> = {
  search_evidence: ['文献全文检索', 'Full-text search', '文献全文検索'],
  get_document_page: ['精读原页', 'Read source page', '原頁精読'],
  get_case_timeline: ['学术演进时间线', 'Intellectual timeline', '学術史タイムライン'],
  query_transactions: ['数据数值核查', 'Data value check', 'データ数値確認'],
  query_stamps: ['印鉴/批注核查', 'Seal / annotation check', '印影・注記確認'],
  list_persons: ['学者与机构名录', 'Scholars & institutions', '研究者・機関一覧'],
  list_pending_verifications: ['待核项排查', 'Items to verify', '要確認項目'],
  list_case_anomalies: ['观点交锋核查', 'Debates check', '学説対立確認'],
  activate_legal_writing_skill: ['内置学术写作技能', 'Built-in academic writing skill', '内蔵学術執筆スキル'],
};

function pick(t: Triple, lang: Lang): string {
  return lang === 'en' ? t[1] : lang === 'ja' ? t[2] : t[0];
}

export function toolLabel(tool: string, lang: Lang): string {
  const t = TOOL_LABELS[tool];
  return t ? pick(t, lang) : tool;
}

export function kindOf(kind: string | null | undefined): DeliverableKind | undefined {
  return DELIVERABLE_KINDS.find((k) => k.kind === kind);
}

export function kindPrompt(k: DeliverableKind, lang: Lang): string {
  return pick(k.prompt, lang);
}

/** The three suggestions of an empty chat, the first about the open page when there is one. */
export function suggestions(lang: Lang, doc: { title: string; page: number } | null): string[] {
  if (lang === 'en') {
    return [
      doc ? `Explain the core equations & assumptions on P${doc.page} of "${doc.title}" using Feynman intuition` : 'Explain the core equations, derivation steps & pitfalls using Feynman intuition',
      'Summarize research questions, methods, key findings & limitations across ingested papers (with exact printed page anchors)',
      'Compare competing hypotheses, methodological differences & unresolved Research Gaps across the project',
    ];
  }
  if (lang === 'ja') {
    return [
      doc ? `ファインマン流の直感的アプローチで「${doc.title}」P${doc.page} の主要数式と前提条件を解説` : 'ファインマン流アプローチで主要数式・導出過程・誤解しやすい点を解説',
      '取込済みの各文献の研究課題・手法・主要な結論と限界を整理（原書印字ページ明記）',
      '課題内の各文献・学派の対立点、方法論の差異、未解決の Research Gap を比較',
    ];
  }
  return [
    doc ? `用费曼第一性原理直觉法，拆解《${doc.title}》P${doc.page} 的核心公式、符号含义与成立条件` : '用费曼第一性原理直觉法，拆解当前文献的核心公式、推导脉络与常见误区',
    '提炼本课题已入库文献的研究问题、核心方法、实证/实验结论与局限性（严格附原书印制页码出处）',
    '对比课题内不同文献/学派的观点交锋、方法论差异与尚未解决的研究空白（Research Gap）',
  ];
}
