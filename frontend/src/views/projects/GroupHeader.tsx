import { ChevronDown, ChevronRight, FolderX, Pencil, Plus } from 'lucide-react';
import { useState } from 'react';
import { useLang } from '../../hooks/useLang';

interface GroupHeaderProps {
  /** Null for the ungrouped section, which has no actions. */
  name: string | null;
  count: number;
  collapsed: boolean;
  onToggle: () => void;
  onNewProject?: () => void;
  onRename?: (newName: string) => void;
  onRemove?: () => void;
}

export function GroupHeader({ name, count, collapsed, onToggle, onNewProject, onRename, onRemove }: GroupHeaderProps) {
  const { tr } = useLang();
  const [renaming, setRenaming] = useState<string | null>(null);
  const label = name ?? tr('未分组', 'Ungrouped', '未分類');

  const finishRename = () => {
    if (renaming === null) return;
    const next = renaming.trim();
    setRenaming(null);
    if (next !== '' && name !== null && next !== name) onRename?.(next);
  };

  if (renaming !== null) {
    return (
      <div className="px-2 py-1">
        <input
          autoFocus
          aria-label={tr('重命名分组', 'Rename group', 'グループ名を変更')}
          value={renaming}
          onChange={(event) => setRenaming(event.target.value)}
          onBlur={finishRename}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              finishRename();
            } else if (event.key === 'Escape') {
              event.stopPropagation();
              setRenaming(null);
            }
          }}
          className="w-full rounded-md border border-[var(--pm-accent)] bg-white px-2 py-1 text-xs outline-none"
        />
      </div>
    );
  }

  return (
    <div className="group/header flex items-center gap-1 rounded-md px-1.5 py-1 hover:bg-slate-100" data-testid="group-header" data-group={name ?? ''}>
      <button type="button" onClick={onToggle} aria-expanded={!collapsed} className="flex min-w-0 flex-1 items-center gap-1 text-left text-[11.5px] font-semibold tracking-wide text-slate-500">
        {collapsed ? <ChevronRight className="h-3.5 w-3.5 shrink-0" aria-hidden /> : <ChevronDown className="h-3.5 w-3.5 shrink-0" aria-hidden />}
        <span className="truncate">{label}</span>
        <span className="shrink-0 font-normal text-slate-400">({count})</span>
      </button>
      {name !== null && (
        <span className="hidden shrink-0 items-center gap-0.5 group-hover/header:flex group-focus-within/header:flex">
          <button type="button" onClick={onNewProject} title={tr('在此分组新建课题', 'New project in this group', 'このグループに課題を新規作成')} aria-label={tr('在此分组新建课题', 'New project in this group', 'このグループに課題を新規作成')} className="rounded p-0.5 text-slate-400 hover:bg-white hover:text-[var(--pm-accent)]">
            <Plus className="h-3.5 w-3.5" aria-hidden />
          </button>
          <button type="button" onClick={() => setRenaming(name)} title={tr('重命名分组', 'Rename group', 'グループ名を変更')} aria-label={tr('重命名分组', 'Rename group', 'グループ名を変更')} className="rounded p-0.5 text-slate-400 hover:bg-white hover:text-slate-700">
            <Pencil className="h-3 w-3" aria-hidden />
          </button>
          <button
            type="button"
            onClick={onRemove}
            title={tr('解散分组（组内课题保留并移回未分组）', 'Dissolve group (its projects stay and become ungrouped)', 'グループを解散（課題は残り未分類へ戻ります）')}
            aria-label={tr('解散分组', 'Dissolve group', 'グループを解散')}
            className="rounded p-0.5 text-slate-400 hover:bg-white hover:text-red-600"
          >
            <FolderX className="h-3.5 w-3.5" aria-hidden />
          </button>
        </span>
      )}
    </div>
  );
}
