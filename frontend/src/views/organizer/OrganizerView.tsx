// The organizer: the project's sources filed into standard folders, regrouped into documents and
// given bibliographic titles, beside the original page of whatever the user points at.
import { ExternalLink, FolderOpen, FolderTree, LoaderCircle, Merge, RotateCw, Scissors, Settings2, Sparkles, X, ZoomIn, ZoomOut, ChevronLeft, ChevronRight, Library } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { Markdown } from '../../components/Markdown';
import { useRoutedReadiness } from '../../hooks/useRoutedReadiness';
import { emit, EVENT_PREVIEW_EVIDENCE } from '../../core/eventBus';
import { overlayOpen, isTypingTarget } from '../../core/focusGuards';
import type { PageDetail } from '../../core/pageTypes';
import { getDocumentPage, readPageImageDataUrl, revealInFileManager } from '../../core/readerCommands';
import { stepZoom } from '../../core/readerRules';
import type { PublicSettings } from '../../core/settingsTypes';
import type { DocumentItem } from '../../core/generated/types';
import type { CaseSummary } from '../../frame/types';
import { useAnchoredZoom } from '../../hooks/useAnchoredZoom';
import { useLang } from '../../hooks/useLang';
import { ScanPane } from '../reader/ScanPane';
import { DossierPanel, DossierResult, dossierHeadings, ExportBanners, FilingList, SemanticPanel, SemanticResult } from './OrganizerPanels';
import { clampSplit, readSplit, templateChoices, writeSplit } from './organizerRules';
import { useDossier, useFilingPlan, useSemantic, type SharedOptions } from './useOrganizerPanels';
import { countEn } from '../../core/lang';
import { isNativePage } from '../../core/readerRules';

interface OrganizerViewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  documents: DocumentItem[];
  settings: PublicSettings | null;
  lastIncrementalResult: unknown;
}

const toolBtn = 'inline-flex items-center gap-1 rounded-md border px-2 py-1 text-xs hover:bg-slate-100 disabled:opacity-50';
const iconBtn = 'rounded p-1 hover:bg-slate-100 disabled:opacity-40';

export default function OrganizerView(props: OrganizerViewProps) {
  const { tr, lang } = useLang();
  // Kept across projects: folder language, output mode and the two checkboxes.
  const [folderLang, setFolderLang] = useState<'zh' | 'en' | 'ja'>(lang);
  const [langChosen, setLangChosen] = useState(false);
  const [outputMode, setOutputMode] = useState<'subdir' | 'in_place'>('subdir');
  const [includeOriginals, setIncludeOriginals] = useState(true);
  const [minimal, setMinimal] = useState(false);
  useEffect(() => {
    if (!langChosen) setFolderLang(lang);
  }, [lang, langChosen]);

  if (!props.caseId || !props.activeCase) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-slate-500" data-testid="organizer-no-project">
        <Library className="h-8 w-8" aria-hidden />
        {tr('请先在顶部选择一个研究课题', 'Select a research project at the top first', '先に上部から研究課題を選択してください')}
      </div>
    );
  }
  return (
    <OrganizerFrame
      key={props.caseId}
      {...props}
      caseId={props.caseId}
      activeCase={props.activeCase}
      kept={{ folderLang, outputMode, includeOriginals, minimal }}
      setKept={{
        folderLang: (v) => {
          setFolderLang(v);
          setLangChosen(true);
        },
        outputMode: setOutputMode,
        includeOriginals: setIncludeOriginals,
        minimal: setMinimal,
      }}
    />
  );
}

interface FrameProps extends OrganizerViewProps {
  caseId: string;
  activeCase: CaseSummary;
  kept: Omit<SharedOptions, 'template'>;
  setKept: {
    folderLang: (v: 'zh' | 'en' | 'ja') => void;
    outputMode: (v: 'subdir' | 'in_place') => void;
    includeOriginals: (v: boolean) => void;
    minimal: (v: boolean) => void;
  };
}

function OrganizerFrame({ caseId, activeCase, documents, settings, lastIncrementalResult, kept, setKept }: FrameProps) {
  const { tr, lang } = useLang();
  const [split, setSplit] = useState(readSplit);
  const [template, setTemplate] = useState('academic');
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [docId, setDocId] = useState<string | null>(null);
  const [pageNo, setPageNo] = useState(1);
  const [page, setPage] = useState<PageDetail | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [pageLoading, setPageLoading] = useState(false);
  const [imageLoading, setImageLoading] = useState(false);
  const [rotation, setRotation] = useState(0);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  const rightRef = useRef<HTMLDivElement>(null);
  const messagesRef = useRef<HTMLDivElement>(null);
  const optionsRef = useRef<HTMLDivElement>(null);

  const filingDir = typeof activeCase.filing_dir === 'string' && activeCase.filing_dir !== '' ? activeCase.filing_dir : null;
  const sourceDir = typeof activeCase.source_dir === 'string' && activeCase.source_dir !== '' ? activeCase.source_dir : null;
  const options: SharedOptions = useMemo(() => ({ template, ...kept }), [template, kept]);
  const modelReady = useRoutedReadiness(activeCase, settings, 'llm', lang).ready;

  // ---- split pane ----

  useEffect(() => writeSplit(split), [split]);
  const startDrag = (event: ReactMouseEvent) => {
    event.preventDefault();
    const box = viewRef.current?.getBoundingClientRect();
    if (!box) return;
    const body = document.body.style;
    const saved = { select: body.userSelect, cursor: body.cursor };
    body.userSelect = 'none';
    body.cursor = 'col-resize';
    const move = (e: MouseEvent) => {
      if (box.width > 0) setSplit(clampSplit(((e.clientX - box.left) / box.width) * 100));
    };
    const up = () => {
      body.userSelect = saved.select;
      body.cursor = saved.cursor;
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // ---- selection ----

  const docsRef = useRef(documents);
  docsRef.current = documents;
  const selectDocument = useCallback((id: string | null | undefined, p?: number | null) => {
    if (!id) return;
    setDocId(id);
    setPageNo(p ?? docsRef.current.find((d) => d.doc_id === id)?.page_start ?? 1);
  }, []);

  useEffect(() => {
    if (documents.length === 0) {
      setDocId(null);
      setPage(null);
      setImage(null);
      return;
    }
    setDocId((current) => {
      if (current && documents.some((d) => d.doc_id === current)) return current;
      setPageNo(documents[0].page_start ?? 1);
      return documents[0].doc_id;
    });
  }, [documents]);

  // ---- page loading ----

  const { zoom, setZoom, reset: resetZoom, applyZoomAt } = useAnchoredZoom(scroller, 0.5, 5, `${caseId}:${docId}:${pageNo}:${pageLoading}:${imageLoading}:${page ? 1 : 0}:${image ? 1 : 0}`);
  const loadSeq = useRef(0);
  const resetZoomRef = useRef(resetZoom);
  resetZoomRef.current = resetZoom;
  useEffect(() => {
    const seq = ++loadSeq.current;
    if (!docId) {
      setPage(null);
      setImage(null);
      return;
    }
    setPageLoading(true);
    resetZoomRef.current();
    setRotation(0);
    scroller?.scrollTo?.({ left: 0, top: 0 });
    getDocumentPage(caseId, docId, pageNo)
      .then((detail) => {
        if (seq !== loadSeq.current) return;
        setPage(detail);
        setPageLoading(false);
        if (!detail.image_rel_path) {
          setImage(null);
          return;
        }
        setImageLoading(true);
        readPageImageDataUrl(detail.image_rel_path)
          .then((url) => seq === loadSeq.current && setImage(url))
          .catch(() => seq === loadSeq.current && setImage(null))
          .finally(() => seq === loadSeq.current && setImageLoading(false));
      })
      .catch(() => {
        if (seq !== loadSeq.current) return;
        setPageLoading(false);
        setImage(null);
      });
  }, [caseId, docId, pageNo]);

  const native = page ? isNativePage(page) : false;
  const numbers = page?.page_numbers_in_doc ?? [];
  const position = page ? numbers.indexOf(page.seq_page_num) : -1;
  const prevPage = position > 0 ? numbers[position - 1] : null;
  const nextPage = position >= 0 && position < numbers.length - 1 ? numbers[position + 1] : null;
  const selectPage = useCallback((p: number) => setPageNo(p), []);

  const keyState = useRef({ docId, prevPage, nextPage });
  keyState.current = { docId, prevPage, nextPage };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      if (!keyState.current.docId) return;
      if (overlayOpen() || document.querySelector('[data-pm-preview-open]')) return;
      if (isTypingTarget(event.target instanceof Element ? event.target : null)) return;
      const focused = document.activeElement as HTMLElement | null;
      if (focused?.tagName === 'SELECT') focused.blur();
      event.preventDefault();
      event.stopPropagation();
      const target = event.key === 'ArrowLeft' ? keyState.current.prevPage : keyState.current.nextPage;
      if (target !== null) setPageNo(target);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // A wheel or press in the preview takes the focus off selects, and off text fields elsewhere.
  useEffect(() => {
    const pane = rightRef.current;
    if (!pane) return;
    const release = () => {
      const focused = document.activeElement as HTMLElement | null;
      if (!focused || focused === document.body) return;
      if (focused.tagName === 'SELECT') focused.blur();
      else if ((focused.isContentEditable || focused.tagName === 'INPUT' || focused.tagName === 'TEXTAREA') && !pane.contains(focused)) focused.blur();
    };
    pane.addEventListener('wheel', release, { capture: true, passive: true });
    pane.addEventListener('mousedown', release, true);
    return () => {
      pane.removeEventListener('wheel', release, true);
      pane.removeEventListener('mousedown', release, true);
    };
  }, []);

  useEffect(() => {
    if (!optionsOpen) return;
    const onDown = (e: MouseEvent) => {
      if (optionsRef.current && !optionsRef.current.contains(e.target as Node)) setOptionsOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [optionsOpen]);

  // ---- panels ----

  const ops = {
    caseId,
    projectName: typeof activeCase.name === 'string' ? activeCase.name : '',
    sourceDir,
    filingDir,
    documents,
    options,
    modelReady,
    setError,
    selectDocument,
    scrollMessagesTop: () => messagesRef.current?.scrollTo?.({ top: 0, behavior: 'smooth' }),
  };
  const filing = useFilingPlan(ops, lastIncrementalResult);
  const dossier = useDossier(ops, filing.reload);
  const semantic = useSemantic(ops, filing.reload, filing.setExportResult);
  const headings = dossierHeadings(tr);

  const volumes = documents.filter((d) => (d.page_count ?? 0) >= 3).length;
  const generateDisabled = filing.exporting || filing.loading || !filing.plan || documents.length === 0;
  const folderPicker = tr('选择生成学术文献标准归档目录 (01–05) 的保存位置', 'Choose destination for academic literature folders (01–05)', '学術文献フォルダ (01–05) の出力先を選択');
  const semanticButton = () => {
    if (!semantic.open && !semantic.plan) void semantic.propose();
    else semantic.setOpen(!semantic.open);
  };

  return (
    <div ref={viewRef} className="flex h-full min-h-0" data-testid="organizer-view">
      <section className="flex min-h-0 min-w-0 flex-col border-r" style={{ width: `${split}%`, borderColor: 'var(--pm-border)' }} data-testid="organizer-left">
        <header className="space-y-1.5 border-b px-3 py-2" style={{ borderColor: 'var(--pm-border)' }}>
          <h2 className="text-sm font-semibold">{tr('文献整理与智能归档', 'Literature Organizer & Archival', '文献整理・章ツリー・自動分類')}</h2>
          <p className="text-[11px] text-slate-500" data-testid="organizer-counts">
            {tr(`${documents.length} 篇文献`, countEn(documents.length, 'source'), `${documents.length} 文献`)}
            {volumes > 0 && tr(` · ${volumes} 册多页合订文献`, ` · ${countEn(volumes, 'multi-page volume')}`, `・複数頁合本 ${volumes} 冊`)}
            {dossier.catalogs.length > 0 && tr(' · 含总目录/题录页', ' · TOC / index detected', '・目次・書誌一覧検出')}
          </p>
          {filingDir && (
            <div className="flex items-center gap-1 text-[11px]">
              <span className="min-w-0 flex-1 truncate font-mono text-slate-600" title={filingDir} data-testid="filing-dir">
                {filingDir}
              </span>
              <button type="button" className={toolBtn} onClick={() => void revealInFileManager(filingDir).catch(() => undefined)}>
                <FolderOpen className="h-3 w-3" aria-hidden />
                {tr('打开', 'Open', '開く')}
              </button>
            </div>
          )}
          <div className="flex flex-wrap items-center gap-1.5">
            {dossier.mergeMode ? (
              <>
                <button type="button" className={toolBtn} disabled={dossier.selection.length < 2 || dossier.proposing} onClick={() => void dossier.manualMerge(headings.merge)} data-testid="merge-run">
                  <Merge className="h-3.5 w-3.5" aria-hidden />
                  {tr('合并', 'Merge', '統合')} ({dossier.selection.length})
                </button>
                <button type="button" className={toolBtn} onClick={dossier.leaveMergeMode} data-testid="merge-cancel">
                  {tr('取消', 'Cancel', 'キャンセル')}
                </button>
              </>
            ) : (
              <>
                <button
                  type="button"
                  className={toolBtn}
                  disabled={dossier.proposing || dossier.applying || documents.length === 0}
                  title={tr('自动识别多篇论文合订本、专著章节与散页，结合目录页与语义边界拆分为独立文献或章节', 'Auto-detect combined paper volumes, book chapters & TOC pages to split into standalone papers or chapters', '合本PDFや書籍章・散在ページを自動判定し、目次と意味境界で個別文献・章へ分割')}
                  onClick={() => void dossier.smartSplit(null, headings)}
                  data-testid="smart-split"
                >
                  {dossier.proposing ? <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <Scissors className="h-3.5 w-3.5" aria-hidden />}
                  {dossier.proposing ? tr('拆包中…', 'Splitting…', '分割中…') : tr('智能拆包', 'Smart Split', 'スマート分割')}
                </button>
                <button
                  type="button"
                  className={toolBtn}
                  disabled={documents.length === 0 || semantic.proposing || semantic.applying}
                  title={tr('深度读懂每篇文献题录与核心内容：arXiv/乱名规范重命名、预印本/修订定稿同源识别、理论方法编组与一句话自定义归档', 'Understand paper metadata & semantics: YYYY_Author_Topic rename, preprint-vs-final pairing, thematic clustering & custom prompt archival', '文献の書誌と要旨を理解して標準リネーム、プレプリント・改訂版の同源判定、テーマ別整理と自然言語カスタム分類を実行')}
                  onClick={semanticButton}
                  data-testid="semantic-toggle"
                >
                  {semantic.proposing ? <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <Sparkles className="h-3.5 w-3.5" aria-hidden />}
                  {semantic.proposing ? tr('文献解析中…', 'Understanding…', '書誌・意味解析中…') : tr('智能书目归档', 'Smart Bib Archive', '書誌・意味整理')}
                </button>
              </>
            )}
            <button type="button" className={toolBtn} disabled={generateDisabled} onClick={() => void filing.generate(false, folderPicker)} data-testid="generate-folders">
              {filing.exporting ? <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <FolderTree className="h-3.5 w-3.5" aria-hidden />}
              {filing.exporting ? tr('生成中…', 'Generating…', '出力中…') : filingDir ? tr('同步标准夹', 'Sync Folders', '標準フォルダ同期') : tr('生成标准夹', 'Generate Folders', '標準フォルダ生成')}
            </button>
            <div className="relative" ref={optionsRef}>
              <button type="button" className={toolBtn} title={tr('归档模板、多语言、散页手动合并与目录体检', 'Filing templates, folder language, manual merge & read-only audit', '分類テンプレート・フォルダ言語・手動統合・ディレクトリ検査')} aria-label={tr('归档模板、多语言、散页手动合并与目录体检', 'Filing templates, folder language, manual merge & read-only audit', '分類テンプレート・フォルダ言語・手動統合・ディレクトリ検査')} aria-expanded={optionsOpen} onClick={() => setOptionsOpen((o) => !o)} data-testid="organizer-options">
                <Settings2 className="h-3.5 w-3.5" aria-hidden />
              </button>
              {optionsOpen && (
                <div className="absolute left-0 top-full z-30 mt-1 w-80 space-y-2 rounded-lg border bg-white p-3 text-xs shadow-lg" style={{ borderColor: 'var(--pm-border)' }} data-testid="organizer-options-popover">
                  <p className="font-semibold">{tr('整理与归档高级选项', 'Advanced Filing Options', '整理・フォルダ出力の詳細設定')}</p>
                  <label className="flex items-center gap-2">
                    <span className="w-20 shrink-0">{tr('归档模板', 'Template', 'テンプレート')}</span>
                    <select className="min-w-0 flex-1 rounded border bg-white text-slate-900 px-1 py-0.5" value={template} onChange={(e) => setTemplate(e.target.value)} data-testid="option-template">
                      {templateChoices(filing.plan, tr('学术文献标准目录 (01–05)', 'Academic Literature (01–05)', '学術文献標準構成 (01–05)')).map((c) => (
                        <option key={c.id} value={c.id}>
                          {c.name}
                        </option>
                      ))}
                    </select>
                  </label>
                  <div className="flex items-center gap-2">
                    <span className="w-20 shrink-0">{tr('目录语言', 'Folder Lang', 'フォルダ言語')}</span>
                    {(
                      [
                        ['zh', '中文'],
                        ['en', 'EN'],
                        ['ja', '日本語'],
                      ] as const
                    ).map(([id, label]) => (
                      <button type="button" key={id} className={`rounded border px-2 py-0.5 ${kept.folderLang === id ? 'border-indigo-500 bg-indigo-600 text-white' : ''}`} aria-pressed={kept.folderLang === id} onClick={() => setKept.folderLang(id)} data-testid={`option-lang-${id}`}>
                        {label}
                      </button>
                    ))}
                  </div>
                  <label className="flex items-center gap-2">
                    <span className="w-20 shrink-0">{tr('建档方式', 'Output Mode', '出力方式')}</span>
                    <select className="min-w-0 flex-1 rounded border bg-white text-slate-900 px-1 py-0.5" value={kept.outputMode} onChange={(e) => setKept.outputMode(e.target.value === 'in_place' ? 'in_place' : 'subdir')} data-testid="option-output">
                      <option value="subdir">{tr('新建标准子目录（推荐）', 'Create Subfolder (Recommended)', '標準サブフォルダを作成（推奨）')}</option>
                      <option value="in_place">{tr('直接在所选目录内建档', 'In-Place Inside Selected Folder', '選択フォルダ直下に作成')}</option>
                    </select>
                  </label>
                  <label className="flex items-center gap-2">
                    <input type="checkbox" checked={kept.includeOriginals} onChange={(e) => setKept.includeOriginals(e.target.checked)} />
                    {tr('同步导出原件及拆分后的子 PDF', 'Include original & split sub-PDFs', '原本および分割後のサブPDFを同梱出力')}
                  </label>
                  <label className="flex items-center gap-2">
                    <input type="checkbox" checked={kept.minimal} onChange={(e) => setKept.minimal(e.target.checked)} data-testid="option-minimal" />
                    {tr('精简模式（仅生成核心专题目录）', 'Minimal mode (core folders only)', 'スリムモード（主要フォルダのみ生成）')}
                  </label>
                  <button
                    type="button"
                    className="block w-full rounded px-1 py-1 text-left hover:bg-slate-100"
                    onClick={() => {
                      setOptionsOpen(false);
                      dossier.setMergeMode(true);
                    }}
                    data-testid="option-manual-merge"
                  >
                    {tr('手动勾选多份散页合并…', 'Select scattered sources to merge…', '散在ページを手動選択して統合…')}
                  </button>
                  {filingDir && (
                    <button
                      type="button"
                      className="block w-full rounded px-1 py-1 text-left hover:bg-slate-100"
                      onClick={() => {
                        setOptionsOpen(false);
                        void filing.generate(true, folderPicker);
                      }}
                      data-testid="option-elsewhere"
                    >
                      {tr('另选其他位置生成标准文件夹…', 'Export folders to another location…', '別の保存先に標準フォルダを生成…')}
                    </button>
                  )}
                </div>
              )}
            </div>
          </div>
        </header>
        <div ref={messagesRef} className="min-h-0 flex-1 space-y-2 overflow-auto p-3">
          {error && (
            <div role="alert" className="flex items-start gap-2 rounded-lg border border-rose-300 bg-rose-50 px-3 py-2 text-xs text-rose-800" data-testid="organizer-error">
              <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{error}</span>
              <button type="button" onClick={() => setError(null)} aria-label={tr('关闭提示', 'Dismiss', '閉じる')} className="rounded p-0.5 hover:bg-rose-100">
                <X className="h-3.5 w-3.5" aria-hidden />
              </button>
            </div>
          )}
          <DossierResult dossier={dossier} />
          <SemanticResult semantic={semantic} />
          <SemanticPanel semantic={semantic} hasDocuments={documents.length > 0} selectedDocId={docId} onSelect={selectDocument} />
          <ExportBanners result={filing.exportResult} onDismiss={() => filing.setExportResult(null)} />
          <DossierPanel dossier={dossier} preview={{ docId, page: page?.seq_page_num ?? pageNo }} onSelect={selectDocument} />
          <FilingList filing={filing} dossier={dossier} documents={documents} selectedDocId={docId} onSelect={selectDocument} onError={setError} />
        </div>
      </section>
      <div
        role="separator"
        aria-orientation="vertical"
        className="w-1.5 shrink-0 cursor-col-resize bg-transparent hover:bg-indigo-300/60"
        title={tr('左右拖拽调整整理列表与原件宽度（双击恢复 50% : 50%）', 'Drag to resize organizer & original scan panes (double-click for 50/50)', '左右ドラッグで整理リストと原本の幅を調整（ダブルクリックで50:50）')}
        onMouseDown={startDrag}
        onDoubleClick={() => setSplit(50)}
        data-testid="organizer-divider"
      />
      <section ref={rightRef} className="flex min-h-0 min-w-0 flex-1 flex-col" data-testid="organizer-preview">
        <header className="flex items-center gap-1.5 border-b px-3 py-2 text-xs" style={{ borderColor: 'var(--pm-border)' }}>
          <span className="min-w-0 flex-1 truncate font-semibold" data-testid="preview-title">
            {page ? page.doc_title : documents.length > 0 ? tr('选择左侧文献预览原件', 'Select a paper on the left', '左欄から文献を選択') : tr('暂无原件', 'No documents', '原本なし')}
          </span>
          {page && (
            <>
              <span className="rounded bg-slate-100 px-1.5 font-mono" data-testid="preview-chip">
                P{page.seq_page_num}
              </span>
              <button type="button" className={iconBtn} disabled={prevPage === null} onClick={() => prevPage !== null && setPageNo(prevPage)} title={tr('上一页 (←)', 'Previous Page (←)', '前の頁 (←)')} aria-label={tr('上一页 (←)', 'Previous Page (←)', '前の頁 (←)')} data-testid="preview-prev">
                <ChevronLeft className="h-3.5 w-3.5" aria-hidden />
              </button>
              <span className="font-mono" data-testid="preview-indicator">
                {Math.max(1, position + 1)} / {Math.max(1, numbers.length)}
              </span>
              <button type="button" className={iconBtn} disabled={nextPage === null} onClick={() => nextPage !== null && setPageNo(nextPage)} title={tr('下一页 (→)', 'Next Page (→)', '次の頁 (→)')} aria-label={tr('下一页 (→)', 'Next Page (→)', '次の頁 (→)')} data-testid="preview-next">
                <ChevronRight className="h-3.5 w-3.5" aria-hidden />
              </button>
              {!native && (
                <>
                  <button type="button" className={iconBtn} onClick={() => setZoom((z) => stepZoom(z, -0.25))} title={tr('缩小', 'Zoom out', '縮小')} aria-label={tr('缩小', 'Zoom out', '縮小')}>
                    <ZoomOut className="h-3.5 w-3.5" aria-hidden />
                  </button>
                  <button type="button" className="rounded px-1 font-mono hover:bg-slate-100" onClick={() => setZoom(1)} title={tr('重置为 100%', 'Reset to 100%', '100%に戻す')} data-testid="preview-zoom">
                    {Math.round(zoom * 100)}%
                  </button>
                  <button type="button" className={iconBtn} onClick={() => setZoom((z) => stepZoom(z, 0.25))} title={tr('放大', 'Zoom in', '拡大')} aria-label={tr('放大', 'Zoom in', '拡大')}>
                    <ZoomIn className="h-3.5 w-3.5" aria-hidden />
                  </button>
                  <button type="button" className={iconBtn} onClick={() => setRotation((r) => (r + 90) % 360)} title={tr('顺时针旋转 90°', 'Rotate 90°', '90°回転')} aria-label={tr('顺时针旋转 90°', 'Rotate 90°', '90°回転')}>
                    <RotateCw className="h-3.5 w-3.5" aria-hidden />
                  </button>
                </>
              )}
            </>
          )}
          <button
            type="button"
            className={toolBtn}
            disabled={!page}
            title={tr('在独立浮动窗中打开原件', 'Open in floating window', 'フローティングウィンドウで開く')}
            onClick={() => page && emit(EVENT_PREVIEW_EVIDENCE, { caseId, refs: [{ doc_id: page.doc_id, doc_title: page.doc_title, page_no: page.seq_page_num, quote: '' }], initialIndex: 0 })}
            data-testid="preview-popout"
          >
            <ExternalLink className="h-3 w-3" aria-hidden />
            {tr('浮动窗', 'Pop-out', '別窓')}
          </button>
        </header>
        <div className="min-h-0 flex-1">
          {pageLoading || (imageLoading && !native) ? (
            <p className="flex h-full items-center justify-center gap-2 text-xs text-slate-600" data-testid="preview-loading">
              <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
              {tr('正在加载原件…', 'Loading original scan…', '原本を読み込み中…')}
            </p>
          ) : page && image && !native ? (
            <ScanPane
              page={page}
              image={image}
              imageLoading={false}
              zoom={zoom}
              rotation={rotation}
              vertical={false}
              focusBbox={null}
              prevPage={prevPage}
              nextPage={nextPage}
              leftTarget={prevPage}
              rightTarget={nextPage}
              leftTitle={tr('上一页 (←)', 'Previous Page (←)', '前の頁 (←)')}
              rightTitle={tr('下一页 (→)', 'Next Page (→)', '次の頁 (→)')}
              flipEnabled={!native && !pageLoading && !imageLoading}
              flipKey={`${caseId}:${docId}:${page.seq_page_num}`}
              cropMode={false}
              selection={null}
              onScroller={setScroller}
              onGoToPage={selectPage}
              onToggleZoom={(x, y) => applyZoomAt(zoom < 1.8 ? 2 : 1, x, y)}
              onSelection={() => undefined}
              onSelectionEnd={() => undefined}
            />
          ) : page ? (
            <div className="pm-scan-viewer h-full overflow-auto p-4">
              <div className="pm-scan-sheet pm-prose mx-auto max-w-3xl space-y-3 rounded-lg bg-white p-6 text-slate-900 shadow-sm" data-testid="preview-text">
                {(page.blocks.some((b) => b.section_key === 'verbatim_text' || b.section_key === 'table') ? page.blocks.filter((b) => b.section_key === 'verbatim_text' || b.section_key === 'table') : page.blocks).map((b) => (
                  <Markdown key={b.block_id} text={b.content_markdown || b.content_text} />
                ))}
              </div>
            </div>
          ) : (
            <p className="flex h-full items-center justify-center p-6 text-center text-xs text-slate-500">{tr('点击左侧列表中的任意文献，即可在此处查看对应原页', 'Click any paper on the left to preview its original page here', '左のリストから文献をクリックすると、ここに原頁が表示されます')}</p>
          )}
        </div>
      </section>
    </div>
  );
}
