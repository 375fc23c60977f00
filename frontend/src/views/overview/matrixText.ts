// The debate matrix's summaries are made by the analysis rules from a row's own counts; the
// interface words them from those counts in its language. A summary that is not the rules' own
// sentence (written by something else) is shown as it came. tests/data/matrix_summaries.json ties
// these sentences to the stand-in's.
import type { Tr } from '../../core/lang';
import type { SynthesisMatrixRow } from '../../core/studyCommands';

type Row = Pick<SynthesisMatrixRow, 'topic_cluster' | 'consensus_summary' | 'consensus_claims' | 'debate_summary' | 'debate_claims' | 'methodology_diff' | 'research_gap' | 'limitation_claims'>;

export interface MatrixTexts {
  consensus: string;
  debate: string;
  methodology: string;
  gap: string;
}

const NO_METHOD_DIFF = '各文献未明确交代方法差异。';

/** The row's four summaries in the interface's language. */
export function matrixTexts(row: Row, tr: Tr): MatrixTexts {
  const topic = row.topic_cluster;
  const agree = row.consensus_claims.length;
  const against = row.debate_claims.length;
  const limits = row.limitation_claims.length;
  // Each pair: the rules' Chinese sentence for these counts, and its words in the interface's language.
  const consensusZh = agree ? `${agree} 处原页论断围绕「${topic}」提出或支持主流观点。` : '暂无明确共识。';
  const consensus = agree
    ? tr(consensusZh, `${agree} page claims on "${topic}" propose or support the main view.`, `${agree} 件の原頁の論点が「${topic}」について主流の見解を提示または支持しています。`)
    : tr(consensusZh, 'No clear consensus yet.', '明確な共通見解はまだありません。');
  const debateZh = against ? `${against} 处原页论断对「${topic}」提出批评或限定。` : '暂未检出直接交锋。';
  const debate = against
    ? tr(debateZh, `${against} page claims criticise or qualify "${topic}".`, `${against} 件の原頁の論点が「${topic}」を批判または限定しています。`)
    : tr(debateZh, 'No direct debate found yet.', '直接の対立はまだ見つかっていません。');
  const gapZh = `关于「${topic}」，` + (limits ? '已有文献自陈局限，值得后续研究回应。' : '尚缺少跨文献的比较与实证检验。');
  const gap = limits
    ? tr(gapZh, `On "${topic}", sources state their own limitations, worth answering in further research.`, `「${topic}」については、文献自身が限界を述べており、今後の研究で応える価値があります。`)
    : tr(gapZh, `On "${topic}", comparison across sources and empirical testing are still missing.`, `「${topic}」については、文献横断の比較と実証的検証がまだ不足しています。`);
  return {
    consensus: row.consensus_summary === consensusZh ? consensus : row.consensus_summary,
    debate: row.debate_summary === debateZh ? debate : row.debate_summary,
    methodology: row.methodology_diff === NO_METHOD_DIFF ? tr(NO_METHOD_DIFF, 'The sources do not state how their methods differ.', '各文献は方法の違いを明示していません。') : row.methodology_diff,
    gap: row.research_gap === gapZh ? gap : row.research_gap,
  };
}
