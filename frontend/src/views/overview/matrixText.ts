// The debate matrix's summaries are made by the analysis rules from a row's own counts; the
// interface words them from those counts in its language. A summary that is not the rules' own
// sentence (written by something else) is shown as it came. tests/data/matrix_summaries.json ties
// these sentences, in each language, to the stand-in's.
import type { Tr } from '../../core/lang';
import type { SynthesisMatrixRow } from '../../core/studyCommands';

type Row = Pick<SynthesisMatrixRow, 'topic_cluster' | 'consensus_summary' | 'consensus_claims' | 'debate_summary' | 'debate_claims' | 'methodology_diff' | 'research_gap' | 'limitation_claims'>;

export interface MatrixTexts {
  consensus: string;
  debate: string;
  methodology: string;
  gap: string;
}

/** One rule-made sentence in the three languages. */
type Said = [zh: string, en: string, ja: string];

/** The row's four summaries in the interface's language. The analysis rules write them in the
 *  language asked for when the row was made; one in any of the three is the rules' own and is
 *  worded again in the language shown. */
export function matrixTexts(row: Row, tr: Tr): MatrixTexts {
  const topic = row.topic_cluster;
  const agree = row.consensus_claims.length;
  const against = row.debate_claims.length;
  const limits = row.limitation_claims.length;
  const consensus: Said = agree
    ? [`${agree} 处原页论断围绕「${topic}」提出或支持主流观点。`, `Page claims on "${topic}" that propose or support the main view: ${agree}.`, `${agree} 件の原頁の論点が「${topic}」について主流の見解を提示または支持しています。`]
    : ['暂无明确共识。', 'No clear consensus yet.', '明確な共通見解はまだありません。'];
  const debate: Said = against
    ? [`${against} 处原页论断对「${topic}」提出批评或限定。`, `Page claims that criticise or qualify "${topic}": ${against}.`, `${against} 件の原頁の論点が「${topic}」を批判または限定しています。`]
    : ['暂未检出直接交锋。', 'No direct debate found yet.', '直接の対立はまだ見つかっていません。'];
  const gap: Said = limits
    ? [`关于「${topic}」，已有文献自陈局限，值得后续研究回应。`, `On "${topic}", sources state their own limitations, worth answering in further research.`, `「${topic}」については、文献自身が限界を述べており、今後の研究で応える価値があります。`]
    : [`关于「${topic}」，尚缺少跨文献的比较与实证检验。`, `On "${topic}", comparison across sources and empirical testing are still missing.`, `「${topic}」については、文献横断の比較と実証的検証がまだ不足しています。`];
  const noMethodDiff: Said = ['各文献未明确交代方法差异。', 'The sources do not state how their methods differ.', '各文献は方法の違いを明示していません。'];
  // The one method note the rules write themselves (of an empirical claim).
  const empirical: Said = ['实证方法', 'Empirical method', '実証的方法'];
  const shown = (text: string, said: Said) => (said.includes(text) ? tr(...said) : text);
  return {
    consensus: shown(row.consensus_summary, consensus),
    debate: shown(row.debate_summary, debate),
    methodology: shown(shown(row.methodology_diff, noMethodDiff), empirical),
    gap: shown(row.research_gap, gap),
  };
}
