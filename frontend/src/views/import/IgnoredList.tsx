import { ChevronDown, ChevronRight, EyeOff } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import type { IgnoredFileEntry } from './importCommands';

interface IgnoredListProps {
  entries: IgnoredFileEntry[];
  expanded: boolean;
  onToggle: () => void;
  onRestore: (entry: IgnoredFileEntry) => void;
}

export function IgnoredList({ entries, expanded, onToggle, onRestore }: IgnoredListProps) {
  const { tr } = useLang();
  return (
    <div className="rounded-xl border border-slate-200" data-testid="ignored-list">
      <button type="button" onClick={onToggle} aria-expanded={expanded} className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-xs text-slate-600 hover:bg-slate-50">
        {expanded ? <ChevronDown className="h-3.5 w-3.5" aria-hidden /> : <ChevronRight className="h-3.5 w-3.5" aria-hidden />}
        <EyeOff className="h-3.5 w-3.5 text-slate-400" aria-hidden />
        {tr(
          `本课题已永久忽略的文件 (${entries.length} 份 · 点击查看或恢复)`,
          `Files permanently ignored in this project (${entries.length} · click to view or restore)`,
          `この課題で永久に無視しているファイル（${entries.length} 件 · クリックで表示・復元）`,
        )}
      </button>
      {expanded && (
        <ul className="max-h-36 overflow-y-auto border-t border-slate-100">
          {entries.map((entry) => (
            <li key={`${entry.file_hash}:${entry.file_path}`} className="flex items-center gap-2 border-b border-slate-50 px-3 py-1.5 last:border-b-0">
              <div className="min-w-0 flex-1">
                <p className="truncate text-xs text-slate-700" title={entry.file_path}>
                  {entry.file_name}
                </p>
                {entry.file_path && <p className="truncate font-mono text-[10.5px] text-slate-400">{entry.file_path}</p>}
              </div>
              <button type="button" onClick={() => onRestore(entry)} className="shrink-0 rounded-md border border-slate-200 px-2 py-0.5 text-[11px] text-slate-600 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]">
                {tr('恢复扫描', 'Restore', '復元')}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
