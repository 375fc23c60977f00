// The redacted export tab: the mode, the summary switch, the save location and the result card.
import { WrittenFile } from '../../components/WrittenFile';
import { useEffect, useState } from 'react';
import { client } from '../../core/client';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import type { Feedback } from './feedback';
import { BundleFindings, outcomeHeadline, outcomeTone } from './BundleOutcome';
import { folderDialog, saveDialog } from './fileDialogs';
import { bundleVerdict, errorText, sizeText, utcDateStamp, workbenchBundleFileName, workbenchBundleFolderPath } from './redactionLogic';
import { countEn } from '../../core/lang';

export interface BundleResult {
  output_path: string;
  size_bytes: number;
  docs_exported: number;
  pages_exported: number;
  total_replacements: number;
  unique_tokens_used: number;
  enabled_rules: number;
  residual_warnings: string[];
}

type Mode = 'single_md' | 'single_docx' | 'folder_md';

interface Props {
  caseId: string;
  activeCase: CaseSummary;
  enabledCount: number;
  resetSeq: number;
  feedback: Feedback;
  onGoToMap: () => void;
  onExported: () => void;
}

export function RedactionExportTab({ caseId, activeCase, enabledCount, resetSeq, feedback, onGoToMap, onExported }: Props) {
  const { tr } = useLang();
  const [mode, setMode] = useState<Mode>('single_md');
  const [summary, setSummary] = useState(true);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<BundleResult | null>(null);

  useEffect(() => setResult(null), [resetSeq]);

  const modes: { id: Mode; label: string }[] = [
    { id: 'single_md', label: tr('合并单份 Markdown (.md)', 'One Merged Markdown (.md)', '統合 Markdown 1 件 (.md)') },
    { id: 'single_docx', label: tr('合并单份 Word (.docx)', 'One Merged Word (.docx)', '統合 Word 1 件 (.docx)') },
    { id: 'folder_md', label: tr('按文献拆分脱敏文件夹', 'Folder, One File per Document', '文献ごとに分割したフォルダ') },
  ];

  const run = async () => {
    feedback.clear();
    const date = utcDateStamp();
    let output: string | null;
    if (mode === 'folder_md') {
      const folder = await folderDialog(tr('选择保存位置', 'Choose a location', '保存先を選択'));
      output = folder ? workbenchBundleFolderPath(folder, date) : null;
    } else {
      output = await saveDialog(tr('选择保存位置', 'Choose a location', '保存先を選択'), workbenchBundleFileName(date, mode), [
        mode === 'single_md' ? { name: 'Markdown (.md)', extensions: ['md'] } : { name: tr('Word 文档 (.docx)', 'Word document (.docx)', 'Word 文書 (.docx)'), extensions: ['docx'] },
      ]);
    }
    if (!output) return;
    setResult(null);
    setBusy(true);
    try {
      const r = await client.exportRedactedBundle({ req: { case_id: caseId, mode, output_path: output, include_summary: summary } });
      setResult(r);
      // The export records what it replaced as each rule's hits.
      onExported();
    } catch (reason) {
      feedback.error(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex max-w-3xl flex-col gap-3 text-sm" style={{ color: 'var(--pm-text)' }}>
      <h2 className="font-semibold">
        {tr(
          '全量导出双盲与伦理脱敏文献集（不含对照表，可安全用于双盲审稿或外部 Agent 协作）',
          'Export the whole redacted literature set (without the map; safe for double-blind review or outside agents)',
          '二重盲検・倫理マスキング済み文献集を全量エクスポート（対照表は含まず、二重盲検査読や外部エージェント連携に安全）',
        )}
      </h2>
      <p className="text-xs text-slate-600">
        {tr(
          `当前已启用 ${enabledCount} 条脱敏规则，将覆盖本课题全部 ${activeCase.doc_count ?? 0} 篇文献 / ${activeCase.page_count ?? 0} 页转录文本。`,
          `Redaction rules enabled: ${enabledCount}. They apply to this project's ${countEn(activeCase.doc_count ?? 0, 'source')} / ${countEn(activeCase.page_count ?? 0, 'transcribed page')}.`,
          `有効なマスキングルールは ${enabledCount} 件で、本課題の全 ${activeCase.doc_count ?? 0} 件の文献 / ${activeCase.page_count ?? 0} ページの転写テキストが対象です。`,
        )}
        {enabledCount === 0 && (
          <button type="button" className="ml-2 text-indigo-700 hover:underline" onClick={onGoToMap}>
            {tr('先去扫描敏感词 →', 'Scan for sensitive terms first →', '先に機密語をスキャン →')}
          </button>
        )}
      </p>
      <div className="grid grid-cols-3 gap-2" role="radiogroup">
        {modes.map((m) => (
          <button
            key={m.id}
            type="button"
            role="radio"
            aria-checked={mode === m.id}
            data-testid={`redaction-mode-${m.id}`}
            onClick={() => setMode(m.id)}
            className={`rounded-lg border px-3 py-3 text-left text-xs ${mode === m.id ? 'border-indigo-500 bg-indigo-50 text-indigo-800' : 'border-slate-200 bg-white text-slate-700'}`}
          >
            {m.label}
          </button>
        ))}
      </div>
      <label className="flex items-center gap-2 text-xs text-slate-700">
        <input type="checkbox" checked={summary} onChange={(e) => setSummary(e.target.checked)} />
        {tr(
          '同时附带已脱敏的「文献书目清单 + 学术演进时间线 + 核心数据指标摘要」',
          'Also include the redacted "bibliography + timeline + key-figures summary"',
          'マスキング済みの「文献目録 + 学術史年表 + 主要指標の要約」も添付',
        )}
      </label>
      <div>
        <button
          type="button"
          className="rounded-lg bg-indigo-600 px-4 py-2 text-xs font-medium text-white disabled:opacity-50"
          disabled={busy || enabledCount === 0}
          onClick={() => void run()}
          data-testid="redaction-export-run"
        >
          {tr('选择保存位置并全量脱敏导出', 'Choose Location & Export Redacted', '保存先を選んで全量匿名化エクスポート')}
        </button>
      </div>
      {result && (
        <section className={`rounded-lg border p-3 text-xs ${outcomeTone(bundleVerdict(result))}`} data-testid="redaction-export-result">
          <p className="font-semibold">{outcomeHeadline(tr, bundleVerdict(result), tr('全量脱敏导出成功！', 'Redacted export complete!', '全量匿名化エクスポート完了！'))}</p>
          <p>
            {tr(
              `共导出 ${result.docs_exported} 篇文献 / ${result.pages_exported} 页 · 替换 ${result.total_replacements} 处（${result.unique_tokens_used} 个代号）· ${sizeText(result.size_bytes)}`,
              `${countEn(result.docs_exported, 'source')} / ${countEn(result.pages_exported, 'page')} exported · ${countEn(result.total_replacements, 'replacement')} (${countEn(result.unique_tokens_used, 'token')}) · ${sizeText(result.size_bytes)}`,
              `文献 ${result.docs_exported} 件 / ${result.pages_exported} ページを出力 · 置換 ${result.total_replacements} 箇所（コード ${result.unique_tokens_used} 個）· ${sizeText(result.size_bytes)}`,
            )}
          </p>
          <WrittenFile path={result.output_path} />
          <BundleFindings result={result} testId="redaction-export-warnings" />
        </section>
      )}
    </div>
  );
}
