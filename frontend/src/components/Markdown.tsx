import 'katex/dist/katex.min.css';
import ReactMarkdown, { type Components } from 'react-markdown';
import { mathEnabled } from '../core/edition';
import { textScript } from '../core/lang';
import { normalizeMath, rehypePlugins, remarkPlugins } from '../core/markdown';
import { MarkdownLink } from './MarkdownLink';

const BASE_COMPONENTS: Components = { a: MarkdownLink };

interface MarkdownProps {
  text: string | null | undefined;
  /** Element overrides of the calling view (math cards, citation chips, highlights). */
  components?: Components;
  /** The normaliser's switch; views pass the edition's math switch. */
  math?: boolean;
  className?: string;
}

export function Markdown({ text, components, math = mathEnabled(), className = 'pm-prose' }: MarkdownProps) {
  return (
    <div className={className} data-script={textScript(text) ?? undefined}>
      <ReactMarkdown
        remarkPlugins={remarkPlugins}
        rehypePlugins={rehypePlugins}
        components={components ? { ...BASE_COMPONENTS, ...components } : BASE_COMPONENTS}
      >
        {normalizeMath(text, math)}
      </ReactMarkdown>
    </div>
  );
}
