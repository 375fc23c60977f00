// The academic deliverables panel of the export dialog: one of six kinds in a citation style and a
// format, generated, checked by the citation gate and written in one click; and the project's
// bibliography as BibTeX. The dialog that hosts it owns the busy flag, the progress text and the
// error box; the panel's own choices live in `useDeliverablesChoices` (deliverablesChoices.ts), held
// by the application root so that they survive closing and reopening the dialog.
import { WrittenFile } from '../../components/WrittenFile';
import { AlertTriangle, BookCheck, FileDown, GraduationCap, Library } from 'lucide-react';
import { useState } from 'react';
import { CitationIssueList } from './CitationIssueList';
import type { DeliverablesChoices } from './deliverablesChoices';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { errorString } from '../../core/readerCommands';
import { exportAcademicDeliverable, exportProjectBibtex, generateAcademicDeliverable, pickSavePath, validateAcademicCitations, type CitationCheckResult } from '../../core/studyCommands';
import { bibFileName, CITATION_STYLES, citationVerdict, counted, DELIVERABLE_FORMATS, DELIVERABLE_KINDS, deliverableFileName, mergedNote, type DeliverableFormat, type DeliverableKind } from '../../core/studyRules';
import { countEn, type Tr } from '../../core/lang';

export interface DeliverablesPanelProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  choices: DeliverablesChoices;
  /** Shared with the export dialog: disables its main button and shows the progress text on it. */
  busy: boolean;
  onBusy: (busy: boolean, progress: string | null) => void;
  /** The dialog's error box, below the panel. */
  onError: (text: string | null) => void;
}

const KIND_LABELS: Record<DeliverableKind, [string, string, string]> = {
  annotated_bibliography: ['规范参考文献与原页摘录表', 'Annotated Bibliography', '規範参考文献・抜粋表'],
  reading_notes: ['结构化文献精读笔记（含划词摘录）', 'Structured Reading Notes', '構造化精読ノート'],
  literature_review: ['学术文献综述框架', 'Literature Review', '先行研究レビュー'],
  research_proposal: ['开题报告与研究设计框架', 'Research Proposal', '研究計画書'],
  feynman_handout: ['章节费曼通俗讲义', 'Feynman Study Handout', 'ファインマン講義ノート'],
  peer_review_critique: ['审稿方法论批判备忘录', 'Peer-Review Critique', '査読批判コメント'],
};

// Style names are the styles' own; a descriptive word among them is in the user's language.
export const STYLE_LABELS: Record<string, string | [string, string, string]> = {
  gbt7714: 'GB/T 7714-2015',
  apa7: 'APA 7th',
  clsci: ['CLSCI 法学引注', 'CLSCI legal citation', 'CLSCI 法学引用'],
  ieee: ['IEEE 编号制', 'IEEE numbered', 'IEEE 番号方式'],
  bibtex: 'BibTeX + LaTeX \\cite',
};

/** A citation style's name in the user's language. */
export function styleLabel(id: string, tr: Tr): string {
  const label = STYLE_LABELS[id] ?? id;
  return typeof label === 'string' ? label : tr(...label);
}

const FORMAT_LABELS: Record<DeliverableFormat, string> = { docx: 'Word (.docx)', md: 'Markdown (.md)', tex: 'LaTeX (.tex+.bib)' };

const selectCls = 'w-full rounded-lg border border-slate-300 bg-white px-2.5 py-1.5 text-sm text-slate-800 focus:border-[var(--pm-accent)] focus:outline-none';

export function DeliverablesPanel({ caseId, activeCase, choices, busy, onBusy, onError }: DeliverablesPanelProps) {
  const { tr } = useLang();
  const projectName = typeof activeCase?.name === 'string' ? activeCase.name : '';
  const { kind, style, format } = choices;
  // The check of a deliverable whose export the gate stopped: its citations that failed, in words.
  const [refused, setRefused] = useState<{ result: CitationCheckResult; format: DeliverableFormat } | null>(null);

  const verifyAndExport = async () => {
    if (!caseId) return;
    onError(null);
    setRefused(null);
    choices.setSuccess(null);
    const path = await pickSavePath(deliverableFileName(projectName, kind, format), format.toUpperCase(), format).catch(() => null);
    if (!path) return;
    onBusy(true, tr('正在生成并执行引注防伪核验…', 'Generating & verifying citations…', '原頁引用を検証・出力中…'));
    let markdown: string | null = null;
    try {
      const draft = await generateAcademicDeliverable(caseId, kind, style);
      markdown = draft.content_markdown;
      const reply = await exportAcademicDeliverable(caseId, kind, draft.title, draft.content_markdown, path, format, style);
      const n = reply.validation?.verified_citation_count ?? 0;
      const verdict = citationVerdict(reply.validation);
      if (verdict === 'unchecked') {
        // Only quoted passages found on their pages are verified; the rest were found, not checked.
        const o = format === 'tex' && reply.bib_path ? `${reply.output_path} + .bib` : reply.output_path;
        const m = reply.validation?.unchecked_count ?? 0;
        choices.setSuccess({
          text: tr(`✓ 已导出 ${o}：${n} 处原文引文已核验，${m} 处页码已找到、论断未核对`, `✓ Exported ${o}: ${counted(n, 'quoted passage')} verified, ${counted(m, 'page')} found with their claims not checked`, `✓ ${o} を出力しました：原文引用 ${n} 件を確認、${m} 件はページ確認済・主張は未確認`),
          path: reply.output_path,
        });
      } else if (verdict === 'nothing_to_check') {
        const o = format === 'tex' && reply.bib_path ? `${reply.output_path} + .bib` : reply.output_path;
        choices.setSuccess({ text: tr(`✓ 已导出 ${o}（未发现可核验的引注）`, `✓ Exported ${o} (no citation was found to check)`, `✓ ${o} を出力しました（検証できる引用は見つかりませんでした）`), path: reply.output_path });
      } else if (format === 'tex' && reply.bib_path) {
        const b = reply.bib_entry_count ?? 0;
        choices.setSuccess({ text: tr(`✓ 引注防伪通过（已核验 ${n} 处引注），已导出 .tex + .bib（${b} 条文献）`, `✓ Verified ${countEn(n, 'citation')} & exported .tex + .bib`, '✓ 引用検証合格・LaTeX (.tex + .bib) を出力しました') + mergedNote(reply.merged, tr), path: reply.output_path });
      } else {
        const o = reply.output_path;
        choices.setSuccess({ text: tr(`✓ 引注防伪通过（已核验 ${n} 处引注），已导出 ${o}`, `✓ Verified ${countEn(n, 'citation')} & exported ${o}`, `✓ 引用検証合格・${o} を出力しました`), path: reply.output_path });
      }
    } catch (reason) {
      // A stopped export says which citations failed and why, from a check of the same text;
      // any other failure shows as it came.
      const checked = markdown === null ? null : await validateAcademicCitations(caseId, markdown).catch(() => null);
      if (checked && citationVerdict(checked) === 'blocked') setRefused({ result: checked, format });
      else onError(errorString(reason));
    } finally {
      onBusy(false, null);
    }
  };

  const exportBib = async () => {
    if (!caseId) return;
    onError(null);
    choices.setSuccess(null);
    const path = await pickSavePath(bibFileName(projectName), 'BibTeX (.bib)', 'bib').catch(() => null);
    if (!path) return;
    onBusy(true, tr('正在导出标准 BibTeX 文献库…', 'Exporting BibTeX database…', 'BibTeX データベースを出力中…'));
    try {
      const reply = await exportProjectBibtex(caseId, path);
      const c = reply.entry_count;
      choices.setSuccess({ text: tr(`✓ 已导出 Overleaf 标准 BibTeX 文献库（共 ${c} 条去重条目）：${path}`, `✓ Exported ${c} deduplicated BibTeX entries to ${path}`, `✓ BibTeX (${c} 件) を出力しました`), path });
    } catch (reason) {
      onError(errorString(reason));
    } finally {
      onBusy(false, null);
    }
  };

  return (
    <section className="rounded-xl border border-indigo-200 bg-indigo-50/40 p-4 text-slate-800" data-testid="deliverables-panel">
      <div className="flex items-start gap-2.5">
        <span className="mt-0.5 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-indigo-100 text-indigo-800">
          <GraduationCap className="h-4 w-4" aria-hidden />
        </span>
        <div className="min-w-0">
          <h3 className="text-sm font-semibold text-slate-900">{tr('六大学术交付物与 BibTeX 零幻觉导出工坊', 'Six Academic Deliverables & Zero-Hallucination BibTeX Workshop', '6大学術成果物・ゼロ幻覚 BibTeX 出力工房')}</h3>
          <p className="mt-0.5 text-xs text-slate-600">
            {tr('内置确定性引注防伪体检门（自动核验原书印制页码，拦截伪造文献与越界页码）', 'Built-in deterministic citation gate verifying local printed pages & blocking hallucinated refs', '原書印字ページを自動検証し、未取込文献や範囲外ページをブロックします')}
          </p>
        </div>
      </div>
      <div className="mt-3 grid grid-cols-1 gap-2 sm:grid-cols-[1.7fr_1fr_1fr]">
        <label className="text-xs text-slate-600">
          <span className="sr-only">{tr('交付物类型', 'Deliverable kind', '成果物の種類')}</span>
          <select className={selectCls} value={kind} onChange={(e) => choices.setKind(e.target.value as DeliverableKind)} data-testid="deliverable-kind">
            {DELIVERABLE_KINDS.map((id) => (
              <option key={id} value={id}>
                {tr(...KIND_LABELS[id])}
              </option>
            ))}
          </select>
        </label>
        <label className="text-xs text-slate-600">
          <span className="sr-only">{tr('引注格式', 'Citation style', '引用スタイル')}</span>
          <select className={selectCls} value={style} onChange={(e) => choices.setStyle(e.target.value)} data-testid="deliverable-style">
            {CITATION_STYLES.map((id) => (
              <option key={id} value={id}>
                {styleLabel(id, tr)}
              </option>
            ))}
          </select>
        </label>
        <label className="text-xs text-slate-600">
          <span className="sr-only">{tr('文件格式', 'File format', 'ファイル形式')}</span>
          <select className={selectCls} value={format} onChange={(e) => choices.setFormat(e.target.value as DeliverableFormat)} data-testid="deliverable-format">
            {DELIVERABLE_FORMATS.map((id) => (
              <option key={id} value={id}>
                {FORMAT_LABELS[id]}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="mt-3 flex flex-wrap items-center justify-end gap-2">
        <button
          type="button"
          disabled={busy || !caseId}
          onClick={() => void exportBib()}
          className="inline-flex items-center gap-1.5 rounded-lg border border-[var(--pm-border)] bg-[var(--pm-surface)] px-3 py-1.5 text-sm text-[var(--pm-accent)] hover:bg-[var(--pm-accent-soft)] disabled:opacity-50"
        >
          <Library className="h-3.5 w-3.5" aria-hidden />
          {tr('一键导出全课题 .bib', 'Export Project .bib', '課題全体の .bib 出力')}
        </button>
        <button
          type="button"
          disabled={busy || !caseId}
          onClick={() => void verifyAndExport()}
          className="inline-flex items-center gap-1.5 rounded-lg bg-indigo-700 px-3 py-1.5 text-sm font-medium text-white hover:bg-indigo-800 disabled:opacity-50"
        >
          <BookCheck className="h-3.5 w-3.5" aria-hidden />
          {tr('核验并导出', 'Verify & Export', '検証して出力')}
        </button>
      </div>
      {refused && (
        <div className="mt-2 rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-800" role="alert" data-testid="deliverables-refused">
          <div className="flex items-center gap-1.5 font-medium">
            <AlertTriangle className="h-3.5 w-3.5 shrink-0" aria-hidden />
            {tr(
              `未导出 .${refused.format}：${refused.result.error_count} 处引注未通过核验，引文须与所引页上的原文逐字相符`,
              `Not exported as .${refused.format}: ${countEn(refused.result.error_count, 'citation')} did not pass the check; a quoted passage must match the cited page word for word`,
              `.${refused.format} を出力していません：${refused.result.error_count} 件の引用が検証を通りませんでした。引用文は引用ページの原文と一字一句一致する必要があります`,
            )}
          </div>
          <CitationIssueList issues={refused.result.issues ?? []} tr={tr} testId="deliverables-refused-issue" />
        </div>
      )}
      {choices.success && (
        <div className="mt-2 flex items-start gap-1.5 rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-xs break-all text-emerald-800" role="status" data-testid="deliverables-success">
          <FileDown className="mt-0.5 h-3.5 w-3.5 shrink-0" aria-hidden />
          <WrittenFile path={choices.success.path} text={choices.success.text} />
        </div>
      )}
    </section>
  );
}
