import { Check } from 'lucide-react';
import { useLang } from '../../hooks/useLang';
import { LensBadge } from './LensBadge';
import type { ProjectRecord } from './projectTypes';
import { countEn } from '../../core/lang';

interface ProjectListRowProps {
  project: ProjectRecord;
  active: boolean;
  groups: readonly string[];
  onSelect: () => void;
  onMove: (group: string) => void;
}

export function ProjectListRow({ project, active, groups, onSelect, onMove }: ProjectListRowProps) {
  const { tr } = useLang();
  const docs = project.doc_count ?? 0;
  const pages = project.page_count ?? 0;
  return (
    <div
      className={`group/row flex items-center gap-1 rounded-lg pr-1 ${active ? 'bg-[var(--pm-accent-soft)]' : 'hover:bg-slate-100'}`}
      data-testid="project-row"
      data-case-id={project.id}
    >
      <button type="button" onClick={onSelect} className="flex min-w-0 flex-1 items-start gap-2 px-2 py-1.5 text-left">
        <span className="mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center text-[var(--pm-accent)]">{active && <Check className="h-3.5 w-3.5" aria-hidden />}</span>
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-1.5">
            <span className={`truncate text-[13px] ${active ? 'font-semibold text-slate-900' : 'text-slate-800'}`}>{project.name}</span>
            <LensBadge discipline={project.discipline} />
          </span>
          <span className="block truncate text-[11px] text-slate-500">
            {tr(`${docs} 篇文献 · ${pages} 页`, `${countEn(docs, 'source')} · ${countEn(pages, 'page')}`, `${docs} 件の文献 · ${pages} 頁`)}
            {project.case_number ? ` · ${project.case_number}` : ''}
          </span>
        </span>
      </button>
      {groups.length > 0 && (
        <select
          aria-label={tr('归入分组…', 'Move to group…', 'グループへ移動…')}
          value=""
          onChange={(event) => {
            const value = event.target.value;
            if (value !== '') onMove(value === '\u0000' ? '' : value);
          }}
          className="hidden max-w-[108px] shrink-0 rounded-md border border-slate-200 bg-white px-1 py-0.5 text-[11px] text-slate-600 group-focus-within/row:block group-hover/row:block"
        >
          <option value="">{tr('归入分组…', 'Move to group…', 'グループへ移動…')}</option>
          <option value={'\u0000'}>{tr('未分组', 'Ungrouped', '未分類')}</option>
          {groups.map((group) => (
            <option key={group} value={group}>
              {group}
            </option>
          ))}
        </select>
      )}
    </div>
  );
}
