// One finding of the citation check in the interface's language, from its code and values; the
// check's own (Chinese) text stands when the finding is of a kind this table does not know. Also
// the words of each citation's state, and the explanation a flagged citation opens: what was
// checked, what failed, and which page holds the passage or claim when one does.
import type { Tr } from '../../core/lang';
import type { CitationIssue, CitationState } from '../../core/studyCommands';

function text(args: Record<string, unknown>, key: string): string | null {
  const value = args[key];
  if (typeof value === 'string' && value.trim()) return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

export function citationIssueMessage(issue: CitationIssue, tr: Tr): string {
  const args = issue.args && typeof issue.args === 'object' ? issue.args : null;
  if (!args) return issue.message;
  const title = text(args, 'title');
  const page = text(args, 'page');
  const count = text(args, 'page_count');
  switch (issue.code) {
    case 'unknown_page':
      if (title && page && count)
        return tr(
          `引用《${title}》的页码「${page}」无法识别：页码须为 1 到 ${count} 之间的整数或此范围内的页码区间`,
          `The page "${page}" cited from “${title}” cannot be read: a page must be a whole number from 1 to ${count}, or a range within it`,
          `『${title}』の引用ページ「${page}」を読み取れません：1 から ${count} までの整数、またはその範囲内のページ範囲で指定してください`,
        );
      break;
    case 'page_out_of_range':
      if (title && page && count)
        return tr(
          `《${title}》只有 ${count} 页，引用的第 ${page} 页超出范围`,
          `“${title}” has only ${count} ${count === '1' ? 'page' : 'pages'}; the cited page ${page} is out of range`,
          `『${title}』は ${count} ページしかなく、引用された ${page} ページは範囲外です`,
        );
      break;
    case 'unknown_printed_page':
      if (title && page && args.sheet === true)
        return tr(`《${title}》中找不到工作表 ${page}`, `“${title}” has no sheet ${page}`, `『${title}』にシート ${page} が見つかりません`);
      if (title && page && args.reversed === true)
        return tr(
          `《${title}》中原书页码区间 ${page} 首尾颠倒`,
          `The printed page range ${page} of “${title}” runs backwards`,
          `『${title}』の原書ページ範囲 ${page} は前後が逆です`,
        );
      if (title && page)
        return tr(
          `《${title}》中找不到原书页码 ${page}`,
          `“${title}” has no printed page ${page}`,
          `『${title}』に原書ページ ${page} が見つかりません`,
        );
      break;
    case 'unknown_source': {
      const source = text(args, 'source');
      return source
        ? tr(`引用的文献 ${source} 不在本课题的文献库中`, `The cited source ${source} is not in this project's library`, `引用された文献 ${source} はこの課題の文献庫にありません`)
        : tr('引注所指的文献不在本课题的文献库中', "The cited work is not in this project's library", '引用先の文献はこの課題の文献庫にありません');
    }
    case 'unknown_cite_key': {
      const key = text(args, 'key');
      return key
        ? tr(`引用键 ${key} 不属于本课题的任何文献`, `The citation key ${key} belongs to no source of this project`, `引用キー ${key} はこの課題のどの文献にも属しません`)
        : tr('引用键为空，不属于本课题的任何文献', 'An empty citation key belongs to no source of this project', '空の引用キーはこの課題のどの文献にも属しません');
    }
    case 'quote_not_found': {
      const quote = text(args, 'quote');
      if (title && quote && page)
        return tr(
          `引文「${quote}」不在《${title}》第 ${page} 页上，全书中也找不到这段文字`,
          `The quoted passage “${quote}” is not on page ${page} of “${title}”, nor anywhere else in it`,
          `引用文「${quote}」は『${title}』の ${page} ページになく、文献のどこにも見つかりません`,
        );
      if (title && quote)
        return tr(`引文「${quote}」在《${title}》中找不到`, `The quoted passage “${quote}” is nowhere in “${title}”`, `引用文「${quote}」は『${title}』のどこにも見つかりません`);
      break;
    }
    case 'quote_on_other_page': {
      const quote = text(args, 'quote');
      const found = text(args, 'found_page');
      if (title && quote && page && found)
        return tr(
          `引文「${quote}」不在《${title}》第 ${page} 页上，而在第 ${found} 页`,
          `The quoted passage “${quote}” is not on page ${page} of “${title}” but on page ${found}`,
          `引用文「${quote}」は『${title}』の ${page} ページではなく ${found} ページにあります`,
        );
      break;
    }
    case 'claim_on_other_page': {
      const found = text(args, 'found_page');
      if (title && page && found)
        return tr(
          `《${title}》第 ${page} 页没有所引的内容，与之相符的是第 ${found} 页`,
          `Page ${page} of “${title}” does not say what is cited; page ${found} does`,
          `『${title}』の ${page} ページに引用内容はなく、該当するのは ${found} ページです`,
        );
      break;
    }
    case 'quote_drops_words': {
      const quote = text(args, 'quote');
      const dropped = text(args, 'dropped');
      if (title && quote && page && dropped)
        return tr(
          `引文「${quote}」用省略号略去了原文中的「${dropped}」，改变了原意（《${title}》第 ${page} 页）`,
          `The ellipsis in “${quote}” leaves out “${dropped}” from page ${page} of “${title}”, which changes what it says`,
          `引用文「${quote}」の省略記号が『${title}』${page} ページの原文にある「${dropped}」を省いており、意味が変わります`,
        );
      break;
    }
    case 'claim_unchecked': {
      const few = args.shared === false;
      if (title && page)
        return (
          tr(
            `《${title}》第 ${page} 页已找到，论断未核对：这句话不是引文，是否与原文所述相符未经核对`,
            `Page ${page} of “${title}” found, claim not checked: the sentence is not a quotation, so whether the page says it was not checked`,
            `『${title}』の ${page} ページは見つかりましたが、主張は未確認です：引用文ではないため、原文の内容と一致するかは確認していません`,
          ) + (few ? tr('；此页也不含这句话的大部分词语', '; the page holds few of its words', '。このページには文中の語句もほとんどありません') : '')
        );
      if (title)
        return tr(
          `《${title}》已找到，论断未核对：这句话不是引文，是否与原文所述相符未经核对`,
          `“${title}” found, claim not checked: the sentence is not a quotation, so whether the source says it was not checked`,
          `『${title}』は見つかりましたが、主張は未確認です：引用文ではないため、原文の内容と一致するかは確認していません`,
        );
      break;
    }
    case 'unverified_citation':
      switch (text(args, 'kind')) {
        case 'author_year':
          return tr('作者-年份引注没有标注可对照本课题文献原页核验的页码，未核验', 'An author–year citation gives no page that can be checked against the sources of this project; not verified', '著者・年の引用に本課題の原ページと照合できるページがなく、未検証です');
        case 'numeric':
          return tr('编号引注无法对应到本课题文献的具体原页，未核验', 'A numbered citation cannot be matched to a page of this project\'s sources; not verified', '番号付き引用を本課題の文献の原ページに対応づけられず、未検証です');
        case 'pandoc':
          return tr('pandoc 引注未经原页核验，请改用带原页标记的引注', 'A pandoc citation was not checked against a page; use a citation with a page marker instead', 'pandoc 引用は原ページで検証されていません。原ページ付きの引用に置き換えてください');
      }
      break;
  }
  return issue.message;
}

/** The words of a citation's state, as its chip shows them. */
export function citationStateLabel(state: CitationState, tr: Tr): string {
  switch (state) {
    case 'verified':
      return tr('原文已核验', 'quote verified', '原文確認済');
    case 'unchecked':
      return tr('页码已找到，论断未核对', 'page found, claim not checked', 'ページ確認済・主張は未確認');
    default:
      return tr('未通过核验', 'failed the check', '検証不合格');
  }
}

/** What a citation's explanation says: what was checked, what came of it, and the page that
 * holds the passage or claim when the check found one. */
export interface CitationExplanation {
  checked: string;
  outcome: string;
  foundPage: number | null;
}

const QUOTE_CODES = new Set(['quote_not_found', 'quote_on_other_page', 'quote_drops_words']);
const PAGE_CODES = new Set(['page_out_of_range', 'unknown_page', 'unknown_printed_page']);

export function citationExplanation(finding: { state: CitationState; code: string | null; message: string | null; args: Record<string, unknown> | null }, tr: Tr): CitationExplanation {
  const args = finding.args ?? {};
  const title = text(args, 'title');
  const page = text(args, 'page');
  const found = typeof args.found_page === 'number' && Number.isFinite(args.found_page) ? args.found_page : null;
  const where = title && page ? tr(`《${title}》第 ${page} 页`, `page ${page} of “${title}”`, `『${title}』の ${page} ページ`) : title ? tr(`《${title}》`, `“${title}”`, `『${title}』`) : tr('所引文献', 'the cited source', '引用文献');
  const code = finding.code ?? '';
  let checked: string;
  if (finding.state === 'verified' || QUOTE_CODES.has(code)) {
    const quote = text(args, 'quote');
    checked = quote
      ? tr(`引文「${quote}」是否逐字出现在${where}（可从上一页接续或延续到下一页）`, `whether the quoted passage “${quote}” stands word for word on ${where} (it may run on from the page before or to the page after)`, `引用文「${quote}」が${where}に一字一句そのまま載っているか（前のページから続く場合・次のページへ続く場合を含む）`)
      : tr(`引文是否逐字出现在${where}`, `whether the quoted passage stands word for word on ${where}`, `引用文が${where}にそのまま載っているか`);
  } else if (code === 'claim_on_other_page') {
    checked = tr(`${where}及本文献的其他页是否明确写有这句论断`, `whether ${where}, or another page of the source, clearly says what the sentence claims`, `${where}または文献の他のページに、この文の主張がはっきり書かれているか`);
  } else if (code === 'claim_unchecked') {
    checked = tr(`${where}是否存在`, `whether ${where} exists`, `${where}が存在するか`);
  } else if (PAGE_CODES.has(code)) {
    checked = tr(`所引页码是否在${title ? `《${title}》` : '所引文献'}的页码范围内`, `whether the cited page is a page of ${title ? `“${title}”` : 'the cited source'}`, `引用ページが${title ? `『${title}』` : '引用文献'}のページ範囲にあるか`);
  } else if (code === 'unverified_citation') {
    checked = tr('这条引注是否标出本课题文献的具体页码', 'whether the citation names a page of a source of this project', 'この引用が課題文献の具体的なページを示しているか');
  } else {
    checked = tr('所引文献是否在本课题的文献库中', "whether the cited source is in this project's library", '引用文献がこの課題の文献庫にあるか');
  }
  // The chip already shows the citation; a source the project lacks is not named by its raw id.
  const worded = code === 'unknown_source' ? { ...args, source: undefined } : args;
  const outcome =
    finding.state === 'verified'
      ? tr('结果：原文逐字相符，已核验。', 'Result: the passage stands there word for word; verified.', '結果：原文と一字一句一致し、確認済みです。')
      : code === 'claim_unchecked'
        ? citationIssueMessage({ code, message: finding.message ?? '', args }, tr) + tr('。请打开原页自行核对。', '. Open the page to read it yourself.', '。原ページを開いてご自身で確認してください。')
        : tr('未通过：', 'Failed: ', '不合格：') + citationIssueMessage({ code, message: finding.message ?? '', args: worded }, tr);
  return { checked, outcome, foundPage: found };
}

/** A finding's passage as the reader wrote it, each citation marker shown by its label. */
export function snippetText(snippet: string | undefined): string {
  return (snippet ?? '')
    .replace(/\[\[cite:([^|:\]\\]+)(?:\\?\||:)([^|:\]\\]*)(?:\\?\||:)([^\]]*)\]\]/g, (_all, _doc: string, _page: string, label: string) => (label.trim() ? ` [${label.trim()}]` : ''))
    .replace(/\[\[cite[^\]]*\]\]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}
