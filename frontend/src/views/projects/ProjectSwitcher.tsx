import { FolderPlus, PencilLine, Plus, Search, X } from 'lucide-react';
import { forwardRef, useState } from 'react';
import { useLang } from '../../hooks/useLang';
import { GroupHeader } from './GroupHeader';
import { layoutList, type CollapsedMap } from './projectList';
import { ProjectListRow } from './ProjectListRow';
import type { ProjectRecord } from './projectTypes';

interface ProjectSwitcherProps {
  projects: ProjectRecord[];
  activeId: string | null;
  groups: string[];
  collapsed: CollapsedMap;
  filter: string;
  onFilter: (value: string) => void;
  onToggleCollapsed: (key: string) => void;
  onSelect: (caseId: string) => void;
  onNewProject: (group?: string) => void;
  onEdit: (() => void) | null;
  onCreateGroup: (name: string) => Promise<boolean>;
  onRenameGroup: (oldName: string, newName: string) => void;
  onDeleteGroup: (name: string) => void;
  onMoveProject: (caseId: string, group: string) => void;
}

// The project drop-down: filter, new-group form, the grouped list and the footer actions.
export const ProjectSwitcher = forwardRef<HTMLDivElement, ProjectSwitcherProps>(function ProjectSwitcher(props, ref) {
  const { projects, activeId, groups, collapsed, filter } = props;
  const { tr } = useLang();
  const [groupFormOpen, setGroupFormOpen] = useState(false);
  const [groupName, setGroupName] = useState('');
  const layout = layoutList(projects, groups, filter, collapsed);

  const submitGroup = async () => {
    if (groupName.trim() === '') return;
    if (await props.onCreateGroup(groupName)) {
      setGroupName('');
      setGroupFormOpen(false);
    }
  };

  const row = (project: ProjectRecord) => (
    <ProjectListRow
      key={project.id}
      project={project}
      active={project.id === activeId}
      groups={groups}
      onSelect={() => props.onSelect(project.id)}
      onMove={(group) => props.onMoveProject(project.id, group)}
    />
  );

  return (
    <div
      ref={ref}
      className="absolute top-full left-0 z-[200] mt-1.5 flex max-h-[min(560px,75vh)] w-[400px] flex-col overflow-hidden rounded-xl border border-slate-200 bg-white text-slate-800 shadow-xl"
      data-testid="project-dropdown"
    >
      <div className="space-y-2 border-b border-slate-100 p-2.5">
        <div className="relative">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 h-3.5 w-3.5 -translate-y-1/2 text-slate-400" aria-hidden />
          <input
            autoFocus
            value={filter}
            onChange={(event) => props.onFilter(event.target.value)}
            placeholder={tr(`筛选课题或分组（共 ${projects.length} 项）…`, `Filter projects or groups (${projects.length} total)…`, `課題またはグループで絞り込み（全 ${projects.length} 件）…`)}
            aria-label={tr('筛选课题', 'Filter projects', '課題を絞り込み')}
            className="w-full rounded-lg border border-slate-200 bg-slate-50 py-1.5 pr-7 pl-8 text-[13px] outline-none focus:border-[var(--pm-accent)] focus:bg-white"
          />
          {filter !== '' && (
            <button type="button" onClick={() => props.onFilter('')} aria-label={tr('清除筛选', 'Clear filter', '絞り込みをクリア')} className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-0.5 text-slate-400 hover:text-slate-700">
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          )}
        </div>
        {groupFormOpen ? (
          <form
            className="flex gap-1.5"
            onSubmit={(event) => {
              event.preventDefault();
              void submitGroup();
            }}
          >
            <input
              autoFocus
              value={groupName}
              onChange={(event) => setGroupName(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Escape') {
                  event.stopPropagation();
                  setGroupFormOpen(false);
                }
              }}
              placeholder={tr('输入分组名称（如：博士开题、概率论期末）…', 'Group name (e.g. PhD proposal, Probability final)…', 'グループ名（例：博士構想発表、確率論期末）…')}
              aria-label={tr('分组名称', 'Group name', 'グループ名')}
              className="min-w-0 flex-1 rounded-lg border border-slate-300 px-2.5 py-1 text-[13px] outline-none focus:border-[var(--pm-accent)]"
            />
            <button type="submit" disabled={groupName.trim() === ''} className="rounded-lg bg-[var(--pm-accent)] px-3 py-1 text-xs font-medium text-[var(--pm-accent-fg)] disabled:opacity-40">
              {tr('添加', 'Add', '追加')}
            </button>
            <button type="button" onClick={() => setGroupFormOpen(false)} aria-label={tr('取消', 'Cancel', 'キャンセル')} className="rounded-lg px-1.5 text-slate-400 hover:text-slate-700">
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          </form>
        ) : (
          <button type="button" onClick={() => setGroupFormOpen(true)} className="flex items-center gap-1 text-xs text-slate-500 hover:text-[var(--pm-accent)]">
            <FolderPlus className="h-3.5 w-3.5" aria-hidden />
            {tr('新建分组', 'New Group', '新規グループ')}
          </button>
        )}
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto p-1.5" data-testid="project-list">
        {projects.length === 0 && groups.length === 0 ? (
          <p className="px-3 py-6 text-center text-xs text-slate-400">
            {tr('暂无课题，点击下方「新建课题」开始', 'No projects yet — click "New Project" below to start', '課題はまだありません。下の「新規課題」から始めましょう')}
          </p>
        ) : layout.grouped ? (
          layout.sections.map((section) => (
            <div key={section.key} className="mb-1" data-testid="group-section" data-group={section.name ?? ''}>
              <GroupHeader
                name={section.name}
                count={section.projects.length}
                collapsed={section.collapsed}
                onToggle={() => props.onToggleCollapsed(section.key)}
                onNewProject={section.name !== null ? () => props.onNewProject(section.name!) : undefined}
                onRename={section.name !== null ? (next) => props.onRenameGroup(section.name!, next) : undefined}
                onRemove={section.name !== null ? () => props.onDeleteGroup(section.name!) : undefined}
              />
              {!section.collapsed && (
                <div className="pl-2">
                  {section.projects.length === 0 ? (
                    <p className="px-3 py-1.5 text-[11.5px] text-slate-400">
                      {tr('暂无课题（可将下方课题归入此组）', 'No projects yet (move projects below into this group)', '課題なし（下の課題をこのグループへ移動できます）')}
                    </p>
                  ) : (
                    section.projects.map(row)
                  )}
                </div>
              )}
            </div>
          ))
        ) : layout.flat.length === 0 ? (
          <p className="px-3 py-6 text-center text-xs text-slate-400">{tr('未找到匹配课题', 'No matching project', '該当する課題がありません')}</p>
        ) : (
          layout.flat.map(row)
        )}
      </div>

      <div className="flex items-center gap-2 border-t border-slate-100 bg-slate-50/70 p-2">
        <button type="button" onClick={() => props.onNewProject()} className="flex items-center gap-1 rounded-lg bg-[var(--pm-accent)] px-3 py-1.5 text-xs font-medium text-[var(--pm-accent-fg)] shadow-sm hover:opacity-90">
          <Plus className="h-3.5 w-3.5" aria-hidden />
          {tr('新建课题', 'New Project', '新規課題')}
        </button>
        {props.onEdit && (
          <button type="button" onClick={props.onEdit} className="flex items-center gap-1 rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-xs text-slate-700 hover:bg-slate-50">
            <PencilLine className="h-3.5 w-3.5" aria-hidden />
            {tr('编辑 / 离线迁移', 'Edit / Mirror', '編集 / オフライン移行')}
          </button>
        )}
      </div>
    </div>
  );
});
