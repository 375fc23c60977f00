// The project's export dialog. It is made of panels: the case reports with the redacted bundle
// (and its token-map backup) are here; another panel can be placed above them.
import { FileDown, Loader2 } from 'lucide-react';
import { ErrorText } from '../../components/ErrorText';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Dialog, DialogCloseButton, DialogTitle } from '../../components/Dialog';
import { client } from '../../core/client';
import { WrittenFile, type WrittenFileNote } from '../../components/WrittenFile';
import { countEn, type Tr } from '../../core/lang';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { BundleFindings, outcomeHeadline, outcomeTone } from '../../views/redaction/BundleOutcome';
import { folderDialog, saveDialog } from '../../views/redaction/fileDialogs';
import { bundleVerdict, errorText, sizeText, utcDateStamp } from '../../views/redaction/redactionLogic';
import {
  backupFileName,
  bundleFileName,
  bundleFolderPath,
  formatFor,
  REPORT_KINDS,
  reportFileName,
  type BundleMode,
  type Content,
  type ReportFormat,
  type ReportKind,
} from './exportLogic';

export interface ExportDialogProps {
  open: boolean;
  project: CaseSummary | null;
  onProjectChanged: () => void;
  onClose: () => void;
  /** Panels shown above the reports (other exports of the project); a function is given the
   * dialog's shared busy flag, progress and error box. */
  children?: ReactNode | ((shared: ExportPanelShared) => ReactNode);
}

/** What a panel shares with the dialog: while it works, the dialog's main button is disabled and
 * shows its progress; its errors go to the dialog's error box. */
export interface ExportPanelShared {
  /** True while the panel or the dialog itself is exporting: one export at a time. */
  busy: boolean;
  onBusy: (busy: boolean, progress: string | null) => void;
  onError: (text: string | null) => void;
}

interface ReportResult {
  output_path: string;
  size_bytes: number;
  row_count: number;
}

interface BundleResult {
  output_path: string;
  docs_exported: number;
  total_replacements: number;
  enabled_rules: number;
  residual_warnings: string[];
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function reportRows(tr: Tr, p: CaseSummary): Record<ReportKind, { title: string; fileTitle: string; description: string; count: string }> {
  const pendingLow = num(p.low_confidence_pending_count);
  return {
    dossier: {
      title: tr('研究课题文献综合台账', 'Comprehensive Literature Ledger', '研究課題文献総合台帳'),
      fileTitle: '研究课题文献综合台账',
      description: tr('汇总文献目录、学者主体、时间脉络与扫描待核项', 'Catalog, scholars, timeline and scan items to verify in one report', '文献目録・研究者主体・年表・スキャン要確認項目をまとめて出力'),
      count: tr(`${num(p.doc_count)} 篇文献 · ${num(p.page_count)} 页`, `${countEn(num(p.doc_count), 'source')} · ${countEn(num(p.page_count), 'page')}`, `文献 ${num(p.doc_count)} 件 · ${num(p.page_count)} ページ`),
    },
    evidence_catalog: {
      title: tr('课题文献与章节归档目录', 'Literature & Chapter Catalog', '課題文献・章節アーカイブ目録'),
      fileTitle: '课题文献与章节归档目录',
      description: tr('导出全部已入库文献、页码范围与核心摘要表格', 'Every stored document with its page range and summary', '登録済み全文献・ページ範囲・要約の表を出力'),
      count: tr(`${num(p.doc_count)} 篇`, countEn(num(p.doc_count), 'source'), `${num(p.doc_count)} 件`),
    },
    timeline: {
      title: tr('学术演进与思想史时间线', 'Intellectual History Timeline', '学術史・思想史年表'),
      fileTitle: '学术演进与思想史时间线',
      description: tr('按年份/日期导出关键文献发表与历史事件节点', 'Key publications and events by year or date', '主要文献の発表と歴史的出来事を年/日付順に出力'),
      count: tr(`${num(p.event_count)} 个节点`, countEn(num(p.event_count), 'milestone'), `${num(p.event_count)} 件の節目`),
    },
    finance: {
      title: tr('表格数值与经费流水台账', 'Numeric & Grant Flow Ledger', '表数値・経費フロー台帳'),
      fileTitle: '表格数值与经费流水台账',
      description: tr('导出已提取的结构化金额与数值记录', 'The extracted amounts and figures', '抽出済みの構造化金額・数値記録を出力'),
      count: tr(`${num(p.finance_count)} 条记录`, countEn(num(p.finance_count), 'record'), `${num(p.finance_count)} 件の記録`),
    },
    pending: {
      title: tr('扫描瑕疵与人工复核留痕', 'OCR Review & Verification Log', 'スキャン不備・人手確認ログ'),
      fileTitle: '扫描瑕疵与人工复核留痕',
      description: tr('导出模糊角标、古籍异体字与压字待核对记录', 'Blurred superscripts, variant characters and overprints to verify', '不鮮明な添字・異体字・重なり文字の要確認記録を出力'),
      count:
        pendingLow > 0
          ? tr(`${pendingLow} 项待核`, `${pendingLow} to verify`, `要確認 ${pendingLow} 件`)
          : num(p.pending_count) > 0
            ? '●'
            : tr('0 项待核', '0 to verify', '要確認 0 件'),
    },
    persons_stamps: {
      title: tr('学者机构与馆藏印鉴名录', 'Scholars, Institutions & Seals', '研究者・機関・所蔵印鑑名簿'),
      fileTitle: '学者机构与馆藏印鉴名录',
      description: tr('导出识别出的学者、受访主体、机构与馆藏印鉴', 'Recognised scholars, participants, institutions and seals', '識別された研究者・協力者・機関・所蔵印鑑を出力'),
      count: tr(`${num(p.person_count)} 学者/机构 · ${num(p.stamp_count)} 印鉴`, `${countEn(num(p.person_count), 'scholar/institution', 'scholars/institutions')} · ${countEn(num(p.stamp_count), 'seal')}`, `研究者/機関 ${num(p.person_count)} · 印鑑 ${num(p.stamp_count)}`),
    },
  };
}

export function ExportDialog({ open, project, onProjectChanged, onClose, children }: ExportDialogProps) {
  const { tr } = useLang();
  const [content, setContent] = useState<Content>('dossier');
  const [format, setFormat] = useState<ReportFormat>('docx');
  const [mode, setMode] = useState<BundleMode>('single_docx');
  const [summary, setSummary] = useState(true);
  const [busy, setBusy] = useState<string | null>(null);
  const [report, setReport] = useState<ReportResult | null>(null);
  const [bundle, setBundle] = useState<BundleResult | null>(null);
  const [notice, setNotice] = useState<WrittenFileNote | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The outcome of an export shows below the choices: it is brought into view when it appears.
  const outcomeEnd = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (busy || error || report || bundle || notice) outcomeEnd.current?.scrollIntoView?.({ block: 'nearest' });
  }, [busy, error, report, bundle, notice]);
  const [panelBusy, setPanelBusy] = useState(false);
  const [panelProgress, setPanelProgress] = useState<string | null>(null);
  // The output path of a bundle waiting for the user's word: the project has no enabled rule.
  const [clearPending, setClearPending] = useState<string | null>(null);

  useEffect(() => {
    setReport(null);
    setBundle(null);
    setNotice(null);
    setError(null);
    setClearPending(null);
  }, [open, project?.id]);

  if (!project) return null;
  const rows = reportRows(tr, project);
  const name = project.name ?? '';

  const choose = (next: Content) => {
    setContent(next);
    setFormat((f) => formatFor(next, f));
  };

  const writeBundle = async (output: string) => {
    setClearPending(null);
    setError(null);
    try {
      setBusy(tr('正在生成全课题脱敏文献集…', 'Writing the redacted literature set…', '匿名化文献集を生成中…'));
      setBundle(await client.exportRedactedBundle({ req: { case_id: project.id, mode, output_path: output, include_summary: summary } }));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };

  const run = async () => {
    setError(null);
    setNotice(null);
    setBundle(null);
    setClearPending(null);
    const date = utcDateStamp();
    try {
      if (content === 'redacted_bundle') {
        let output: string | null;
        if (mode === 'folder_md') {
          const folder = await folderDialog(tr('选择全课题脱敏文献集保存目录', 'Choose a folder for the redacted literature set', '匿名化文献集の保存フォルダを選択'));
          output = folder ? bundleFolderPath(folder, date) : null;
        } else {
          output = await saveDialog(tr('选择保存位置并导出', 'Choose Location & Export', '保存先を選んでエクスポート'), bundleFileName(date, mode), [
            mode === 'single_md' ? { name: 'Markdown (.md)', extensions: ['md'] } : { name: tr('Word 文档 (.docx)', 'Word document (.docx)', 'Word 文書 (.docx)'), extensions: ['docx'] },
          ]);
        }
        if (!output) return;
        let enabled = num(project.redaction_enabled_count);
        if (enabled === 0) {
          setBusy(tr('正在自动识别作者/受访者姓名与敏感编号…', 'Recognising author/participant names and sensitive numbers…', '著者/協力者の氏名と機密番号を自動識別中…'));
          const scanned = await client.scanCaseRedaction({ caseId: project.id });
          onProjectChanged();
          enabled = num(scanned?.enabled_entries);
        }
        if (enabled === 0) {
          // Nothing would be replaced: say so and let the user decide before a "redacted" file is written.
          setClearPending(output);
          return;
        }
        setBusy(null);
        await writeBundle(output);
      } else {
        const row = rows[content];
        const label = format === 'docx' ? tr('Word 文档 (.docx)', 'Word document (.docx)', 'Word 文書 (.docx)') : format === 'md' ? 'Markdown (.md)' : tr('Excel 表格 (.csv)', 'Excel sheet (.csv)', 'Excel 表 (.csv)');
        const output = await saveDialog(tr('选择保存位置并导出', 'Choose Location & Export', '保存先を選んでエクスポート'), reportFileName(name, row.fileTitle, date, format), [{ name: label, extensions: [format] }]);
        if (!output) return;
        setBusy(tr('正在生成导出文件…', 'Writing the export file…', 'エクスポートファイルを生成中…'));
        setReport(await client.exportCaseReport({ req: { case_id: project.id, report: content, format, output_path: output } }));
      }
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };

  const backup = async () => {
    setError(null);
    try {
      const output = await saveDialog(tr('备份对照表', 'Back up the map', '対照表をバックアップ'), backupFileName(name, utcDateStamp()), [{ name: tr('JSON 对照表（仅本人可读）', 'JSON map (readable by you alone)', 'JSON 対照表（本人のみ閲覧可）'), extensions: ['json'] }]);
      if (!output) return;
      const r = await client.exportRedactionMapBackup({ caseId: project.id, outputPath: output });
      setNotice({
        text: tr(
          `已备份还原对照表（共 ${r.entry_count} 条规则，仅本人可读，严禁随稿外发）：${r.output_path}`,
          `Restore map backed up (${countEn(r.entry_count, 'rule')}, readable by you alone; never send it with the manuscript): ${r.output_path}`,
          `復元対照表をバックアップしました（ルール ${r.entry_count} 件、ご本人のみ閲覧可、原稿と一緒に送付厳禁）：${r.output_path}`,
        ),
        path: r.output_path,
      });
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  const card = (id: Content, title: string, description: string, count: string, wide = false) => (
    <button
      key={id}
      type="button"
      role="radio"
      aria-checked={content === id}
      data-testid={`export-content-${id}`}
      onClick={() => choose(id)}
      className={`flex flex-col gap-1 rounded-lg border p-3 text-left text-xs ${wide ? 'col-span-2' : ''} ${content === id ? 'border-indigo-500 bg-indigo-50' : 'border-slate-200 bg-white hover:bg-slate-50'}`}
    >
      <span className="flex items-center justify-between gap-2">
        <span className="text-sm font-semibold text-slate-900">{title}</span>
        <span className="font-mono text-slate-600">{count}</span>
      </span>
      <span className="text-slate-600">{description}</span>
    </button>
  );

  const enabledRules = num(project.redaction_enabled_count);
  const formats: { id: ReportFormat; label: string; note: string }[] = [
    { id: 'docx', label: tr('Word 文档 (.docx)', 'Word document (.docx)', 'Word 文書 (.docx)'), note: tr('横向 A4 排版表格，Word / LibreOffice / WPS 直开', 'Landscape A4 tables; opens in Word / LibreOffice / WPS', '横向き A4 の表、Word / LibreOffice / WPS で直接開けます') },
    { id: 'md', label: 'Markdown (.md)', note: tr('标准 GFM 表格，适合粘贴进论文初稿 / Obsidian', 'Standard GFM tables, for a draft paper / Obsidian', '標準 GFM の表、論文草稿 / Obsidian への貼り付けに') },
    { id: 'csv', label: tr('Excel 表格 (.csv)', 'Excel sheet (.csv)', 'Excel 表 (.csv)'), note: tr('带 UTF-8 BOM 防乱码，Excel / Numbers 直开', 'UTF-8 with BOM; opens in Excel / Numbers', 'UTF-8 BOM 付きで文字化けなし、Excel / Numbers で直接開けます') },
  ];
  const modes: { id: BundleMode; label: string }[] = [
    { id: 'single_docx', label: tr('Word 文档 (.docx)', 'Word document (.docx)', 'Word 文書 (.docx)') },
    { id: 'single_md', label: tr('合并 Markdown (.md)', 'Merged Markdown (.md)', '統合 Markdown (.md)') },
    { id: 'folder_md', label: tr('按文献分拆文件夹', 'Folder, one file per document', '文献ごとに分割したフォルダ') },
  ];
  const option = (selected: boolean) => `rounded-lg border px-3 py-2 text-left text-xs ${selected ? 'border-indigo-500 bg-indigo-50 text-indigo-900' : 'border-slate-200 bg-white text-slate-700'} disabled:opacity-50`;

  return (
    <Dialog open={open} onClose={onClose} className="flex max-h-[90vh] w-[min(860px,96vw)] flex-col overflow-hidden rounded-2xl bg-white shadow-2xl" testId="export-dialog">
      <header className="flex items-center justify-between border-b border-slate-200 px-5 py-3">
        <DialogTitle className="flex items-center gap-2 text-base font-semibold text-slate-900">
          <FileDown className="h-4 w-4" aria-hidden />
          {tr('导出', 'Export', 'エクスポート')} · {name}
        </DialogTitle>
        <DialogCloseButton label={tr('关闭', 'Close', '閉じる')} onClose={onClose} />
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 py-4">
        {typeof children === 'function'
          ? children({
              busy: busy !== null || panelBusy,
              onBusy: (next, progress) => {
                setPanelBusy(next);
                setPanelProgress(next ? progress : null);
              },
              onError: setError,
            })
          : children}
        <section className="grid grid-cols-2 gap-2" role="radiogroup" aria-label={tr('导出内容', 'Content', 'エクスポート内容')}>
          {card('dossier', rows.dossier.title, rows.dossier.description, rows.dossier.count, true)}
          {card(
            'redacted_bundle',
            tr('全课题脱敏文献集', 'Redacted Literature Set', '課題全体の匿名化文献集'),
            tr('双盲审稿或外部 AI 协作用；不含对照表', 'For double-blind review or outside AI; the map stays here', '二重盲検査読・外部 AI 連携用。対照表は含みません'),
            enabledRules > 0 ? tr(`已启用 ${enabledRules} 条规则`, `${countEn(enabledRules, 'rule')} enabled`, `有効なルール ${enabledRules} 件`) : tr('导出时自动扫描识别', 'Scanned automatically on export', 'エクスポート時に自動スキャン'),
            true,
          )}
          {REPORT_KINDS.filter((k) => k !== 'dossier').map((k) => card(k, rows[k].title, rows[k].description, rows[k].count))}
        </section>
        {content === 'redacted_bundle' ? (
          <section className="flex flex-col gap-2">
            <div className="grid grid-cols-3 gap-2">
              {modes.map((m) => (
                <button key={m.id} type="button" aria-pressed={mode === m.id} className={option(mode === m.id)} onClick={() => setMode(m.id)} data-testid={`export-mode-${m.id}`}>
                  {m.label}
                </button>
              ))}
            </div>
            <label className="flex items-center gap-2 text-xs text-slate-700">
              <input type="checkbox" checked={summary} onChange={(e) => setSummary(e.target.checked)} />
              {tr('卷首附脱敏课题导读与文献清单索引（便于审稿或外部 AI 快速读懂全课题脉络）', 'Open with a redacted project guide and document index (helps reviewers or outside AI follow the project)', '冒頭に匿名化済みの課題ガイドと文献一覧索引を付ける（査読者や外部 AI が全体像を素早く把握できます）')}
            </label>
          </section>
        ) : (
          <section className="grid grid-cols-3 gap-2">
            {formats.map((f) => {
              const disabled = f.id === 'csv' && content === 'dossier';
              return (
                <button key={f.id} type="button" aria-pressed={format === f.id} disabled={disabled} className={option(format === f.id)} onClick={() => setFormat(f.id)} data-testid={`export-format-${f.id}`}>
                  <span className="block font-medium">{f.label}</span>
                  <span className="block text-[11px] text-slate-600">{disabled ? tr('综合报告请用 Word / MD', 'Use Word / MD for the combined report', '総合レポートは Word / MD で') : f.note}</span>
                </button>
              );
            })}
          </section>
        )}
        {busy && (
          <p role="status" className="text-xs text-slate-700">
            {busy}
          </p>
        )}
        {error && (
          <p role="alert" className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-800" data-testid="export-error">
            <ErrorText text={error} />
          </p>
        )}
        {report && (
          <section className="rounded-lg border border-emerald-200 bg-emerald-50 p-3 text-xs text-emerald-900" data-testid="export-report-result">
            <p className="font-semibold">{tr(`导出成功（共 ${report.row_count} 行数据 · ${sizeText(report.size_bytes)}）`, `Exported (${countEn(report.row_count, 'row')} · ${sizeText(report.size_bytes)})`, `エクスポート完了（データ ${report.row_count} 行 · ${sizeText(report.size_bytes)}）`)}</p>
            <WrittenFile path={report.output_path} />
          </section>
        )}
        {clearPending && (
          <section role="alertdialog" className="flex flex-col gap-2 rounded-lg border border-amber-300 bg-amber-50 p-3 text-xs text-amber-950" data-testid="export-no-rules">
            <p className="font-semibold">
              {tr(
                '本课题没有任何启用的脱敏规则（自动扫描也未识别到敏感词）：导出的文件将保留全部姓名与编号的明文，并非脱敏文献集。',
                'This project has no enabled redaction rule (the automatic scan found none either): the export would keep every name and number in the clear; it is not a redacted set.',
                'この課題には有効な匿名化ルールがありません（自動スキャンでも機密語は見つかりませんでした）：エクスポートは氏名と番号をすべて平文のまま含み、匿名化文献集ではありません。',
              )}
            </p>
            <span className="flex gap-2">
              <button type="button" className="rounded-lg border border-amber-400 bg-white px-3 py-1 font-medium" onClick={() => void writeBundle(clearPending)} data-testid="export-no-rules-confirm">
                {tr('仍然导出（明文）', 'Export Anyway (Clear Text)', 'それでもエクスポート（平文）')}
              </button>
              <button type="button" className="rounded-lg px-3 py-1 text-slate-700 hover:underline" onClick={() => setClearPending(null)}>
                {tr('取消', 'Cancel', 'キャンセル')}
              </button>
            </span>
          </section>
        )}
        {bundle && (
          <section className={`rounded-lg border p-3 text-xs ${outcomeTone(bundleVerdict(bundle))}`} data-testid="export-bundle-result">
            <p className="font-semibold">
              {outcomeHeadline(
                tr,
                bundleVerdict(bundle),
                tr(
                  `全课题脱敏文献集导出成功（${bundle.docs_exported} 篇文献 · 共替换 ${bundle.total_replacements} 处敏感词）`,
                  `Redacted literature set exported (${countEn(bundle.docs_exported, 'source')} · ${countEn(bundle.total_replacements, 'sensitive term')} replaced)`,
                  `匿名化文献集のエクスポートに成功（文献 ${bundle.docs_exported} 件 · 機密語 ${bundle.total_replacements} 箇所を置換）`,
                ),
              )}
            </p>
            {bundleVerdict(bundle) !== 'passed' && (
              <p>
                {tr(
                  `${bundle.docs_exported} 篇文献 · 共替换 ${bundle.total_replacements} 处敏感词`,
                  `${countEn(bundle.docs_exported, 'source')} · ${countEn(bundle.total_replacements, 'sensitive term')} replaced`,
                  `文献 ${bundle.docs_exported} 件 · 機密語 ${bundle.total_replacements} 箇所を置換`,
                )}
              </p>
            )}
            <WrittenFile path={bundle.output_path}>
              <BundleFindings result={bundle} testId="export-bundle-warnings" />
              <button type="button" className="mr-3 text-indigo-700 hover:underline" onClick={() => void backup()} data-testid="export-backup">
                {tr('备份对照表', 'Back Up Map', '対照表をバックアップ')}
              </button>
            </WrittenFile>
          </section>
        )}
        {notice && (
          <div role="status" className="text-xs text-emerald-800" data-testid="export-notice">
            <WrittenFile path={notice.path} text={notice.text} />
          </div>
        )}
        <div ref={outcomeEnd} aria-hidden />
      </div>
      <footer className="flex justify-end border-t border-slate-200 px-5 py-3">
        <button
          type="button"
          className="inline-flex items-center gap-1.5 rounded-lg bg-indigo-600 px-4 py-2 text-sm font-medium text-white disabled:opacity-50"
          disabled={busy !== null || panelBusy}
          aria-busy={panelBusy}
          onClick={() => void run()}
          data-testid="export-run"
        >
          {panelBusy ? (
            <>
              <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
              {panelProgress ?? tr('正在导出…', 'Exporting…', 'エクスポート中…')}
            </>
          ) : (
            tr('选择保存位置并导出', 'Choose Location & Export', '保存先を選んでエクスポート')
          )}
        </button>
      </footer>
    </Dialog>
  );
}
