import { MarkedText } from '../../components/MarkedText';
import type { SearchHit } from '../../core/pageTypes';
import { unitRanges } from '../../core/textMarks';
import { textScript } from '../../core/lang';
import { useLang } from '../../hooks/useLang';

interface HitCardProps {
  hit: SearchHit;
  onOpen: (hit: SearchHit) => void;
}

/** One block found by the content search; a click opens its page in the reader. */
export function HitCard({ hit, onOpen }: HitCardProps) {
  const { tr, sectionTitle } = useLang();
  const score = hit.semantic_score;
  let badge: string | null = null;
  if (hit.match_source === 'both') badge = tr('精确+语义', 'Exact+Sem', '完全+意味');
  else if (hit.match_source === 'semantic') badge = score ? `${tr('语义', 'Meaning', '意味')} ${Math.round(score * 100)}%` : tr('语义', 'Meaning', '意味');
  return (
    <button
      type="button"
      onClick={() => onOpen(hit)}
      data-testid="hit-card"
      data-block-id={hit.block_id}
      className="w-full rounded-lg border border-slate-200 bg-white px-2.5 py-2 text-left transition hover:border-[var(--pm-border-strong)] hover:bg-slate-50"
    >
      <div className="flex items-center gap-1.5">
        <span className="min-w-0 flex-1 truncate text-[12px] font-medium text-[var(--pm-text)]" data-script={textScript(hit.doc_title) ?? undefined}>{hit.doc_title ?? tr('未命名文献', 'Untitled literature', '無題の文献')}</span>
        <span className="shrink-0 rounded bg-slate-100 px-1 text-[10.5px] font-medium text-slate-700" data-testid="hit-page">
          P{hit.seq_page_num ?? '?'}
        </span>
      </div>
      <p className="mt-1 line-clamp-3 text-[11.5px] leading-snug text-slate-700" data-testid="hit-snippet" data-script={textScript(hit.snippet) ?? undefined}>
        <MarkedText text={hit.snippet} ranges={unitRanges(hit.snippet, hit.snippet_ranges)} />
      </p>
      <div className="mt-1 flex items-center gap-1.5 text-[10.5px] text-slate-600">
        <span className="min-w-0 flex-1 truncate">
          {sectionTitle(hit.section_key ?? '')}
          {hit.printed_page_label ? ` · ${hit.printed_page_label}` : ''}
        </span>
        {badge && (
          <span className="shrink-0 rounded border border-indigo-200 bg-indigo-50 px-1 text-indigo-800" data-testid="hit-badge">
            {badge}
          </span>
        )}
      </div>
    </button>
  );
}
