import { Check } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import type { ExtensionGroup } from './reviewLogic';

interface ExtensionFilterProps {
  groups: ExtensionGroup[];
  pending: number;
  selected: number;
  later: number;
  onSelectAll: (selected: boolean) => void;
  onExtension: (ext: string, selected: boolean) => void;
}

export function ExtensionFilter({ groups, pending, selected, later, onSelectAll, onExtension }: ExtensionFilterProps) {
  const { tr } = useLang();
  return (
    <div className="rounded-xl border border-slate-200 bg-slate-50/60 p-3" data-testid="extension-filter">
      <div className="mb-2 flex flex-wrap items-center gap-2">
        <p className="min-w-0 flex-1 text-xs text-slate-600">
          {tr(
            `按文件类型一键筛选（点击类型标签即可在本次跳过或恢复，共 ${pending} 份：本次转录 ${selected} 份 · 稍后扫描 ${later} 份）`,
            `Filter by file type (click a tag to skip or restore it for this run; ${pending} total: ${selected} selected · ${later} later)`,
            `ファイル種別で一括選択（タグをクリックで今回除外／復元。全 ${pending} 件：今回転写 ${selected} 件 · 後でスキャン ${later} 件）`,
          )}
        </p>
        <button type="button" onClick={() => onSelectAll(true)} className="text-xs text-[var(--pm-accent)] hover:underline">
          {tr('全选', 'Select All', 'すべて選択')}
        </button>
        <button type="button" onClick={() => onSelectAll(false)} className="text-xs text-slate-500 hover:underline">
          {tr('全部稍后扫描', 'Skip All for Now', 'すべて後でスキャン')}
        </button>
      </div>
      <div className="flex flex-wrap gap-1.5">
        {groups.map((group) => {
          const all = group.selected === group.total;
          const none = group.selected === 0;
          const cls = all
            ? 'border-indigo-500 bg-indigo-500 text-white'
            : none
              ? 'border-dashed border-slate-300 bg-white text-slate-500'
              : 'border-amber-300 bg-amber-50 text-amber-800';
          return (
            <button
              key={group.ext}
              type="button"
              data-testid="ext-chip"
              data-ext={group.ext}
              onClick={() => onExtension(group.ext, !all)}
              title={
                all
                  ? tr(
                      `点击在本次跳过全部 .${group.ext} 文件（共 ${group.total} 份，下次增量扫描仍会列出）`,
                      `Click to skip all .${group.ext} files this run (${group.total}; the next incremental scan lists them again)`,
                      `クリックで .${group.ext} を今回すべて除外（${group.total} 件、次回の増分スキャンで再表示）`,
                    )
                  : tr(
                      `点击将全部 .${group.ext} 文件纳入本次转录（共 ${group.total} 份）`,
                      `Click to include all .${group.ext} files in this run (${group.total})`,
                      `クリックで .${group.ext} をすべて今回の転写に含める（${group.total} 件）`,
                    )
              }
              className={`inline-flex items-center gap-1 rounded-full border px-2.5 py-0.5 font-mono text-[11.5px] transition ${cls}`}
            >
              {all && <Check className="h-3 w-3" aria-hidden />}.{group.ext}
              <span className="font-sans">
                ({all ? group.total : none ? `${tr('跳过', 'skip', '除外')} ${group.total}` : `${group.selected}/${group.total}`})
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
