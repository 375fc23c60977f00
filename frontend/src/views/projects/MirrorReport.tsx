import { useLang } from '../../hooks/useLang';
import type { MirrorSkippedEntry } from './mirrorTypes';
import { reasonText, sideText, type MirrorReportData } from './mirrorReport';

function Entries({ list, total, testId }: { list: MirrorSkippedEntry[]; total: number; testId: string }) {
  const { tr } = useLang();
  return (
    <ul className="mt-0.5 max-h-32 overflow-y-auto pl-3" data-testid={testId}>
      {list.map((e) => (
        <li key={`${e.side}:${e.path}:${e.reason}`} className="break-all">
          <span className="font-mono">{e.path}</span>
          <span className="text-slate-500">
            {' '}
            — {reasonText(tr, e)}（{sideText(tr, e.side)}）
          </span>
        </li>
      ))}
      {total > list.length && <li>{tr(`……另有 ${total - list.length} 项`, `…and ${total - list.length} more`, `…ほか ${total - list.length} 件`)}</li>}
    </ul>
  );
}

/** What the last mirror sync left behind, by name, so nobody leaves with files missing. */
export function MirrorReport({ report }: { report: MirrorReportData }) {
  const { tr } = useLang();
  return (
    <div className="mt-2 rounded-md border border-amber-200 bg-amber-50 px-2 py-1.5 text-[11px] leading-relaxed text-amber-900" data-testid="mirror-report">
      {report.unreadableCount > 0 && (
        <>
          <p className="font-medium" data-testid="mirror-report-unreadable-title">
            {tr(
              `${report.unreadableCount} 个文件或文件夹无法读取，已跳过（其余已同步）：`,
              `${report.unreadableCount} file(s) or folder(s) could not be read and were skipped (the rest synced):`,
              `${report.unreadableCount} 件のファイル・フォルダを読み取れず、スキップしました（他は同期済み）：`,
            )}
          </p>
          <Entries list={report.unreadable} total={report.unreadableCount} testId="mirror-report-unreadable" />
        </>
      )}
      {report.passedOverCount > 0 && (
        <>
          <p className="mt-1 font-medium" data-testid="mirror-report-passed-title">
            {tr(
              `${report.passedOverCount} 项未同步：`,
              `${report.passedOverCount} item(s) not synced:`,
              `${report.passedOverCount} 件は同期していません：`,
            )}
          </p>
          <Entries list={report.passedOver} total={report.passedOverCount} testId="mirror-report-passed" />
        </>
      )}
    </div>
  );
}
