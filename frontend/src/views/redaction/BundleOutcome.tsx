// What a redacted export found after writing, shown the same way wherever the export was started
// (the workbench and the export dialog): a pass only when rules were applied and nothing was
// found; otherwise a warning with one line per finding, never a plain success.
import type { Tr } from '../../core/lang';
import { useLang } from '../../hooks/useLang';
import { bundleVerdict, findingText, type BundleVerdict } from './redactionLogic';

export interface BundleCheck {
  enabled_rules?: number | null;
  residual_warnings?: string[] | null;
}

/** The card's frame colours for a verdict. */
export function outcomeTone(verdict: BundleVerdict): string {
  return verdict === 'passed' ? 'border-emerald-200 bg-emerald-50 text-emerald-900' : 'border-amber-300 bg-amber-50 text-amber-950';
}

/** The card's headline: `success` only for a pass. */
export function outcomeHeadline(tr: Tr, verdict: BundleVerdict, success: string): string {
  if (verdict === 'unredacted') {
    return tr('已导出，但未应用任何脱敏规则：文件中的姓名与编号均为明文', 'Exported, but no redaction rule was applied: names and numbers in the files are in the clear', 'エクスポートしましたが、匿名化ルールは適用されていません：ファイル内の氏名と番号は平文です');
  }
  if (verdict === 'residual') {
    return tr('已导出，但自检发现疑似泄密残留，外发前请逐条复核', 'Exported, but the self-check found possible leaks; review each before sending', 'エクスポートしましたが、セルフチェックで漏洩の疑いが見つかりました。送付前に確認してください');
  }
  return success;
}

export function BundleFindings({ result, testId }: { result: BundleCheck; testId: string }) {
  const { tr } = useLang();
  const warnings = result.residual_warnings ?? [];
  if (bundleVerdict(result) === 'passed') {
    return (
      <p className="mt-2">
        {tr(
          '导出后自动匿名自检通过：未发现残留的启用规则文本、身份证号、学工号或手机号，且未包含任何对照表。',
          'Post-export anonymity self-check passed: no enabled rule text, identity, student/staff or mobile number remains, and no map is included.',
          'エクスポート後の匿名セルフチェック合格：有効なルールの文字列・身分証番号・学籍/職員番号・携帯番号の残留なし、対照表も含まれていません。',
        )}
      </p>
    );
  }
  return (
    <div className="mt-2" role="alert" data-testid={testId}>
      <p className="font-semibold">{tr('导出后泄密风险复核提醒：', 'Post-export leak review: ', 'エクスポート後の漏洩リスク確認：')}</p>
      <ul className="list-disc pl-5">
        {warnings.map((w) => (
          <li key={w}>{findingText(tr, w)}</li>
        ))}
      </ul>
    </div>
  );
}
