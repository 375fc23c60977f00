import type { Components } from 'react-markdown';
import { Markdown } from '../../components/Markdown';
import { sectionClasses } from '../../core/literature';
import type { PageBlock } from '../../core/pageTypes';
import { timeBadge } from '../../core/readerRules';
import { blockNoteOf, placeholderWords } from '../../core/contentNotes';
import { storedLabelWords } from '../../core/storedLabels';
import { useLang } from '../../hooks/useLang';

interface BlockCardProps {
  block: PageBlock;
  components: Components;
  /** Whether a search matched text of this block (its card is ringed). */
  matched: boolean;
  /** The block's translation to show, or null for its own text only. */
  translation: string | null;
  bilingual: boolean;
  targetLang: string;
}

/** One transcript block of the page, framed by its section, with its translation on demand. */
export function BlockCard({ block, components, matched, translation, bilingual, targetLang }: BlockCardProps) {
  const { tr, sectionTitle } = useLang();
  const heading = block.section_key ? sectionTitle(block.section_key) : block.block_type || tr('文本块', 'Text block', 'テキストブロック');
  const time = timeBadge(block.timestamp_start_ms, block.timestamp_end_ms);
  // A stand-in text where the page's content could not be had is worded here from its cause.
  const note = block.block_type === 'placeholder' ? blockNoteOf(block.note) : null;
  const placeholder = note ? placeholderWords(note, tr) : null;
  // The import's own label of a note, a comment or an empty sheet, in the interface's language.
  const own = storedLabelWords(block.content_markdown || block.content_text, tr);
  const ring = matched ? 'ring-2 ring-amber-300' : '';
  const translationHeading = targetLang === 'zh' ? '中文译文' : targetLang === 'ja' ? '日本語訳' : 'English Translation';

  return (
    <article className={`rounded-lg border px-3.5 py-2.5 ${sectionClasses(block.section_key)} ${ring}`} data-testid="block-card" data-block-id={block.block_id} data-matched={matched || undefined} data-section={block.section_key ?? ''}>
      <header className="mb-1 flex items-center gap-2 text-[10.5px] font-medium text-slate-600">
        <span className="truncate uppercase tracking-wide">{heading}</span>
        {time && <span className="rounded bg-slate-100 px-1 font-mono text-slate-700">{time}</span>}
        <span className="ml-auto shrink-0 font-mono">#{block.block_index}</span>
      </header>
      {placeholder !== null ? (
        <blockquote className="border-l-2 border-slate-300 pl-2.5 text-[13px] text-slate-600 italic" data-testid="block-placeholder">
          {placeholder}
        </blockquote>
      ) : translation === null ? (
        // A block written right to left (Persian, Arabic) runs and aligns from the right: the
        // browser takes each block's direction from its first letter.
        <div dir="auto" data-testid="block-text">
          <Markdown text={own} components={components} />
        </div>
      ) : bilingual ? (
        <>
          <div className="opacity-85" dir="auto">
            <Markdown text={own} components={components} />
          </div>
          <hr className="my-2 border-dashed border-slate-300" />
          <p className="mb-1 text-[10.5px] font-semibold text-slate-600">{translationHeading}</p>
          <Markdown text={translation} components={components} />
        </>
      ) : (
        <Markdown text={translation} components={components} />
      )}
    </article>
  );
}
