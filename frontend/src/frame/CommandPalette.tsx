import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ArrowRight, BookOpen, FileText, Globe, LoaderCircle, Moon, Search, Sparkles, Sun, Type } from 'lucide-react';
import { emit, EVENT_FOCUS_EVIDENCE } from '../core/eventBus';
import { searchEvidence } from '../core/optionalCommands';
import {
  matchingDocuments,
  moveSelection,
  paletteDocumentTexts,
  paletteEntries,
  type PaletteAction,
  type PaletteEntry,
  type PaletteHit,
  type PaletteScope,
} from '../core/paletteEntries';
import type { ThemeMode } from '../core/theme';
import type { ViewId } from '../core/viewCatalog';
import { Dialog } from '../components/Dialog';
import { MarkedText } from '../components/MarkedText';
import { unitRanges } from '../core/textMarks';
import { useLang } from '../hooks/useLang';
import type { DocumentItem } from '../core/generated/types';
import { useNameMatches } from '../hooks/useNameMatches';
import { countEn } from '../core/lang';

interface CommandPaletteProps {
  open: boolean;
  caseId: string | null;
  documents: readonly DocumentItem[];
  theme: ThemeMode;
  serifProse: boolean;
  availableViews: ReadonlySet<ViewId>;
  onClose: () => void;
  onSelectView: (id: ViewId) => void;
  onSelectDoc: (docId: string, page: number) => void;
  onToggleTheme: () => void;
  onToggleSerif: () => void;
  /** Absent while there is no chat drawer. */
  onToggleChat?: () => void;
}

const SEARCH_PAUSE_MS = 180;

function EntryIcon({ entry, theme }: { entry: PaletteEntry; theme: ThemeMode }) {
  const cls = 'h-4 w-4 shrink-0';
  switch (entry.action.type) {
    case 'hit':
      return <Search className={cls} aria-hidden />;
    case 'doc':
      return <FileText className={cls} aria-hidden />;
    case 'view':
      return <BookOpen className={cls} aria-hidden />;
    case 'lang':
      return <Globe className={cls} aria-hidden />;
    case 'theme':
      return theme === 'dark' ? <Sun className={cls} aria-hidden /> : <Moon className={cls} aria-hidden />;
    case 'serif':
      return <Type className={cls} aria-hidden />;
    default:
      return <Sparkles className={cls} aria-hidden />;
  }
}

export function CommandPalette(props: CommandPaletteProps) {
  const { open, caseId, documents, theme, serifProse, availableViews, onClose } = props;
  const { tr, lang, setLang } = useLang();
  const [query, setQuery] = useState('');
  const [scope, setScope] = useState<PaletteScope>('all');
  const [hits, setHits] = useState<PaletteHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  // Each opening starts afresh; the scope is kept.
  useEffect(() => {
    if (!open) return;
    setQuery('');
    setHits([]);
    setSelected(0);
  }, [open]);

  // Content search after a pause in typing; a superseded answer is dropped.
  useEffect(() => {
    const trimmed = query.trim();
    if (!open || !caseId || scope === 'filename' || !trimmed) {
      setHits([]);
      setSearching(false);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      setSearching(true);
      searchEvidence(caseId, trimmed)
        .then((answer) => {
          if (current) setHits(answer?.hits ?? []);
        })
        .catch(() => {
          if (current) setHits([]);
        })
        .finally(() => {
          if (current) setSearching(false);
        });
    }, SEARCH_PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [open, caseId, scope, query]);

  const docTexts = useMemo(() => (open && scope !== 'content' ? documents.flatMap((doc) => paletteDocumentTexts(doc, lang)) : []), [open, scope, documents, lang]);
  const nameMatches = useNameMatches(open && scope !== 'content' ? query : '', docTexts);

  const entries = useMemo(
    () =>
      paletteEntries({
        query,
        scope,
        lang,
        caseId,
        documents,
        nameMatches,
        hits,
        theme,
        serifProse,
        availableViews,
        chatAvailable: Boolean(props.onToggleChat),
      }),
    [query, scope, lang, caseId, documents, nameMatches, hits, theme, serifProse, availableViews, props.onToggleChat],
  );

  useEffect(() => {
    setSelected(0);
  }, [entries.length, query]);

  // Until the core has answered which documents the query names, Enter waits for the answer.
  const namesCurrent = scope === 'content' || !query.trim() || nameMatches?.query === query.trim();
  const [enterWaiting, setEnterWaiting] = useState(false);
  const runRef = useRef<(action: PaletteAction) => void>(() => {});
  useEffect(() => setEnterWaiting(false), [query, open]);
  useEffect(() => {
    if (!enterWaiting || !namesCurrent) return;
    setEnterWaiting(false);
    const entry = entries[selected];
    if (entry) runRef.current(entry.action);
  }, [enterWaiting, namesCurrent, entries, selected]);

  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  if (!open) return null;

  // Where the user works: the main pane, where a document or view the palette opened is shown.
  const workArea = () => document.querySelector<HTMLElement>('main[data-work-area]');
  const run = (action: PaletteAction) => {
    switch (action.type) {
      case 'doc':
        props.onSelectDoc(action.docId, action.page);
        break;
      case 'hit':
        if (action.hit.doc_id && caseId) {
          emit(EVENT_FOCUS_EVIDENCE, {
            caseId,
            docId: action.hit.doc_id,
            pageNo: action.hit.seq_page_num ?? 1,
            highlightTerm: query.trim(),
            marks: { blockId: action.hit.block_id, texts: [...(action.hit.match_texts ?? [])] },
            ...(action.hit.bbox ? { bbox: action.hit.bbox } : {}),
          });
        }
        break;
      case 'view':
        props.onSelectView(action.id);
        break;
      case 'lang':
        setLang(action.lang);
        break;
      case 'theme':
        props.onToggleTheme();
        break;
      case 'serif':
        props.onToggleSerif();
        break;
      case 'chat':
        props.onToggleChat?.();
        break;
    }
    onClose();
    // A document, a hit or a view opened: focus goes where it is shown, after the palette's own
    // return of focus.
    if (action.type === 'doc' || action.type === 'hit' || action.type === 'view') setTimeout(() => workArea()?.focus(), 0);
  };

  runRef.current = run;
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setSelected((index) => moveSelection(index, entries.length, 1));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setSelected((index) => moveSelection(index, entries.length, -1));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (!namesCurrent) {
        setEnterWaiting(true);
        return;
      }
      const entry = entries[selected];
      if (entry) run(entry.action);
    }
  };

  const placeholder =
    scope === 'filename'
      ? tr('输入文献名称、DOI/编号、文件名快速定位文献…', 'Filter literature by title, DOI/code, or filename…', '文献名・DOI/番号・ファイル名で素早く絞り込み…')
      : scope === 'content'
        ? tr('检索全课题文献正文、公式定理、核心概念与学者观点…', 'Search full-project literature contents, formulas, theorems & claims…', '全課題文献の本文・数式定理・中核概念・学説見解を検索…')
        : tr('检索文献名称、全课题文献正文、公式定理与学者观点，或输入视图名快速跳转…', 'Search literature titles, contents, formulas, claims, or views…', '文献名・本文・数式定理・学説を検索、または画面名でジャンプ…');

  const trimmed = query.trim();
  const matched = matchingDocuments(documents, trimmed, nameMatches, lang).length;
  const footerRight =
    trimmed && caseId
      ? scope === 'filename'
        ? tr(`匹配文献 ${matched}/${documents.length} 篇`, `${matched}/${documents.length} matching literature`, `一致する文献 ${matched}/${documents.length} 編`)
        : scope === 'content'
          ? tr(`正文检索命中 ${hits.length} 处（无条数上限）`, `${countEn(hits.length, 'content match', 'content matches')} (exhaustive)`, `本文ヒット ${hits.length} 件（上限なし）`)
          : tr(`匹配文献 ${matched} 篇 · 正文命中 ${hits.length} 处`, `${countEn(matched, 'source')} · ${countEn(hits.length, 'content hit')}`, `文献 ${matched} 編 · 本文 ${hits.length} 件`)
      : tr('本地全文检索 + 三语语义检索', 'Local full-text + trilingual meaning search', 'ローカル全文検索 + 多言語意味検索');

  const scopes: { id: PaletteScope; label: string }[] = [
    { id: 'all', label: tr('全部', 'All', 'すべて') },
    { id: 'filename', label: tr('文献名', 'Title', '文献名') },
    { id: 'content', label: tr('内容', 'Content', '本文') },
  ];

  return (
    <Dialog
      open
      onClose={onClose}
      closeOnOutsidePress
      label={tr('命令面板', 'Command palette', 'コマンドパレット')}
      testId="command-palette"
      overlayTestId="palette-backdrop"
      returnFocusTo={workArea}
      overlayClassName="fixed inset-0 z-[300] flex justify-center bg-black/45 backdrop-blur-[2px]"
      className="mt-[12vh] flex h-fit max-h-[78vh] w-[min(42rem,calc(100vw-2rem))] flex-col overflow-hidden rounded-2xl border border-[var(--pm-border-strong)] bg-[var(--pm-surface)] text-[var(--pm-text)] shadow-2xl"
    >
      <div className="contents" onKeyDown={onKeyDown}>
        <div className="flex items-center gap-2 border-b px-4 py-3" style={{ borderColor: 'var(--pm-border)' }}>
          {searching ? (
            <LoaderCircle className="h-4 w-4 shrink-0 animate-spin" style={{ color: 'var(--pm-text-muted)' }} aria-hidden />
          ) : (
            <Search className="h-4 w-4 shrink-0" style={{ color: 'var(--pm-text-muted)' }} aria-hidden />
          )}
          <input
            ref={inputRef}
            data-autofocus
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            placeholder={placeholder}
            aria-label={placeholder}
            className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-[var(--pm-text-muted)]"
            data-testid="palette-input"
          />
          <div className="flex shrink-0 rounded-lg border p-0.5 text-[11px]" style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-sidebar)' }}>
            {scopes.map((s) => (
              <button
                key={s.id}
                type="button"
                aria-pressed={scope === s.id}
                onClick={() => {
                  setScope(s.id);
                  inputRef.current?.focus();
                }}
                className={`rounded-md px-2 py-0.5 ${scope === s.id ? 'font-semibold shadow-sm' : ''}`}
                style={scope === s.id ? { background: 'var(--pm-surface)', color: 'var(--pm-text)' } : { color: 'var(--pm-text-secondary)' }}
              >
                {s.label}
              </button>
            ))}
          </div>
          {query !== '' && (
            <button
              type="button"
              title={tr('清空输入内容', 'Clear search text', '検索語をクリア')}
              onClick={() => {
                setQuery('');
                inputRef.current?.focus();
              }}
              className="shrink-0 rounded-md px-1.5 py-0.5 text-[11px] hover:bg-[var(--pm-accent-soft)]"
              style={{ color: 'var(--pm-text-secondary)' }}
            >
              {tr('清空', 'Clear', '消去')}
            </button>
          )}
          <button
            type="button"
            title={tr('关闭搜索框 (Esc)', 'Close search dialog (Esc)', '検索ウィンドウを閉じる (Esc)')}
            aria-label={tr('关闭搜索框', 'Close search dialog', '検索ウィンドウを閉じる')}
            onClick={onClose}
            className="shrink-0 rounded-md px-1.5 py-0.5 text-[11px] hover:bg-[var(--pm-accent-soft)]"
            style={{ color: 'var(--pm-text-secondary)' }}
          >
            {tr('关闭', 'Close', '閉じる')}
          </button>
        </div>

        <div ref={listRef} role="listbox" aria-label={tr('结果', 'Results', '結果')} className="min-h-0 flex-1 overflow-y-auto p-1.5" data-testid="palette-list">
          {entries.length === 0 ? (
            <p className="px-3 py-8 text-center text-sm" style={{ color: 'var(--pm-text-muted)' }}>
              {tr('未找到匹配项，请尝试更换关键词', 'No matches found — try another keyword', '一致する項目が見つかりません。別のキーワードをお試しください')}
            </p>
          ) : (
            entries.map((entry, index) => {
              const active = index === selected;
              return (
                <div
                  key={entry.key}
                  role="option"
                  aria-selected={active}
                  data-index={index}
                  data-key={entry.key}
                  onMouseMove={() => setSelected(index)}
                  onClick={() => run(entry.action)}
                  className="flex cursor-pointer items-center gap-3 rounded-lg px-3 py-2"
                  style={active ? { background: 'var(--pm-accent-soft)' } : undefined}
                >
                  <span style={{ color: active ? 'var(--pm-accent)' : 'var(--pm-text-muted)' }}>
                    <EntryIcon entry={entry} theme={theme} />
                  </span>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="truncate text-sm">{entry.title}</span>
                      {entry.badge && (
                        <span
                          className="shrink-0 rounded border px-1.5 text-[10px] leading-4"
                          style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
                        >
                          {entry.badge}
                        </span>
                      )}
                    </div>
                    {entry.subtitle && (
                      <div className="truncate text-xs" style={{ color: 'var(--pm-text-secondary)' }}>
                        <MarkedText text={entry.subtitle} ranges={unitRanges(entry.subtitle, entry.subtitleRanges)} />
                      </div>
                    )}
                  </div>
                  {active && <ArrowRight className="h-4 w-4 shrink-0" style={{ color: 'var(--pm-accent)' }} aria-hidden />}
                </div>
              );
            })
          )}
        </div>

        <div
          className="flex items-center justify-between gap-3 border-t px-4 py-2 font-mono text-[10.5px]"
          style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-sidebar)', color: 'var(--pm-text-muted)' }}
        >
          <span>{tr('↑↓ 选择 · Enter 跳转 · Esc 关闭', '↑↓ Select · Enter Open · Esc Close', '↑↓ 選択 · Enter 開く · Esc 閉じる')}</span>
          <span className="truncate">{footerRight}</span>
        </div>
      </div>
    </Dialog>
  );
}
