// One finding of the citation check in the interface's language, from its code and values; the
// check's own (Chinese) text stands when the finding is of a kind this table does not know.
import type { Tr } from '../../core/lang';
import type { CitationIssue } from '../../core/studyCommands';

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
