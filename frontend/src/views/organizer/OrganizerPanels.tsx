// The organizer's left-pane panels: the filing list with its version groups and export banners,
// the dossier proposals and the semantic plan.
import { ArrowUpToLine, ChevronDown, ChevronRight, FolderOpen, LoaderCircle, Pencil, RefreshCw, Scissors, Sparkles, X } from 'lucide-react';
import { useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { DOC_TYPE_LABELS_ZH, LITERATURE_TYPES } from '../../core/literature';
import { revealInFileManager, updateDocument, errorString } from '../../core/readerCommands';
import { docTypeLabel } from '../../core/vocab';
import { useLang } from '../../hooks/useLang';
import type { DocumentItem } from '../../core/generated/types';
import { bibChip, folderGroups, notFiledText, uncertaintyNote } from './organizerRules';
import type { FolderExport } from '../../core/generated/types';
import type { useDossier, useFilingPlan, useSemantic } from './useOrganizerPanels';
import { countEn } from '../../core/lang';

type Filing = ReturnType<typeof useFilingPlan>;
type Dossier = ReturnType<typeof useDossier>;
type Semantic = ReturnType<typeof useSemantic>;

const chip = 'rounded bg-slate-100 px-1.5 py-0.5 text-[10.5px] text-slate-700';
const smallBtn = 'rounded border px-2 py-0.5 text-[11px] hover:bg-slate-100 disabled:opacity-50';

function isWindows(): boolean {
  const nav = navigator as Navigator & { platform?: string };
  const text = nav.platform || nav.userAgent || '';
  return /win/i.test(text);
}

// ---- export banners ----

export function ExportBanners({ result, onDismiss }: { result: FolderExport | null; onDismiss: () => void }) {
  const { tr } = useLang();
  if (!result) return null;
  if (result.status === 'conflicts') {
    return (
      <div className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-xs text-amber-900" data-testid="export-conflicts">
        {tr('目标目录已有不同命名规则的编号文件夹，为保护原文件未覆盖。', 'Target directory already has numbered folders with a different naming scheme; untouched to protect existing files.', '出力先に異なる命名規則の番号付きフォルダが存在するため、上書きを中止しました。')}
      </div>
    );
  }
  if (result.status !== 'ok') return null;
  const n = result.created_dirs;
  const m = result.exported_docs;
  return (
    <div className="flex items-start gap-2 rounded-lg border border-emerald-300 bg-emerald-50 px-3 py-2 text-xs text-emerald-900" data-testid="export-success">
      <div className="min-w-0 flex-1 space-y-1">
        <p className="font-semibold">{tr(`学术归档目录创建成功（共 ${n} 个目录，已归入 ${m} 篇文献）`, `Academic folders created (${countEn(n, 'folder')}, ${countEn(m, 'source')} filed)`, `学術分類フォルダを作成しました（${n} フォルダ・${m} 文献格納）`)}</p>
        <p className="truncate font-mono text-[10.5px]" title={result.target_dir} data-testid="export-target">
          {result.target_dir}
        </p>
        <button type="button" className={smallBtn} onClick={() => void revealInFileManager(result.target_dir).catch(() => undefined)} data-testid="export-reveal">
          {isWindows() ? tr('在资源管理器中打开', 'Show in Explorer', 'エクスプローラーで開く') : tr('在文件管理器中显示', 'Show in File Manager', 'ファイルマネージャーで表示')}
        </button>
      </div>
      <button type="button" onClick={onDismiss} title={tr('关闭提示', 'Dismiss', '閉じる')} aria-label={tr('关闭提示', 'Dismiss', '閉じる')} className="rounded p-0.5 hover:bg-emerald-100">
        <X className="h-3.5 w-3.5" aria-hidden />
      </button>
    </div>
  );
}

// ---- filing list ----

interface FilingListProps {
  filing: Filing;
  dossier: Dossier;
  documents: DocumentItem[];
  selectedDocId: string | null;
  onSelect: (docId: string, page?: number | null) => void;
  onError: (text: string | null) => void;
}

export function FilingList({ filing, dossier, documents, selectedDocId, onSelect, onError }: FilingListProps) {
  const { tr } = useLang();
  const [editor, setEditor] = useState<{ docId: string; text: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const { plan } = filing;

  const saveTitle = async (docType: string | null | undefined) => {
    if (!editor) return;
    const text = editor.text.trim();
    if (text === '') {
      setEditor(null);
      return;
    }
    setSaving(true);
    try {
      await updateDocument(editor.docId, text, docType || 'article');
      filing.renameInPlan(editor.docId, text);
      setEditor(null);
    } catch (reason) {
      onError(errorString(reason));
    } finally {
      setSaving(false);
    }
  };

  if (filing.loading && !plan) {
    return (
      <p className="flex items-center gap-2 p-3 text-xs text-slate-600" data-testid="filing-classifying">
        <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
        {tr('正在自动归类本课题文献…', 'Classifying project literature…', '課題文献を自動分類中…')}
      </p>
    );
  }
  if (documents.length === 0) {
    return (
      <p className="p-3 text-xs text-slate-600" data-testid="filing-empty">
        {tr(
          '本课题暂无文献，请先通过右上角「增量扫描」或「拖入文献」添加论文、专著或讲义。',
          'No papers yet. Use "Scan Folder" or "Drop Papers" in the top bar to add literature.',
          '文献がありません。右上の「増分スキャン」または「文献追加」から論文や専門書を取り込んでください。',
        )}
      </p>
    );
  }
  if (!plan) {
    return (
      <button type="button" className={`${smallBtn} m-3 inline-flex items-center gap-1`} onClick={() => void filing.reload()} data-testid="filing-reload">
        <RefreshCw className="h-3.5 w-3.5" aria-hidden />
        {tr('重新加载归档目录', 'Reload Filing Folders', '分類リストを再読込')}
      </button>
    );
  }

  const groups = folderGroups(plan, filing.overrides, filing.choices);
  const versions = plan.version_groups ?? [];
  return (
    <div className="space-y-3" data-testid="filing-list">
      {versions.length > 0 && (
        <div className="rounded-lg border border-indigo-200 bg-indigo-50/60 px-3 py-2 text-xs" data-testid="version-groups">
          <p className="mb-1 font-semibold">{tr('检测到同源文献多版本（点击指定最新定稿）：', 'Multiple paper versions detected (click to mark latest revision):', '同一文献の複数版を検出（クリックで最新版を指定）：')}</p>
          {versions.map((group) => {
            const latest = filing.choices[group.group_id]?.latest_doc_id ?? group.latest_doc_id;
            return (
              <div key={group.group_id} className="flex flex-wrap items-center gap-1 py-0.5" data-testid="version-group">
                <span className="text-slate-600">{group.label}</span>
                {group.docs.map((doc) => (
                  <button
                    type="button"
                    key={doc.doc_id}
                    className={`${smallBtn} ${doc.doc_id === latest ? 'border-indigo-500 bg-indigo-600 text-white hover:bg-indigo-700' : ''}`}
                    onClick={() => {
                      onSelect(doc.doc_id);
                      filing.setChoices((prev) => ({ ...prev, [group.group_id]: { choice: 'latest', latest_doc_id: doc.doc_id } }));
                    }}
                    data-testid="version-doc"
                    aria-pressed={doc.doc_id === latest}
                  >
                    {doc.doc_title}
                    {doc.doc_id === latest ? tr('（最新）', ' (Latest)', '（最新）') : ''}
                  </button>
                ))}
              </div>
            );
          })}
        </div>
      )}
      <p className="text-[11px] leading-relaxed text-slate-600">
        {tr(
          '原目录原始文件名 100% 保持不动（保护文献原始留痕、杜绝文件占用冲突）；生成标准学术归档夹时，导出的分类副本会自动按下方规范文献标题重命名，点击文献右侧铅笔图标可微调导出名称。',
          'Raw source filenames remain 100% untouched; exported copies in thematic academic folders are automatically renamed to the standardized titles below. Click the pencil icon to fine-tune any title.',
          '元フォルダのファイル名は100%そのまま保持されます。学術フォルダ出力時、分類コピーは下記の正規文献タイトルで自動リネームされ、鉛筆アイコンから出力名を微調整できます。',
        )}
      </p>
      {groups.map(({ folder, items }) => (
        <section key={folder.key} data-testid="filing-folder" data-key={folder.key}>
          <h3 className="mb-1 flex items-center gap-2 text-xs font-semibold">
            <FolderOpen className="h-3.5 w-3.5 text-amber-600" aria-hidden />
            <span>{folder.display}</span>
            <span className="font-normal text-slate-500">{tr(`${items.length} 篇`, `${items.length}`, `${items.length} 件`)}</span>
          </h3>
          <ul className="space-y-1">
            {items.map((item) => {
              const editing = editor?.docId === item.doc_id;
              const overridden = filing.overrides[item.doc_id] !== undefined;
              const current = filing.overrides[item.doc_id] ?? groups.find((g) => g.items.includes(item))?.folder.key ?? item.target_key;
              const pages = item.page_count ?? 0;
              return (
                <li
                  key={item.doc_id}
                  className={`rounded-md border px-2 py-1.5 text-xs ${selectedDocId === item.doc_id ? 'border-indigo-400 bg-indigo-50/70' : 'border-slate-200'}`}
                  onClick={() => onSelect(item.doc_id, null)}
                  data-testid="filing-row"
                  data-doc-id={item.doc_id}
                >
                  <div className="flex items-center gap-2">
                    {dossier.mergeMode && (
                      <input
                        type="checkbox"
                        checked={dossier.selection.includes(item.doc_id)}
                        onChange={() => dossier.toggleTick(item.doc_id)}
                        onClick={(e) => e.stopPropagation()}
                        aria-label={item.doc_title}
                        data-testid="merge-tick"
                      />
                    )}
                    {editing ? (
                      <form
                        className="flex min-w-0 flex-1 items-center gap-1"
                        onClick={(e) => e.stopPropagation()}
                        onSubmit={(e) => {
                          e.preventDefault();
                          void saveTitle(item.doc_type);
                        }}
                      >
                        <input
                          autoFocus
                          className="min-w-0 flex-1 rounded border bg-white text-slate-900 px-1.5 py-0.5 text-xs"
                          value={editor.text}
                          onChange={(e) => setEditor({ docId: item.doc_id, text: e.target.value })}
                          onKeyDown={(e: ReactKeyboardEvent) => {
                            if (e.key === 'Escape') {
                              e.preventDefault();
                              e.stopPropagation();
                              e.nativeEvent.stopImmediatePropagation();
                              setEditor(null);
                            }
                          }}
                          data-testid="title-input"
                        />
                        <button type="submit" className={smallBtn} disabled={saving} data-testid="title-save">
                          {tr('保存名称', 'Save title', '保存')}
                        </button>
                        <button type="button" className={smallBtn} onClick={() => setEditor(null)}>
                          {tr('取消', 'Cancel', 'キャンセル')}
                        </button>
                      </form>
                    ) : (
                      <span className={`min-w-0 flex-1 truncate ${selectedDocId === item.doc_id ? 'font-semibold' : ''}`} data-testid="filing-title">
                        {item.doc_title}
                      </span>
                    )}
                    <span className="shrink-0 text-slate-500">{pages}p</span>
                    {item.semantic_group && <span className={`${chip} hidden max-w-[8rem] truncate xl:inline`}>{item.semantic_group}</span>}
                    {!dossier.mergeMode && !editing && (
                      <button
                        type="button"
                        className="rounded p-0.5 hover:bg-slate-100"
                        title={tr('微调文献标题与导出副本文件名（不改动原目录原文件名）', 'Edit literature title & exported copy filename (leaves raw file untouched)', '文献タイトルと出力コピー名を微調整（元ファイル名は変更しません）')}
                        aria-label={tr('微调文献标题与导出副本文件名（不改动原目录原文件名）', 'Edit literature title & exported copy filename (leaves raw file untouched)', '文献タイトルと出力コピー名を微調整（元ファイル名は変更しません）')}
                        onClick={(e) => {
                          e.stopPropagation();
                          setEditor({ docId: item.doc_id, text: item.doc_title });
                        }}
                        data-testid="title-edit"
                      >
                        <Pencil className="h-3.5 w-3.5" aria-hidden />
                      </button>
                    )}
                    {!dossier.mergeMode && pages >= 4 && !item.is_split_subset && (
                      <button
                        type="button"
                        className={`${smallBtn} inline-flex items-center gap-0.5`}
                        disabled={dossier.proposing}
                        title={tr('单独将此多页合订文献按章节或篇目拆分为多篇独立文献', 'Split this multi-page volume into standalone chapters or papers', 'この複数頁合本を個別の章・文献へ分割')}
                        onClick={(e) => {
                          e.stopPropagation();
                          void dossier.smartSplit(item.doc_id, dossierHeadings(tr));
                        }}
                        data-testid="row-split"
                      >
                        <Scissors className="h-3 w-3" aria-hidden />
                        {tr('拆分', 'Split', '分割')}
                      </button>
                    )}
                    <select
                      className={`max-w-[9rem] rounded border px-1 py-0.5 text-[11px] text-slate-900 ${overridden ? 'border-amber-500 bg-amber-50' : 'bg-white'}`}
                      value={current}
                      onClick={(e) => e.stopPropagation()}
                      onChange={(e) => {
                        const key = e.target.value;
                        filing.setOverrides((prev) => ({ ...prev, [item.doc_id]: key }));
                        e.target.blur();
                      }}
                      aria-label={item.doc_title}
                      data-testid="folder-select"
                    >
                      {plan.folders.map((f) => (
                        <option key={f.key} value={f.key}>
                          {f.display}
                        </option>
                      ))}
                    </select>
                  </div>
                  {(item.semantic_summary || item.semantic_diff_note) && (
                    <p className="mt-0.5 truncate text-[11px] text-slate-500" title={item.semantic_summary ?? undefined}>
                      {item.semantic_diff_note && <span className="text-rose-600">⚠ {item.semantic_diff_note} </span>}
                      {item.semantic_summary}
                    </p>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}

// ---- dossier proposals ----

type Tr = (zh: string, en: string, ja: string) => string;

export function dossierHeadings(tr: Tr) {
  return {
    one: (n: number) => tr(`单册合订文献章节拆分预览（共拆为 ${n} 篇文献/章节）`, `Single-volume chapter split preview (${countEn(n, 'item')})`, `合本文献の章分割プレビュー（${n} 件）`),
    all: (n: number) => tr(`全课题智能章节拆包与合并预览（共整理为 ${n} 篇文献）`, `Smart Chapter Split & Merge Preview (${countEn(n, 'source')})`, `全課題スマート章分割・統合プレビュー（${n} 文献）`),
    merge: (n: number) => tr(`散页合并预览（${n} 合 1）`, `Merge Preview (${n} → 1)`, `散在ページ統合プレビュー（${n} 件 → 1 件）`),
  };
}

interface DossierPanelProps {
  dossier: Dossier;
  preview: { docId: string | null; page: number };
  onSelect: (docId: string, page?: number | null) => void;
}

export function DossierPanel({ dossier, preview, onSelect }: DossierPanelProps) {
  const { tr } = useLang();
  if (dossier.proposals.length === 0) return null;
  const doubtful = dossier.proposals.filter((p) => p.uncertain === true).length;
  return (
    <div className="rounded-lg border border-violet-200 bg-violet-50/50 p-2 text-xs" data-testid="dossier-panel">
      <div className="mb-1 flex items-start gap-2">
        <Scissors className="mt-0.5 h-3.5 w-3.5 text-violet-600" aria-hidden />
        <div className="min-w-0 flex-1">
          <p className="font-semibold" data-testid="dossier-heading">
            {dossier.heading}
          </p>
          <p className="text-[11px] text-slate-600">{tr('点击任意行可在右侧对照查看原件扫描页，确认后点击「确认应用」。', 'Click any row to inspect its original scan on the right, then click Apply.', '行をクリックすると右欄で原本ページを確認できます。確認後「適用」を押してください。')}</p>
          {doubtful > 0 && (
            <p className="mt-0.5 text-[11px] font-medium text-amber-800" data-testid="dossier-uncertain-count">
              {tr(`其中 ${doubtful} 项的拆分或合并依据不足，已标为「待核对」。`, `${countEn(doubtful, 'proposal')} rest on weak evidence and are marked “Check first”.`, `うち ${doubtful} 件は分割・統合の根拠が弱いため「要確認」としています。`)}
            </p>
          )}
        </div>
        <button type="button" className={smallBtn} disabled={dossier.applying} onClick={() => dossier.setProposals([])} data-testid="dossier-discard">
          {tr('放弃', 'Discard', '破棄')}
        </button>
        <button type="button" className={`${smallBtn} inline-flex items-center gap-1 border-violet-500 bg-violet-600 text-white hover:bg-violet-700`} onClick={() => void dossier.apply()} disabled={dossier.applying} data-testid="dossier-apply">
          {dossier.applying && <LoaderCircle className="h-3 w-3 animate-spin" aria-hidden />}
          {dossier.applying ? tr('应用中…', 'Applying…', '適用中…') : tr('确认应用', 'Apply', '適用する')}
        </button>
      </div>
      <ol className="max-h-[360px] space-y-1 overflow-auto">
        {dossier.proposals.map((p, index) => {
          const open = dossier.expanded[p.group_id] === true;
          const types: string[] = [...LITERATURE_TYPES];
          const current = p.suggested_doc_type ?? '';
          if (current && !types.includes(current) && DOC_TYPE_LABELS_ZH[current]) types.unshift(current);
          const doubt = uncertaintyNote(p, tr);
          return (
            <li key={p.group_id} className={`rounded border bg-white ${doubt ? 'border-amber-300' : 'border-slate-200'}`} data-testid="proposal">
              <div className="flex items-center gap-1.5 px-1.5 py-1" onClick={() => p.pages[0]?.source_doc_id && onSelect(p.pages[0].source_doc_id, p.pages[0].seq_page_num)}>
                <button
                  type="button"
                  className="rounded p-0.5 hover:bg-slate-100"
                  onClick={(e) => {
                    e.stopPropagation();
                    dossier.setExpanded((prev) => ({ ...prev, [p.group_id]: !open }));
                  }}
                  aria-expanded={open}
                  aria-label={`#${index + 1}`}
                  data-testid="proposal-toggle"
                >
                  {open ? <ChevronDown className="h-3.5 w-3.5" aria-hidden /> : <ChevronRight className="h-3.5 w-3.5" aria-hidden />}
                </button>
                <span className="text-slate-500">#{index + 1}</span>
                <input
                  className="min-w-0 flex-1 rounded border bg-white text-slate-900 px-1.5 py-0.5"
                  value={p.suggested_title}
                  onClick={(e) => e.stopPropagation()}
                  onChange={(e) => dossier.edit(index, { suggested_title: e.target.value })}
                  data-testid="proposal-title"
                />
                <select className="rounded border bg-white text-slate-900 px-1 py-0.5 text-[11px]" value={current} onClick={(e) => e.stopPropagation()} onChange={(e) => dossier.edit(index, { suggested_doc_type: e.target.value })} data-testid="proposal-type">
                  {types.map((t) => (
                    <option key={t} value={t}>
                      {docTypeLabel(t)}
                    </option>
                  ))}
                </select>
                <span className="shrink-0 text-slate-500" data-testid="proposal-pages">
                  {p.pages.length}p
                </span>
                {doubt && (
                  <span className="shrink-0 rounded-full border border-amber-300 bg-amber-50 px-1.5 text-[10.5px] font-medium text-amber-800" title={doubt} data-testid="proposal-uncertain">
                    {tr('待核对', 'Check first', '要確認')}
                  </span>
                )}
                {index > 0 && (
                  <button
                    type="button"
                    className="inline-flex shrink-0 items-center gap-0.5 text-[11px] text-violet-700 hover:underline"
                    onClick={(e) => {
                      e.stopPropagation();
                      dossier.joinUp(index);
                    }}
                    data-testid="proposal-merge-up"
                  >
                    <ArrowUpToLine className="h-3 w-3" aria-hidden />
                    {tr('并入上篇', 'Merge Up', '上と結合')}
                  </button>
                )}
              </div>
              {doubt && (
                <p className="px-2 pb-1 text-[11px] text-amber-800" data-testid="proposal-uncertain-note">
                  {`⚠ ${doubt}`}
                </p>
              )}
              {open && (
                <div className="space-y-0.5 border-t border-slate-100 px-2 py-1">
                  {p.pages.map((page, k) => {
                    const shown = preview.docId === page.source_doc_id && preview.page === page.seq_page_num;
                    return (
                      <div key={page.page_id}>
                        {k > 0 && (
                          <button type="button" className="my-0.5 w-full border-t border-dashed border-violet-300 text-center text-[10.5px] text-violet-700 hover:bg-violet-50" onClick={() => dossier.cut(index, k)} data-testid="proposal-cut">
                            ✂ {tr('在此页前切开', 'Split before this page', 'この頁の前で分割')}
                          </button>
                        )}
                        <button
                          type="button"
                          className={`flex w-full items-center gap-2 rounded px-1.5 py-0.5 text-left ${shown ? 'bg-indigo-100' : 'hover:bg-slate-50'}`}
                          onClick={() => page.source_doc_id && onSelect(page.source_doc_id, page.seq_page_num)}
                          data-testid="proposal-page"
                        >
                          <span className="font-mono text-slate-500">P{page.seq_page_num}</span>
                          <span className="min-w-0 flex-1 truncate">{page.excerpt || page.source_doc_title}</span>
                          <span className="shrink-0 text-[10.5px] text-slate-400">{tr('右栏查看 →', 'Preview →', '右欄表示 →')}</span>
                        </button>
                      </div>
                    );
                  })}
                </div>
              )}
            </li>
          );
        })}
      </ol>
    </div>
  );
}

export function DossierResult({ dossier }: { dossier: Dossier }) {
  const { tr } = useLang();
  if (!dossier.applyResult) return null;
  const n = dossier.applyResult.docs_after ?? 0;
  return (
    <div className="flex items-center gap-2 rounded-lg border border-emerald-300 bg-emerald-50 px-3 py-2 text-xs text-emerald-900" data-testid="dossier-result">
      <span className="flex-1">{tr(`已整理为 ${n} 篇独立文献/章节，归档列表已自动刷新。`, `Organized into ${countEn(n, 'standalone source')}/chapters.`, `${n} 件の独立文献・章に整理し、分類リストを更新しました。`)}</span>
      <button type="button" className={smallBtn} onClick={() => dossier.setApplyResult(null)}>
        {tr('收起', 'Dismiss', '閉じる')}
      </button>
    </div>
  );
}

// ---- semantic plan ----

export function semanticPresets(tr: Tr) {
  return [
    {
      label: tr('arXiv / 乱名文献重命名（YYYY_第一作者_主题）', 'Standardize as YYYY_FirstAuthor_Topic', '乱名PDFを「年_第一著者_主題」に統一'),
      prompt: tr(
        '提取每篇文献的真实题名、第一作者与发表年份，统一规范重命名为「YYYY_第一作者_核心研究主题」，并归入核心必读/理论基础/方法实验/反方商榷/教材讲义',
        'Extract real title, first author, and year; standardize filenames as YYYY_FirstAuthor_CoreTopic across the 5 academic directories',
        '各文献の題名・第一著者・発行年を抽出し、「YYYY_第一著者_核心主題」に統一して5つの学術ディレクトリへ分類',
      ),
    },
    {
      label: tr('按研究流派与方法论新建专题目录', 'Custom Folders by Methodology / School', '研究手法・学派別の専用フォルダ作成'),
      prompt: tr(
        '根据课题内各篇文献的理论流派与研究方法（如理论建模、算法架构、实证回归、批判商榷），新建自定义专题文件夹进行归档',
        'Create custom thematic folders by theoretical school and methodology (e.g. Theory, Architecture, Empirical, Critiques)',
        '研究手法・学派ごとにカスタムフォルダを新規作成して全文献を体系的に整理',
      ),
    },
    {
      label: tr('教材讲义按章节模块整理（ChXX_章节主题）', 'Coursework by Chapter (ChXX_Topic)', '教材・講義資料を章別に整理 (ChXX)'),
      prompt: tr(
        '按课程章节与知识先修顺序建立目录，将讲义与教材章节规范重命名为「ChXX_章节主题」并提炼每章核心定理与考点',
        'Organize textbooks and lecture handouts by chapter sequence as ChXX_Topic and summarize key theorems',
        '講義の章順・前提知識順にフォルダを構成し、「ChXX_章テーマ」形式でリネームして要点を整理',
      ),
    },
  ];
}

interface SemanticPanelProps {
  semantic: Semantic;
  hasDocuments: boolean;
  selectedDocId: string | null;
  onSelect: (docId: string, page?: number | null) => void;
}

export function SemanticPanel({ semantic, hasDocuments, selectedDocId, onSelect }: SemanticPanelProps) {
  const { tr } = useLang();
  const { plan, items } = semantic;
  if (!semantic.open && !plan) return null;
  const pairs = plan?.cross_format_pairs ?? [];
  const planFolders = plan?.folders ?? [];
  return (
    <div className="space-y-2 rounded-lg border border-sky-200 bg-sky-50/50 p-2 text-xs" data-testid="semantic-panel">
      <div className="flex items-start gap-2">
        <Sparkles className="mt-0.5 h-3.5 w-3.5 text-sky-600" aria-hidden />
        <p className="min-w-0 flex-1 font-semibold">{tr('学术书目提取与智能归档（年份_第一作者_核心主题 · 章节目录树 · 初稿/修订稿比对 · 一句话定制）', 'Academic Bibliographic Extraction, Chapter Trees & Custom Prompt Archival', '学術書誌抽出・章目次ツリー・標準リネーム（年_第一著者_主題）・自然言語カスタム分類')}</p>
        <button type="button" className="rounded p-0.5 hover:bg-sky-100" onClick={semantic.close} title={tr('收起面板', 'Close panel', 'パネルを閉じる')} aria-label={tr('收起面板', 'Close panel', 'パネルを閉じる')} data-testid="semantic-close">
          <X className="h-3.5 w-3.5" aria-hidden />
        </button>
      </div>
      <div className="flex gap-1">
        <input
          className="min-w-0 flex-1 rounded border bg-white text-slate-900 px-2 py-1"
          value={semantic.instruction}
          placeholder={tr('可选输入一句话归档要求（如：按研究方法分为理论推导/实证回归/综述 / 按教材章节与习题分组）…', 'Optional prompt (e.g., Group into Theory / Empirical / Survey folders, or by textbook chapters)…', '任意の整理指示（例：理論・実証実験・サーベイ別にフォルダ作成／教科書の章ごとに分類）…')}
          onChange={(e) => semantic.setInstruction(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void semantic.propose();
            }
          }}
          data-testid="semantic-instruction"
        />
        <button type="button" className={`${smallBtn} inline-flex items-center gap-1 border-sky-500 bg-sky-600 text-white hover:bg-sky-700`} disabled={semantic.proposing || !hasDocuments} onClick={() => void semantic.propose()} data-testid="semantic-run">
          {semantic.proposing && <LoaderCircle className="h-3 w-3 animate-spin" aria-hidden />}
          {semantic.proposing ? tr('理解中…', 'Analyzing…', '解析中…') : tr('开始理解整理', 'Analyze & Propose', '意味解析を実行')}
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-1">
        <span className="text-slate-600">{tr('快捷指令：', 'Presets:', 'プリセット：')}</span>
        {semanticPresets(tr).map((preset) => (
          <button type="button" key={preset.label} className={`${smallBtn} rounded-full`} disabled={semantic.proposing} onClick={() => void semantic.propose(preset.prompt)} data-testid="semantic-preset">
            {preset.label}
          </button>
        ))}
      </div>
      {semantic.proposing && !plan && (
        <p className="flex items-center gap-2 text-slate-600">
          <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />
          {tr('正在逐篇提取文献题名、作者年份、章节结构与同源版本关系…', 'Extracting paper titles, authors, years, chapter trees & preprint/revision pairs…', '各文献の題名・著者・発行年・章構成およびバージョン関係を解析中…')}
        </p>
      )}
      {plan && items.length > 0 && (
        <>
          <div className="flex flex-wrap items-center gap-1.5">
            <span className={`${chip} font-semibold`} data-testid="semantic-engine">
              {plan.mode_used === 'llm' ? tr('AI 深度语义理解', 'LLM Deep Semantics', 'AI深層意味理解') : tr('本地零Token语义引擎', 'Local 0-Token Semantics', 'ローカル0-Token意味解析')}
            </span>
            {plan.use_custom_folders && (
              <span className={chip} data-testid="semantic-custom">
                {tr(`自定义专题目录 (${plan.custom_folders?.length ?? 0})`, `Custom Folders (${plan.custom_folders?.length ?? 0})`, `カスタムフォルダ (${plan.custom_folders?.length ?? 0})`)}
              </span>
            )}
            <span className="min-w-0 flex-1 truncate text-slate-600" title={plan.plan_summary}>
              {plan.plan_summary}
            </span>
            <button type="button" className={smallBtn} disabled={semantic.exporting || semantic.applying} title={tr('按当前语义目录结构与规范新文件名导出到电脑文件夹（自动备份原始文件）', 'Export files with standardized names & semantic folders to disk', '現在の意味分類フォルダと標準ファイル名でPCへ出力（原本自動バックアップ付）')} onClick={() => void semantic.exportFolders(tr('选择导出语义整理文件夹的保存位置', 'Choose destination for semantic organized folders', '意味理解整理フォルダの出力先を選択'))} data-testid="semantic-export">
              {tr('导出语义文件夹…', 'Export Semantic Folders…', '意味整理フォルダ出力…')}
            </button>
            <button type="button" className={`${smallBtn} border-sky-500 bg-sky-600 text-white hover:bg-sky-700`} disabled={semantic.applying} onClick={() => void semantic.apply()} data-testid="semantic-apply">
              {semantic.applying ? tr('写库中…', 'Applying…', '適用中…') : tr('确认应用到本课题', 'Apply to Project', '課題に適用')}
            </button>
          </div>
          {plan.model_fallback && (
            <p className="rounded border border-amber-200 bg-amber-50 px-2 py-1 text-amber-800" data-testid="semantic-fallback">
              {tr(
                `没有模型应答（${plan.model_fallback}），这份方案由本地规则引擎生成。`,
                `No model answered (${plan.model_fallback}); the local rules engine made this plan.`,
                `モデルから応答がありませんでした（${plan.model_fallback}）。このプランはローカルのルールエンジンで作成しました。`,
              )}
            </p>
          )}
          {pairs.length > 0 && (
            <div data-testid="semantic-pairs">
              <p className="font-semibold">{tr(`检出 ${pairs.length} 组同源多版本文献（初稿 / 预印本 v1 ⇄ 审稿修改定稿）：`, `Detected ${pairs.length} preprint / revision counterpart pair(s):`, `${pairs.length} 組の同源バージョン文献（初稿・プレプリント ⇄ 改訂版）を検出：`)}</p>
              {pairs.map((pair) => (
                <p key={`${pair.signed_doc_id}:${pair.draft_doc_id}`} className="flex flex-wrap gap-1">
                  <button type="button" className="hover:underline" onClick={() => onSelect(pair.signed_doc_id)}>
                    《{pair.signed_title}》
                  </button>
                  <span>⇄</span>
                  <button type="button" className="hover:underline" onClick={() => onSelect(pair.draft_doc_id)}>
                    《{pair.draft_title}》
                  </button>
                  <span>({Math.round(pair.similarity * 100)}%)</span>
                  {pair.diff_note && <span className="text-rose-600">⚠ {pair.diff_note}</span>}
                </p>
              ))}
            </div>
          )}
          <ul className="max-h-[400px] space-y-1 overflow-auto">
            {items.map((item) => {
              const bib = bibChip(item.bib_meta);
              const tree = item.bib_meta?.chapter_tree ?? [];
              const treeOpen = semantic.treesOpen[item.doc_id] === true;
              return (
                <li key={item.doc_id} className={`rounded border px-2 py-1.5 ${selectedDocId === item.doc_id ? 'border-sky-400 bg-sky-100/60' : 'border-slate-200 bg-white'}`} onClick={() => onSelect(item.doc_id)} data-testid="semantic-item">
                  <div className="flex items-center gap-1.5">
                    <label className="inline-flex shrink-0 items-center gap-1" title={tr('勾选则在应用时采用建议的规范文献名称', 'Check to rename paper to standardized bibliographic title on apply', 'チェックすると適用時に標準文献名へリネームします')} onClick={(e) => e.stopPropagation()}>
                      <input type="checkbox" checked={item.apply_rename} onChange={(e) => semantic.editItem(item.doc_id, { apply_rename: e.target.checked })} data-testid="semantic-rename" />
                      {tr('改名', 'Rename', '改名')}
                    </label>
                    {item.original_title && item.original_title !== item.canonical_title && (
                      <s className="max-w-[8rem] shrink-0 truncate text-slate-400" title={item.original_title}>
                        {item.original_title}
                      </s>
                    )}
                    <input
                      className="min-w-0 flex-1 rounded border bg-white text-slate-900 px-1.5 py-0.5"
                      value={item.canonical_title}
                      onClick={(e) => e.stopPropagation()}
                      onChange={(e) => semantic.editItem(item.doc_id, { canonical_title: e.target.value, apply_rename: true })}
                      data-testid="semantic-title"
                    />
                    <select
                      className="max-w-[9rem] rounded border bg-white text-slate-900 px-1 py-0.5 text-[11px]"
                      value={item.target_folder_key ?? ''}
                      onClick={(e) => e.stopPropagation()}
                      onChange={(e) => {
                        const key = e.target.value;
                        const folder = planFolders.find((f) => f.key === key);
                        semantic.editItem(item.doc_id, folder ? { target_folder_key: key, target_folder_display: folder.display } : { target_folder_key: key });
                      }}
                      aria-label={item.canonical_title}
                      data-testid="semantic-folder"
                    >
                      {planFolders.map((f) => (
                        <option key={f.key} value={f.key}>
                          {f.display}
                        </option>
                      ))}
                    </select>
                  </div>
                  <div className="mt-1 flex flex-wrap gap-1">
                    {item.semantic_group && <span className={chip}>{item.semantic_group}</span>}
                    {item.parent_doc_title && (
                      <span className={chip}>
                        ↳ {tr('所属专著/母文献：', 'Parent Volume: ', '親文献・書籍：')}
                        {item.parent_doc_title}
                      </span>
                    )}
                    {item.semantic_rel_badge && <span className={chip}>{item.semantic_rel_badge}</span>}
                    {item.semantic_diff_note && <span className={`${chip} text-rose-600`}>⚠ {item.semantic_diff_note}</span>}
                    {bib && (
                      <span className={chip} data-testid="semantic-bib">
                        {bib}
                      </span>
                    )}
                    {item.bib_meta?.doi && <span className={chip}>DOI:{item.bib_meta.doi}</span>}
                    {tree.length > 0 && (
                      <button
                        type="button"
                        className={chip}
                        onClick={(e) => {
                          e.stopPropagation();
                          semantic.setTreesOpen((prev) => ({ ...prev, [item.doc_id]: !treeOpen }));
                        }}
                      >
                        {tr('章节树', 'Chapters', '章ツリー')} ({tree.length})
                      </button>
                    )}
                  </div>
                  {treeOpen && (
                    <div className="mt-1 space-y-0.5" data-testid="semantic-tree">
                      {tree.slice(0, 18).map((entry, i) => {
                        const level = entry.level ?? 1;
                        const pageText = entry.printed_page !== null && entry.printed_page !== undefined && entry.printed_page !== '' ? `p.${entry.printed_page}` : `P${entry.seq_page ?? ''}`;
                        return (
                          <button
                            type="button"
                            key={i}
                            className={`block w-full truncate text-left hover:underline ${level <= 1 ? 'font-semibold' : level === 2 ? 'pl-3' : 'pl-6'}`}
                            onClick={(e) => {
                              e.stopPropagation();
                              onSelect(item.doc_id, entry.seq_page ?? null);
                            }}
                          >
                            {entry.label} <span className="text-slate-400">{pageText}</span>
                          </button>
                        );
                      })}
                    </div>
                  )}
                  {item.semantic_summary && (
                    <p className="mt-0.5 text-[11px] text-slate-600">
                      {tr('核心摘要：', 'Abstract / Summary: ', '核心要旨：')}
                      {item.semantic_summary}
                    </p>
                  )}
                  {item.proof_purpose && (
                    <p className="text-[11px] text-slate-600">
                      {tr('学术定位：', 'Research Role: ', '学術的位置づけ：')}
                      {item.proof_purpose}
                    </p>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
    </div>
  );
}

export function SemanticResult({ semantic }: { semantic: Semantic }) {
  const { tr } = useLang();
  const r = semantic.applyResult;
  if (!r) return null;
  const n = r.updated_docs ?? 0;
  const m = r.renamed_docs ?? 0;
  const refused = r.refused_renames?.length ?? 0;
  const notFiled = r.not_filed ?? [];
  return (
    <div className="flex items-center gap-2 rounded-lg border border-emerald-300 bg-emerald-50 px-3 py-2 text-xs text-emerald-900" data-testid="semantic-result">
      <span className="flex-1">
        {tr(`已完成 ${n} 篇文献的书目与语义画像写入（规范重命名 ${m} 篇）。`, `Applied bibliographic & semantic profiles to ${countEn(n, 'source')} (${m} renamed).`, `${n} 件の文献に書誌・意味プロファイルを適用しました（${m} 件リネーム）。`)}
        {typeof r.filed_docs === 'number' && (
          <span className="ml-1" data-testid="semantic-filed">
            {tr(`已按所选文件夹归档 ${r.filed_docs} 篇。`, `${countEn(r.filed_docs, 'source')} filed in the folders chosen.`, `${r.filed_docs} 件を選んだフォルダーに分類しました。`)}
          </span>
        )}
        {notFiled.length > 0 && (
          <span className="mt-0.5 block text-amber-800" data-testid="semantic-not-filed">
            {notFiled.slice(0, 3).map((nf) => notFiledText(nf, tr)).join(' ')}
            {notFiled.length > 3 && tr(`另有 ${notFiled.length - 3} 篇同样未归入所选文件夹。`, ` ${countEn(notFiled.length - 3, 'more source')} not filed as chosen either.`, ` ほか ${notFiled.length - 3} 件も選んだフォルダーに分類されていません。`)}
          </span>
        )}
        {refused > 0 && (
          <span className="ml-1 text-amber-800" data-testid="semantic-refused">
            {tr(`${refused} 篇未改名：建议的名称含有排版标记（如 { } \\ =）。`, `${refused} not renamed: the proposed name holds markup (such as { } \\ =).`, `${refused} 件はリネームしていません：提案名に組版記号（{ } \\ = など）が含まれています。`)}
          </span>
        )}
      </span>
      <button type="button" className={smallBtn} onClick={() => semantic.setApplyResult(null)}>
        {tr('收起', 'Dismiss', '閉じる')}
      </button>
    </div>
  );
}
