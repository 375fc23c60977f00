import { ChevronDown, ChevronRight, FileX2 } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import { leftOutFileNote, leftOutGroups, leftOutGroupTitle, leftOutHeading, type LeftOutReport } from './leftOut';

interface LeftOutListProps {
  report: LeftOutReport;
  expanded: boolean;
  onToggle: () => void;
}

/** The files the last scan did not list, grouped by why. */
export function LeftOutList({ report, expanded, onToggle }: LeftOutListProps) {
  const { tr } = useLang();
  const groups = leftOutGroups(report);
  return (
    <div className="rounded-xl border border-slate-200" data-testid="left-out-list">
      <button type="button" onClick={onToggle} aria-expanded={expanded} className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-xs text-slate-600 hover:bg-slate-50">
        {expanded ? <ChevronDown className="h-3.5 w-3.5" aria-hidden /> : <ChevronRight className="h-3.5 w-3.5" aria-hidden />}
        <FileX2 className="h-3.5 w-3.5 text-slate-400" aria-hidden />
        {leftOutHeading(report, tr)}
      </button>
      {expanded && (
        <div className="max-h-44 overflow-y-auto border-t border-slate-100">
          {groups.map((g) => {
            const unlisted = g.count - g.files.length;
            return (
              <section key={g.kind} className="border-b border-slate-50 px-3 py-1.5 last:border-b-0" data-testid="left-out-group" data-kind={g.kind}>
                <p className="text-[11px] font-medium text-slate-600">
                  {leftOutGroupTitle(g.kind, tr)} · {g.count}
                </p>
                <ul>
                  {g.files.map((f) => (
                    <li key={`${f.kind}:${f.path}`} className="flex items-baseline gap-2 text-[11px] text-slate-500">
                      <span className="min-w-0 truncate" title={f.path}>
                        {f.file_name || f.path}
                      </span>
                      {leftOutFileNote(f, tr) !== '' && (
                        <span className="min-w-0 shrink truncate text-slate-400" title={leftOutFileNote(f, tr)} data-testid="left-out-note">
                          {leftOutFileNote(f, tr)}
                        </span>
                      )}
                      {f.zip_source ? <span className="shrink-0 text-slate-400">{tr(`来自 ${f.zip_source}`, `from ${f.zip_source}`, `${f.zip_source} から`)}</span> : null}
                    </li>
                  ))}
                </ul>
                {unlisted > 0 && (
                  <p className="text-[11px] text-slate-400">{tr(`另有 ${unlisted} 份未逐一列出`, `${unlisted} more not listed one by one`, `ほか ${unlisted} 件は個別に表示していません`)}</p>
                )}
              </section>
            );
          })}
        </div>
      )}
    </div>
  );
}
