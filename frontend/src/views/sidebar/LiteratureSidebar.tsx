// The literature sidebar: the active project's documents, filtered by title in the page or
// searched by content in the core; hits open their page in the reader.
import { CircleAlert, LoaderCircle, Sparkles, X } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorKind } from '../../core/coreError';
import { emit, EVENT_DATA_MUTATED, EVENT_FOCUS_EVIDENCE, on } from '../../core/eventBus';
import { folderLabelsByDoc, matchDocumentName, type NameMatch } from '../../core/literature';
import type { EmbeddingStatus, SearchHit, SearchMode } from '../../core/pageTypes';
import { deleteDocument, errorString, getEmbeddingStatus, rebuildLocalEmbeddings, resolveSourceFilePath, updateDocument } from '../../core/readerCommands';
import { readStored, writeStored } from '../../core/storage';
import { SIDEBAR_SEARCH_SCOPE_KEY } from '../../core/storageKeys';
import type { DocumentItem } from '../../core/generated/types';
import { useLang } from '../../hooks/useLang';
import { useNameMatches } from '../../hooks/useNameMatches';
import { DocumentGroupHeader } from './DocumentGroupHeader';
import { DocumentRow } from './DocumentRow';
import { HitCard } from './HitCard';
import { SidebarSearchBar, type SearchScope } from './SidebarSearchBar';
import { useContentSearch } from './useContentSearch';
import { countEn } from '../../core/lang';

// The two dialogs load when first opened, not with the first screen.
const DocMetadataDialog = lazy(() => import('./DocMetadataDialog').then((m) => ({ default: m.DocMetadataDialog })));
const RemoveDocDialog = lazy(() => import('./RemoveDocDialog').then((m) => ({ default: m.RemoveDocDialog })));

export interface LiteratureSidebarProps {
  caseId: string | null;
  documents: readonly DocumentItem[];
  activeDocId: string | null;
  onSelectDoc: (docId: string, pageNo: number) => void;
  onRetranscribeDoc: (absolutePath: string) => void;
  onDocDeleted: (docId: string) => void;
}

export function readScope(): SearchScope {
  const stored = readStored(SIDEBAR_SEARCH_SCOPE_KEY);
  return stored === 'content' ? 'content' : 'filename';
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

interface Group {
  key: string;
  title: string;
  docs: DocumentItem[];
}

const BUILT_IN_VECTOR_MODEL = 'local-legal-tfidf-256';

export function LiteratureSidebar({ caseId, documents, activeDocId, onSelectDoc, onRetranscribeDoc, onDocDeleted }: LiteratureSidebarProps) {
  const { tr, docTypeLabel } = useLang();
  const [query, setQuery] = useState('');
  const [focused, setFocused] = useState(false);
  const [scope, setScopeState] = useState<SearchScope>(readScope);
  const [mode, setMode] = useState<SearchMode>('hybrid');
  const [status, setStatus] = useState<EmbeddingStatus | null>(null);
  const [building, setBuilding] = useState(false);
  const [pendingOnly, setPendingOnly] = useState(false);
  const [byFolder, setByFolder] = useState(false);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  // The document being edited; `error` is a failed save, shown in the dialog; `gone` when the core
  // says the document no longer exists (nothing more can be saved).
  const [editing, setEditing] = useState<{ doc: DocumentItem; title: string; type: string; error?: string; gone?: boolean } | null>(null);
  const [removing, setRemoving] = useState<DocumentItem | null>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const buildingRef = useRef(false);

  const trimmed = query.trim();
  const titleFiltering = scope === 'filename' && trimmed !== '';
  const contentSearching = scope === 'content' && trimmed !== '';
  const search = useContentSearch(caseId, query, mode, scope === 'content');
  const rootLabel = tr('根目录', 'Root', 'ルート');

  const setScope = useCallback((next: SearchScope) => {
    setScopeState(next);
    writeStored(SIDEBAR_SEARCH_SCOPE_KEY, next);
  }, []);

  const refreshStatus = useCallback(
    (id: string | null) => {
      if (!id) {
        setStatus(null);
        return Promise.resolve();
      }
      return getEmbeddingStatus(id)
        .then(setStatus)
        .catch(() => setStatus(null));
    },
    [],
  );

  // A new project, an import or a removal: start the list afresh.
  const resetSearch = search.reset;
  useEffect(() => {
    setQuery('');
    resetSearch();
    setNotice(null);
    setCollapsed(new Set());
    void refreshStatus(caseId);
  }, [caseId, documents.length, refreshStatus, resetSearch]);

  // An edit elsewhere (the reader's verbatim text) can leave the meaning index behind the text.
  useEffect(() => {
    if (!caseId) return;
    return on(EVENT_DATA_MUTATED, (payload) => {
      if (payload.caseId === caseId) void refreshStatus(caseId);
    });
  }, [caseId, refreshStatus]);

  // ---- derived lists ----

  const folderLabels = useMemo(() => folderLabelsByDoc(documents, rootLabel), [documents, rootLabel]);
  const totalPages = useMemo(() => documents.reduce((sum, d) => sum + num(d.page_count), 0), [documents]);
  const pendingDocs = useMemo(() => documents.filter((d) => num(d.pending_count) > 0).length, [documents]);
  const baseList = useMemo(() => (pendingOnly ? documents.filter((d) => num(d.pending_count) > 0) : [...documents]), [documents, pendingOnly]);

  // The texts the title filter looks in, matched by the core in its search form.
  const nameTexts = useMemo(() => {
    const out: string[] = [];
    for (const doc of documents) {
      out.push(doc.doc_title ?? '', doc.file_name ?? '', doc.file_rel_path ?? '', folderLabels.get(doc.doc_id) ?? rootLabel, docTypeLabel(doc.doc_type || 'other'));
    }
    return out;
  }, [documents, folderLabels, rootLabel, docTypeLabel]);
  // Also in scope "content": an empty content search offers the documents whose names match.
  const nameMatches = useNameMatches(trimmed, nameTexts);
  const matchOf = useCallback(
    (doc: DocumentItem): NameMatch =>
      matchDocumentName(doc, nameMatches, { folderLabel: folderLabels.get(doc.doc_id) ?? rootLabel, typeLabel: docTypeLabel(doc.doc_type || 'other') }),
    [nameMatches, folderLabels, rootLabel, docTypeLabel],
  );

  const { filenameMatched, matchMap } = useMemo(() => {
    const map = new Map<string, NameMatch>();
    if (!trimmed) return { filenameMatched: baseList, matchMap: map };
    const matched: DocumentItem[] = [];
    for (const doc of baseList) {
      const result = matchOf(doc);
      if (!result.matched) continue;
      matched.push(doc);
      map.set(doc.doc_id, result);
    }
    return { filenameMatched: matched, matchMap: map };
  }, [baseList, trimmed, matchOf]);

  const nameMatchCount = useMemo(() => (trimmed ? documents.filter((d) => matchOf(d).matched).length : documents.length), [documents, trimmed, matchOf]);
  const shown = titleFiltering ? filenameMatched : baseList;
  const shownPages = shown.reduce((sum, d) => sum + num(d.page_count), 0);

  const groups = useMemo(() => {
    const out: Group[] = [];
    const byKey = new Map<string, Group>();
    for (const doc of shown) {
      const folder = folderLabels.get(doc.doc_id) ?? rootLabel;
      const type = doc.doc_type || 'other';
      const key = byFolder ? `folder:${folder}` : `type:${type}`;
      let group = byKey.get(key);
      if (!group) {
        group = { key, title: byFolder ? folder : docTypeLabel(type), docs: [] };
        byKey.set(key, group);
        out.push(group);
      }
      group.docs.push(doc);
    }
    return out;
  }, [shown, byFolder, folderLabels, rootLabel, docTypeLabel]);

  // ---- actions ----

  const openHit = (hit: SearchHit) => {
    if (!caseId || !hit.doc_id || !hit.seq_page_num) return;
    emit(EVENT_FOCUS_EVIDENCE, {
      caseId,
      docId: hit.doc_id,
      pageNo: hit.seq_page_num,
      highlightTerm: trimmed,
      marks: { blockId: hit.block_id, texts: [...(hit.match_texts ?? [])] },
      ...(hit.bbox ? { bbox: hit.bbox } : {}),
    });
  };

  const buildIndex = async () => {
    if (!caseId || buildingRef.current) return;
    buildingRef.current = true;
    setBuilding(true);
    setNotice(null);
    try {
      await rebuildLocalEmbeddings(caseId);
      await refreshStatus(caseId);
      if (scope === 'content' && trimmed) await search.runNow();
    } catch (reason) {
      setNotice(`${tr('构建语义索引失败：', 'Failed to build semantic index: ', '意味索引の作成に失敗：')}${errorString(reason)}`);
    } finally {
      buildingRef.current = false;
      setBuilding(false);
    }
  };

  const saveMetadata = async (title: string, type: string) => {
    if (!caseId || !editing || editing.gone || busy) return;
    const docId = editing.doc.doc_id;
    setBusy(true);
    try {
      await updateDocument(docId, title, type);
      setEditing(null);
      emit(EVENT_DATA_MUTATED, { caseId });
    } catch (reason) {
      const gone = errorKind(reason) === 'documents.not_found';
      const error = `${tr('更新失败：', 'Update failed: ', '更新に失敗：')}${errorString(reason)}`;
      setEditing((current) => (current && current.doc.doc_id === docId ? { ...current, error, gone } : current));
      if (gone) {
        // The list drops it: read it again, and let the reader close it if it is open.
        onDocDeleted(docId);
        emit(EVENT_DATA_MUTATED, { caseId });
      }
    } finally {
      setBusy(false);
    }
  };

  const confirmRemove = async () => {
    if (!caseId || !removing || busy) return;
    setBusy(true);
    try {
      await deleteDocument(removing.doc_id);
      const docId = removing.doc_id;
      setRemoving(null);
      onDocDeleted(docId);
      emit(EVENT_DATA_MUTATED, { caseId });
    } catch (reason) {
      setNotice(`${tr('删除失败：', 'Delete failed: ', '削除に失敗：')}${errorString(reason)}`);
    } finally {
      setBusy(false);
    }
  };

  const retranscribe = async (doc: DocumentItem) => {
    setNotice(null);
    if (!doc.file_rel_path) {
      setNotice(
        tr(
          `《${doc.doc_title}》未关联原始文件路径，请通过右上角拖入或增量扫描重新导入。`,
          `"${doc.doc_title}" has no original file path; import it again by dropping it in or with an incremental scan (top right).`,
          `「${doc.doc_title}」には元ファイルのパスがありません。右上からドロップまたは増分スキャンで再取り込みしてください。`,
        ),
      );
      return;
    }
    try {
      onRetranscribeDoc(await resolveSourceFilePath(doc.file_rel_path));
    } catch (reason) {
      setNotice(errorString(reason));
    }
  };

  const toggleGroup = (key: string) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  // ---- pieces ----

  const showIndexLine = scope === 'content' && (focused || trimmed !== '' || building) && status !== null && status.total_blocks > 0;
  const response = search.response;
  const modeLabel = (effective: string) =>
    effective === 'hybrid_rrf'
      ? tr('全文 + 语义', 'Full text + meaning', '全文 + 意味')
      : effective.startsWith('semantic')
        ? tr('本地语义', 'Local meaning', 'ローカル意味')
        : tr('全文', 'Full text', '全文');
  const staleBlocks = status?.stale_blocks ?? 0;
  // The built-in embedding is named in words; a model the user chose keeps its own name.
  const vectorModel = (builtIn: string) => {
    const model = (status?.active_model ?? '').trim();
    return model === '' || model === BUILT_IN_VECTOR_MODEL ? builtIn : model;
  };
  // A meaning search needs the index: without one it can find nothing, and says so.
  const noIndexForMeaning = mode === 'semantic' && status !== null && status.total_blocks > 0 && status.indexed_blocks === 0;
  const buildButton = (label: string, testId: string) => (
    <button
      type="button"
      disabled={building}
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => void buildIndex()}
      data-testid={testId}
      className="flex shrink-0 items-center gap-1 rounded border border-indigo-200 bg-indigo-50 px-1.5 py-0.5 font-medium text-indigo-800 hover:bg-indigo-100 disabled:opacity-70"
    >
      {building ? <LoaderCircle className="h-3 w-3 animate-spin" aria-hidden /> : <Sparkles className="h-3 w-3" aria-hidden />}
      {label}
    </button>
  );
  const link = 'text-[11.5px] font-medium text-[var(--pm-accent)] underline-offset-2 hover:underline';

  let listBody: ReactNode;
  if (contentSearching) {
    if (search.searching) {
      listBody = (
        <p className="flex items-center gap-1.5 px-1 py-3 text-xs text-slate-600">
          <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden />
          {tr('检索中…', 'Searching…', '検索中…')}
        </p>
      );
    } else if (response && response.hits.length > 0) {
      const more = search.total - response.hits.length;
      listBody = (
        <div className="space-y-1.5" data-testid="hit-list">
          {response.hits.map((hit) => (
            <HitCard key={hit.block_id} hit={hit} onOpen={openHit} />
          ))}
          {more > 0 && (
            <button
              type="button"
              disabled={search.loadingMore}
              onClick={search.loadMore}
              data-testid="show-more-hits"
              className="flex w-full items-center justify-center gap-1.5 rounded-lg border border-dashed border-slate-300 px-2 py-1.5 text-[11.5px] font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-70"
            >
              {search.loadingMore && <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden />}
              {tr(
                `显示更多（已显示 ${response.hits.length} / ${search.total}）`,
                `Show more (${response.hits.length} of ${search.total} shown)`,
                `さらに表示（${search.total} 件中 ${response.hits.length} 件を表示中）`,
              )}
            </button>
          )}
        </div>
      );
    } else if (response && noIndexForMeaning) {
      listBody = (
        <div className="space-y-2 px-1 py-3 text-xs text-slate-600" data-testid="no-index">
          <p>
            {tr(
              '还没有建立语义索引，语义搜索暂时找不到任何内容。请先建立索引，或改用“混合”“精确”搜索。',
              'There is no semantic index yet, so a semantic search cannot find anything. Build the index first, or search with Hybrid or Exact.',
              '意味索引がまだないため、意味検索では何も見つかりません。先に索引を作成するか、「融合」「完全」で検索してください。',
            )}
          </p>
          {!showIndexLine && <div className="text-[10.5px]">{buildButton(tr('建立语义索引', 'Build Index', '意味索引を作成'), 'build-index-empty')}</div>}
        </div>
      );
    } else if (response || !search.error) {
      listBody = (
        <div className="space-y-2 px-1 py-3 text-xs text-slate-600" data-testid="no-hits">
          <p>{tr('未找到匹配文献正文片段', 'No matching literature blocks found', '一致する本文ブロックはありません')}</p>
          {nameMatchCount > 0 ? (
            <button
              type="button"
              className={link}
              onClick={() => {
                setScope('filename');
                if (pendingOnly && !documents.some((d) => num(d.pending_count) > 0 && matchOf(d).matched)) setPendingOnly(false);
              }}
            >
              {tr(`查看名称匹配的 ${nameMatchCount} 篇文献 →`, `See ${countEn(nameMatchCount, 'title match', 'title matches')} →`, `名称が一致する ${nameMatchCount} 件を表示 →`)}
            </button>
          ) : (
            <button type="button" className={link} onClick={() => setScope('filename')}>
              {tr('切换为搜索文献名称', 'Search titles instead', '文献名の検索に切り替え')}
            </button>
          )}
        </div>
      );
    }
  } else if (documents.length === 0) {
    listBody = (
      <p className="px-1 py-3 text-xs leading-relaxed text-slate-600" data-testid="no-docs">
        {caseId
          ? tr(
              '当前课题暂无入库文献，可通过右上角「增量扫描」或「拖入文献」导入。',
              'No literature in this project yet. Import it with "Incremental Scan" or by dropping files (top right).',
              'この課題にはまだ文献がありません。右上の「増分スキャン」またはドロップで取り込めます。',
            )
          : tr('请先新建或选择一个课题', 'Create or choose a project first', '課題を作成または選択してください')}
      </p>
    );
  } else if (titleFiltering && shown.length === 0) {
    listBody = (
      <div className="space-y-2 px-1 py-3 text-xs text-slate-600" data-testid="no-title-match">
        <p>{tr(`未找到名称含「${trimmed}」的文献`, `No literature titled "${trimmed}"`, `「${trimmed}」を含む文献はありません`)}</p>
        {pendingOnly && nameMatchCount > 0 && (
          <button type="button" className={`${link} block`} onClick={() => setPendingOnly(false)}>
            {tr(`取消「仅待核」可显示匹配的 ${nameMatchCount} 篇文献`, `Turn off "Pending" to show ${countEn(nameMatchCount, 'match', 'matches')}`, `「要確認のみ」を解除すると ${nameMatchCount} 件を表示`)}
          </button>
        )}
        <button type="button" className={`${link} block`} onClick={() => setScope('content')}>
          {tr('改搜全文内容 →', 'Search content instead →', '本文検索に切り替え →')}
        </button>
      </div>
    );
  } else if (shown.length === 0) {
    listBody = (
      <div className="space-y-2 px-1 py-3 text-xs text-slate-600">
        <p>{tr('全部文献均已完成核对', 'All literature has been verified', 'すべての文献が確認済みです')}</p>
        <button type="button" className={link} onClick={() => setPendingOnly(false)}>
          {tr(`查看全部 ${documents.length} 篇文献`, `Show all ${documents.length}`, `全 ${documents.length} 件を表示`)}
        </button>
      </div>
    );
  } else {
    listBody = groups.map((group) => {
      const folded = !titleFiltering && collapsed.has(group.key);
      return (
        <div key={group.key} className="mb-1">
          <DocumentGroupHeader title={group.title} count={group.docs.length} collapsed={folded} byFolder={byFolder} matches={titleFiltering ? nameMatches : null} onToggle={() => toggleGroup(group.key)} />
          {!folded &&
            group.docs.map((doc) => (
              <DocumentRow
                key={doc.doc_id}
                doc={doc}
                active={doc.doc_id === activeDocId}
                matches={titleFiltering ? nameMatches : null}
                showFileName={titleFiltering && (matchMap.get(doc.doc_id)?.matchedInFileNameOnly ?? false)}
                onSelect={() => onSelectDoc(doc.doc_id, doc.page_start ?? 1)}
                onEdit={() => {
                  setNotice(null);
                  setEditing({ doc, title: doc.doc_title, type: doc.doc_type || 'other' });
                }}
                onRetranscribe={() => void retranscribe(doc)}
                onRemove={() => setRemoving(doc)}
              />
            ))}
        </div>
      );
    });
  }

  const toggle = (on: boolean) =>
    `rounded px-1.5 py-0.5 text-[10.5px] ${on ? 'bg-[var(--pm-accent)] text-[var(--pm-accent-fg)]' : 'text-slate-600 hover:bg-slate-100 hover:text-slate-800'}`;

  return (
    <aside
      className="flex w-[264px] shrink-0 flex-col overflow-hidden rounded-xl border"
      style={{ background: 'var(--pm-surface)', borderColor: 'var(--pm-border)', boxShadow: 'var(--pm-panel-shadow)' }}
      aria-label={tr('课题文献', 'Project literature', '課題文献')}
      data-testid="literature-sidebar"
    >
      <SidebarSearchBar
        disabled={!caseId}
        query={query}
        scope={scope}
        mode={mode}
        filterCount={titleFiltering ? tr(`命中 ${shown.length}/${baseList.length} 篇`, `${shown.length}/${baseList.length} matched`, `一致 ${shown.length}/${baseList.length} 件`) : null}
        onQuery={setQuery}
        onScope={setScope}
        onMode={setMode}
        onFocusChange={setFocused}
      />

      <div className="space-y-1 px-2.5 pt-1.5">
        {showIndexLine && status && (
          <div className="flex items-center gap-1.5 text-[10.5px]" data-testid="index-line">
            {staleBlocks > 0 ? (
              <>
                <span
                  className="min-w-0 flex-1 truncate text-amber-800"
                  data-testid="index-stale"
                  title={tr(
                    `有 ${staleBlocks} 个切片在建立索引后被修改，语义搜索仍按旧文字匹配它们，请更新索引。`,
                    `${countEn(staleBlocks, 'block')} changed after the index was built; semantic search still matches their old text until you update it.`,
                    `索引作成後に ${staleBlocks} 個のブロックが変更されました。更新するまで意味検索は古い文字で照合します。`,
                  )}
                >
                  {'● '}
                  {tr(`索引已过期（${staleBlocks} 块）`, `Index outdated (${staleBlocks})`, `索引が古い（${staleBlocks} 件）`)}
                </span>
                {buildButton(tr('更新索引', 'Update Index', '索引を更新'), 'build-index')}
              </>
            ) : status.indexed_blocks < status.total_blocks ? (
              buildButton(tr('建立语义索引', 'Build Index', '意味索引を作成'), 'build-index')
            ) : status.indexed_blocks > 0 ? (
              <span
                className="text-emerald-700"
                data-testid="vectors-ready"
                title={tr(
                  `本地向量已就绪（${vectorModel('内置本地模型')} · ${status.indexed_blocks} 块）`,
                  `Local vectors ready (${vectorModel('built-in local model')} · ${countEn(status.indexed_blocks, 'block')})`,
                  `ローカルベクトル準備済み（${vectorModel('内蔵ローカルモデル')} · ${status.indexed_blocks} ブロック）`,
                )}
              >
                {'● '}
                {tr('向量就绪', 'Vectors', 'ベクトル準備済み')}
              </span>
            ) : null}
          </div>
        )}
        {scope === 'content' && response && (
          <p className="flex items-center gap-1 text-[10.5px] text-slate-600" data-testid="hit-summary">
            <span>
              {tr('命中', 'Hits:', '一致')} <span data-testid="hit-total">{search.total}</span> {tr('处切片', search.total === 1 ? 'block' : 'blocks', 'ブロック')}
            </span>
            <span className="ml-auto rounded bg-slate-100 px-1 font-medium text-slate-700" data-testid="hit-mode" data-mode={response.effective_mode}>
              {modeLabel(response.effective_mode)}
            </span>
          </p>
        )}
        {!contentSearching && documents.length > 0 && (
          <div className="flex items-center gap-1 text-[10.5px] text-slate-600" data-testid="doc-counter">
            <span className="min-w-0 flex-1 truncate">
              {titleFiltering
                ? tr(`${shown.length}/${documents.length} 篇 · ${shownPages} 页`, `${shown.length}/${countEn(documents.length, 'source')} · ${countEn(shownPages, 'page')}`, `${shown.length}/${documents.length} 件 · ${shownPages} 頁`)
                : pendingOnly
                  ? tr(`待核 ${shown.length}/${documents.length} 篇`, `To verify ${shown.length}/${documents.length}`, `要確認 ${shown.length}/${documents.length} 件`)
                  : tr(`${documents.length} 篇 · ${totalPages} 页`, `${countEn(documents.length, 'source')} · ${countEn(totalPages, 'page')}`, `${documents.length} 件 · ${totalPages} 頁`)}
            </span>
            {pendingDocs > 0 && (
              <button type="button" aria-pressed={pendingOnly} className={`flex items-center gap-1 ${toggle(pendingOnly)}`} title={tr('仅显示存在待核对项的文献', 'Show only literature with items to verify', '要確認項目のある文献のみ表示')} onClick={() => setPendingOnly((v) => !v)}>
                <span className="h-1.5 w-1.5 rounded-full bg-[var(--pm-warn)]" aria-hidden />
                {tr('仅待核', 'Pending', '要確認のみ')}
              </button>
            )}
            <button
              type="button"
              aria-pressed={byFolder}
              className={toggle(byFolder)}
              data-testid="group-toggle"
              title={byFolder ? tr('切换为按文献类型分组', 'Group by literature type', '文献種別で分類') : tr('切换为按原始目录分组', 'Group by original folders', '元のフォルダで分類')}
              onClick={() => {
                setByFolder((v) => !v);
                setCollapsed(new Set());
              }}
            >
              {byFolder ? tr('按分类', 'By Type', '種別別') : tr('目录树', 'Folders', 'フォルダ')}
            </button>
          </div>
        )}
        {notice && (
          <div className="flex items-start gap-1.5 rounded-md border border-amber-200 bg-amber-50 px-2 py-1.5 text-[11px] text-amber-900" data-testid="sidebar-notice" role="status">
            <span className="min-w-0 flex-1 break-words">{notice}</span>
            <button type="button" onClick={() => setNotice(null)} aria-label={tr('关闭', 'Close', '閉じる')} className="shrink-0 rounded p-0.5 hover:bg-amber-100">
              <X className="h-3 w-3" aria-hidden />
            </button>
          </div>
        )}
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-1.5 pt-1.5 pb-2" data-testid="sidebar-list">
        {contentSearching && search.error && (
          <div className="mb-1.5 flex items-start gap-1.5 rounded-md border border-rose-200 bg-rose-50 px-2 py-1.5 text-[11px] text-rose-800" role="alert" data-testid="search-error">
            <CircleAlert className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden />
            <span className="min-w-0 break-words">{search.error}</span>
          </div>
        )}
        {listBody}
      </div>

      <Suspense fallback={null}>
      {editing && (
        <DocMetadataDialog
          initialTitle={editing.title}
          initialType={editing.type}
          busy={busy}
          error={editing.error ?? null}
          gone={editing.gone === true}
          onSubmit={(title, type) => void saveMetadata(title, type)}
          onClose={() => setEditing(null)}
        />
      )}
      {removing && <RemoveDocDialog title={removing.doc_title} pageCount={num(removing.page_count)} busy={busy} onConfirm={() => void confirmRemove()} onClose={() => setRemoving(null)} />}
      </Suspense>
    </aside>
  );
}
