import { Search, X } from 'lucide-react';
import type { SearchMode } from '../../core/pageTypes';
import { useLang } from '../../hooks/useLang';

export type SearchScope = 'filename' | 'content';

interface SidebarSearchBarProps {
  disabled: boolean;
  query: string;
  scope: SearchScope;
  mode: SearchMode;
  /** Shown beside the scope switch instead of the mode switch while filtering titles. */
  filterCount: string | null;
  onQuery: (query: string) => void;
  onScope: (scope: SearchScope) => void;
  onMode: (mode: SearchMode) => void;
  onFocusChange: (focused: boolean) => void;
}

/** The search field with its scope switch and, for content, the search mode switch. */
export function SidebarSearchBar({ disabled, query, scope, mode, filterCount, onQuery, onScope, onMode, onFocusChange }: SidebarSearchBarProps) {
  const { tr } = useLang();
  const placeholder =
    scope === 'filename'
      ? tr('搜文献名称 / 作者 / 编号 / 目录…', 'Title, author, ID, folder…', '文献名・著者・番号…')
      : mode === 'semantic'
        ? tr('语义搜概念：因果识别 / 注意力机制…', 'Concepts, e.g. attention…', '概念：因果推論…')
        : tr('搜正文：核心概念 / 公式定理 / 学者观点…', 'Words, phrases, theorems…', '本文：概念・定理…');

  const scopeButton = (value: SearchScope, label: string, title: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={scope === value}
      title={title}
      onClick={() => onScope(value)}
      data-testid={`scope-${value}`}
      className={`rounded px-2 py-0.5 text-[11px] font-medium ${scope === value ? 'bg-[var(--pm-surface)] text-[var(--pm-text)] shadow-sm' : 'text-slate-600 hover:text-slate-800'}`}
    >
      {label}
    </button>
  );

  const modeButton = (value: SearchMode, label: string) => (
    <button
      type="button"
      aria-pressed={mode === value}
      onClick={() => onMode(value)}
      data-testid={`mode-${value}`}
      className={`rounded px-1.5 py-0.5 text-[10.5px] ${mode === value ? 'bg-[var(--pm-accent)] font-medium text-[var(--pm-accent-fg)]' : 'text-slate-600 hover:text-slate-800'}`}
    >
      {label}
    </button>
  );

  return (
    <div className="space-y-1.5 px-2.5 pt-2.5">
      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-2 h-3.5 w-3.5 -translate-y-1/2 text-slate-500" aria-hidden />
        <input
          type="search"
          value={query}
          disabled={disabled}
          onChange={(event) => onQuery(event.target.value)}
          onFocus={() => onFocusChange(true)}
          onBlur={() => onFocusChange(false)}
          placeholder={placeholder}
          aria-label={placeholder}
          title={placeholder}
          data-testid="sidebar-search"
          className="w-full rounded-md border border-slate-200 bg-white py-1.5 pr-12 pl-7 text-[12px] text-slate-900 outline-none placeholder:text-transparent focus:border-[var(--pm-border-strong)] disabled:opacity-60 [&::-webkit-search-cancel-button]:hidden"
        />
        {/* The field's own placeholder cannot wrap: this one takes a second line where the words
            are longer than the field (the Chinese ones beside the shortcut at 1280 wide). */}
        {!query && (
          <span aria-hidden data-testid="sidebar-search-placeholder" className="pointer-events-none absolute top-1/2 right-12 left-7 -translate-y-1/2 text-[11px] leading-[14px] text-slate-500">
            {placeholder}
          </span>
        )}
        <span className="absolute top-1/2 right-1.5 -translate-y-1/2">
          {query ? (
            <button type="button" onClick={() => onQuery('')} title={tr('清空检索', 'Clear search', '検索をクリア')} aria-label={tr('清空检索', 'Clear search', '検索をクリア')} className="rounded p-0.5 text-slate-500 hover:text-slate-800">
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          ) : (
            <kbd className="rounded border border-slate-200 px-1 font-sans text-[10px] text-slate-600">Ctrl K</kbd>
          )}
        </span>
      </div>
      <div className="flex items-center gap-1.5">
        <div role="tablist" aria-label={tr('搜索范围', 'Search scope', '検索範囲')} className="flex shrink-0 rounded-md bg-slate-100 p-0.5">
          {scopeButton('filename', tr('文献名', 'Title', '文献名'), tr('按文献名称、原始文件名或目录即时筛选', 'Filter instantly by title, original file name or folder', '文献名・元ファイル名・フォルダで即時に絞り込み'))}
          {scopeButton('content', tr('内容', 'Content', '本文'), tr('全文检索文献正文、公式、图表与学术概念', 'Full-text search of body text, formulas, figures and concepts', '本文・数式・図表・学術概念を全文検索'))}
        </div>
        <div className="ml-auto flex min-w-0 items-center">
          {scope === 'content' ? (
            <div className="flex items-center gap-0.5" role="group" aria-label={tr('检索方式', 'Search mode', '検索方式')}>
              {modeButton('hybrid', tr('混合', 'Hybrid', '融合'))}
              {modeButton('exact', tr('精确', 'Exact', '完全'))}
              {modeButton('semantic', tr('语义', 'Meaning', '意味'))}
            </div>
          ) : (
            <span className="truncate text-[10.5px] text-slate-600" data-testid="filter-count">
              {filterCount ?? tr('即时筛目录', 'Instant filter', '即時絞り込み')}
            </span>
          )}
        </div>
      </div>
    </div>
  );
}
