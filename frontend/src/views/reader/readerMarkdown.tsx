import type { ReactNode } from 'react';
import type { Components } from 'react-markdown';
import { MathCard } from '../../components/MathCard';
import type { PageDetail } from '../../core/pageTypes';
import { markChildren } from './markText';

type Props = { node?: unknown; children?: ReactNode; [key: string]: unknown };

/** The reader's element mapping: math cards for display formulas, wide tables, marked text (the
 *  stored texts a search matched in the block). */
export function readerMarkdownComponents(page: PageDetail | null, stored: readonly string[] | null, markerTitle: string, showExplain: boolean): Components {
  const marked =
    (Tag: 'p' | 'li' | 'th' | 'td' | 'blockquote') =>
    ({ node: _node, children, ...rest }: Props) => <Tag {...(rest as object)}>{markChildren(children, stored, markerTitle)}</Tag>;
  return {
    div: ({ node: _node, children, ...rest }: Props) => {
      const latex = rest['data-latex'];
      if (typeof latex === 'string' && latex.trim() !== '') {
        return (
          <MathCard latex={latex} docTitle={page?.doc_title} seqPageNo={page?.seq_page_num} printedPageLabel={page?.printed_page_label} showFeynmanExplain={showExplain}>
            <div {...(rest as object)}>{children}</div>
          </MathCard>
        );
      }
      return <div {...(rest as object)}>{children}</div>;
    },
    table: ({ node: _node, children, ...rest }: Props) => (
      <div className="pm-table-wrap">
        <table {...(rest as object)}>{children}</table>
      </div>
    ),
    p: marked('p'),
    li: marked('li'),
    th: marked('th'),
    td: marked('td'),
    blockquote: marked('blockquote'),
  } as Components;
}
