// The strip along the top of the main window: the project switcher with its groups on the left,
// the active project's actions on the right, and the create, edit and delete dialogs.
import { ChevronDown, Download, Headphones, Loader2, MessageSquare, Plug, Plus, TriangleAlert, Cpu, UserRound, X } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { client } from '../../core/client';
import { EVENT_OPEN_NEW_CASE, on } from '../../core/eventBus';
import type { PublicSettings } from '../../core/settingsTypes';
import type { LocalAuthStatus } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { useMenuDismiss } from '../../hooks/useMenuDismiss';
import { errorText } from '../import/progressEvents';
import type { QueueView } from '../import/useIngestionQueue';
import { computeStatus } from './computeStatus';
import { useRoutedReadiness } from '../../hooks/useRoutedReadiness';
import { DropZoneButton } from './DropZoneButton';
import { LensBadge } from './LensBadge';
import { groupNames, readCollapsed, toggleCollapsed, writeCollapsed, type CollapsedMap } from './projectList';
import { ScanNewButton } from './ScanNewButton';
import type { ProjectRecord } from './projectTypes';
import type { CreateCaseInput, UpdateCaseInput } from './useProjectHandlers';
import { useStatusChip } from './useStatusChip';
import { outcomeCounts, useImportOutcomes } from './useImportOutcomes';
import { gatewayRegionText } from '../../dialogs/maker/coreTexts';
import { countEn } from '../../core/lang';

// The dialogs load when first asked for, not with the first screen.
const CreateProjectDialog = lazy(() => import('./CreateProjectDialog').then((m) => ({ default: m.CreateProjectDialog })));
const EditProjectDialog = lazy(() => import('./EditProjectDialog').then((m) => ({ default: m.EditProjectDialog })));
// So is the drop-down's list: its code starts loading when the pointer or focus reaches the button.
const loadProjectSwitcher = () => import('./ProjectSwitcher');
const ProjectSwitcher = lazy(() => loadProjectSwitcher().then((m) => ({ default: m.ProjectSwitcher })));

export interface ProjectBarProps {
  cases: ProjectRecord[];
  activeCase: ProjectRecord | null;
  settings: PublicSettings | null;
  authStatus: LocalAuthStatus | null;
  chatOpen: boolean;
  liveCompanionOpen: boolean;
  importQueue: QueueView;
  updateBadge?: ReactNode;
  onSelectCase: (caseId: string) => void;
  onCreateCase: (input: CreateCaseInput) => Promise<void>;
  onUpdateCase: (input: UpdateCaseInput) => Promise<void>;
  onDeleteCase: (caseId: string) => Promise<void>;
  onCaseMutated: (caseId?: string | null) => void;
  // Doors of later subsystems: each shows only when its piece exists.
  onToggleChat?: () => void;
  onToggleLiveCompanion?: () => void;
  onOpenImport: () => void;
  onOpenExport?: () => void;
  onOpenSettings: () => void;
  onOpenComputeSettings?: () => void;
  onOpenMcpSettings?: () => void;
  onOpenAccount?: () => void;
}

type CreateRequest = { group: string } | null;

function useGroups(caseCount: number) {
  const [stored, setStored] = useState<string[]>([]);
  const refresh = useCallback(() => {
    client
      .listCaseGroups()
      .then((list) => setStored(Array.isArray(list) ? list : []))
      .catch(() => {});
  }, []);
  useEffect(refresh, [refresh, caseCount]);
  return { stored, setStored, refresh };
}

const barButton =
  'flex h-8 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg px-2.5 text-xs font-medium transition disabled:cursor-not-allowed disabled:opacity-45';

export function ProjectBar(props: ProjectBarProps) {
  const { cases, activeCase, settings, authStatus, importQueue: queue } = props;
  const { tr, lang } = useLang();
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [collapsed, setCollapsed] = useState<CollapsedMap>(() => readCollapsed());
  const [createRequest, setCreateRequest] = useState<CreateRequest>(null);
  // The project the edit dialog was opened on: it stays that project's dialog while another tab
  // renames or deletes it, or another project becomes the active one.
  const [editing, setEditing] = useState<ProjectRecord | null>(null);
  const editOpen = editing !== null;
  const editedProject = editing ? (cases.find((c) => c.id === editing.id) ?? editing) : null;
  const { chip, show } = useStatusChip();
  // What the active project's imports left for the user, as the vault keeps it for every window.
  const outcomes = useImportOutcomes(activeCase?.id ?? null);
  // A refusal before any batch could start (a refused start, refused staging) is this window's
  // own: it shows until dismissed or the next batch.
  const [refusalSeen, setRefusalSeen] = useState<string | null>(null);
  const refusal = queue.lastOutcome?.kind === 'failed' && queue.lastOutcome.total === queue.lastOutcome.failed && !queue.activeJobId && queue.lastOutcomeId !== refusalSeen ? queue.lastOutcomeId : null;
  const dismissFailure = () => {
    if (refusal) setRefusalSeen(refusal);
    void outcomes.dismiss();
  };
  const groupsState = useGroups(cases.length);
  const groups = groupNames(groupsState.stored, cases);

  const buttonRef = useRef<HTMLButtonElement>(null);
  const dropdownRef = useRef<HTMLDivElement>(null);
  const outsideRefs = useRef([buttonRef, dropdownRef]).current;
  const close = useCallback(() => setOpen(false), []);
  useMenuDismiss(open, outsideRefs, close);

  // The stored groups are read again whenever the drop-down opens or closes.
  const firstRender = useRef(true);
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    groupsState.refresh();
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const openCreate = useCallback(
    (group?: string) => {
      setOpen(false);
      setCreateRequest({ group: group ?? activeCase?.group_name?.trim() ?? '' });
    },
    [activeCase],
  );

  useEffect(() => on(EVENT_OPEN_NEW_CASE, () => setCreateRequest({ group: '' })), []);

  const flipCollapsed = (key: string) => {
    setCollapsed((prev) => {
      const next = toggleCollapsed(prev, key);
      writeCollapsed(next);
      return next;
    });
  };

  const groupAction = async (run: () => Promise<string[]>, mutate: boolean): Promise<boolean> => {
    try {
      const list = await run();
      groupsState.setStored(Array.isArray(list) ? list : []);
      if (mutate) props.onCaseMutated(activeCase?.id ?? null);
      return true;
    } catch (reason) {
      show('err', errorText(reason));
      return false;
    }
  };

  const moveProject = async (caseId: string, group: string) => {
    try {
      await client.setCaseGroup({ caseId, groupName: group });
      groupsState.refresh();
      props.onCaseMutated(activeCase?.id ?? caseId);
    } catch (reason) {
      show('err', errorText(reason));
    }
  };

  const vlmReadiness = useRoutedReadiness(activeCase, settings, 'vlm', lang);
  const llmReadiness = useRoutedReadiness(activeCase, settings, 'llm', lang);
  const status = computeStatus(activeCase, settings, gatewayRegionText(authStatus, lang) || null, lang, tr, { vlm: vlmReadiness, llm: llmReadiness });
  const mcpCount = cases.filter((c) => c.mcp_enabled === true).length;
  const importBusy = queue.running || queue.finalizingSync;
  // The project's imports left failures, files without their content or pages to review: the bar
  // says so, in every window and across reloads, until the user dismisses them or the files are
  // imported again cleanly.
  const counts = outcomeCounts(outcomes.outcomes);
  const lastFailure =
    counts.failed > 0
      ? tr(`${counts.failed} 份导入失败`, `${counts.failed} failed`, `${counts.failed} 件失敗`)
      : refusal
        ? tr('导入失败', 'Import failed', '取込失敗')
        : counts.attention > 0
          ? tr(`${counts.attention} 份需处理`, `${counts.attention} need attention`, `${counts.attention} 件要対応`)
          : counts.review > 0
            ? tr(`${counts.review} 份需复核`, `${counts.review} to review`, `${counts.review} 件要確認`)
            : null;
  const failureTone =
    counts.failed > 0 || refusal
      ? 'border-red-200 bg-red-50 text-red-700 hover:bg-red-100'
      : 'border-amber-300 bg-amber-50 text-amber-800 hover:bg-amber-100';
  // The chip opens the review with the project's remembered items and their causes; rows of a
  // batch of this project that this window ran stay as they are (they hold those items too).
  const openFailures = () => {
    const ownRows = queue.rowsCaseId === activeCase?.id && queue.lastOutcome !== null;
    if (activeCase && !queue.running && !refusal && !ownRows && outcomes.outcomes.length > 0) queue.loadOutcomes(activeCase.id, outcomes.outcomes);
    props.onOpenImport();
  };
  const openCompute = props.onOpenComputeSettings ?? props.onOpenSettings;
  const openMcp = props.onOpenMcpSettings;

  return (
    <div className="relative flex h-11 shrink-0 items-center gap-2 pb-1.5" data-testid="project-bar">
      <div className="relative flex min-w-0 items-center gap-1.5">
        <button
          ref={buttonRef}
          type="button"
          onClick={() => setOpen((v) => !v)}
          onPointerEnter={() => void loadProjectSwitcher()}
          onFocus={() => void loadProjectSwitcher()}
          aria-expanded={open}
          aria-haspopup="listbox"
          data-testid="project-button"
          title={activeCase ? `${activeCase.name}${activeCase.source_dir ? ` · ${activeCase.source_dir}` : ''}` : undefined}
          className="flex h-8 max-w-[46vw] min-w-[220px] items-center gap-2 rounded-lg border bg-[var(--pm-surface)] px-2.5 text-left shadow-xs transition hover:border-[var(--pm-border-strong)]"
          style={{ borderColor: 'var(--pm-border)' }}
        >
          {activeCase ? (
            <>
              {activeCase.group_name && (
                <span className="shrink-0 rounded bg-slate-100 px-1.5 py-px text-[10.5px] text-slate-500" data-testid="active-group-badge">
                  {activeCase.group_name}
                </span>
              )}
              <span className="min-w-0 truncate text-[13px] font-semibold" style={{ color: 'var(--pm-text)' }} data-testid="active-project-name">
                {activeCase.name}
              </span>
              <LensBadge discipline={activeCase.discipline} />
              <span className="ml-auto shrink-0 pl-1 font-mono text-[11px]" style={{ color: 'var(--pm-text-muted)' }} data-testid="active-project-counts">
                {tr(
                  `${activeCase.doc_count ?? 0}篇·${activeCase.page_count ?? 0}页`,
                  `${countEn(activeCase.doc_count ?? 0, 'source')} · ${countEn(activeCase.page_count ?? 0, 'page')}`,
                  `${activeCase.doc_count ?? 0}件·${activeCase.page_count ?? 0}頁`,
                )}
              </span>
            </>
          ) : (
            <span className="min-w-0 flex-1 truncate text-[13px]" style={{ color: 'var(--pm-text-muted)' }}>
              {tr('选择或新增课题…', 'Select or create project…', '課題を選択または作成…')}
            </span>
          )}
          <ChevronDown className={`h-3.5 w-3.5 shrink-0 transition ${open ? 'rotate-180' : ''}`} style={{ color: 'var(--pm-text-muted)' }} aria-hidden />
        </button>
        <button
          type="button"
          onClick={() => openCreate()}
          data-testid="new-project-button"
          className={`${barButton} border bg-[var(--pm-surface)] hover:text-[var(--pm-accent)]`}
          style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
        >
          <Plus className="h-3.5 w-3.5" aria-hidden />
          {tr('新增', 'New', '新規')}
        </button>
        {open && (
          <Suspense fallback={null}>
            <ProjectSwitcher
              ref={dropdownRef}
              projects={cases}
              activeId={activeCase?.id ?? null}
              groups={groups}
              collapsed={collapsed}
              filter={filter}
              onFilter={setFilter}
              onToggleCollapsed={flipCollapsed}
              onSelect={(id) => {
                setOpen(false);
                props.onSelectCase(id);
              }}
              onNewProject={openCreate}
              onEdit={
                activeCase
                  ? () => {
                      setOpen(false);
                      setEditing(activeCase);
                    }
                  : null
              }
              onCreateGroup={(name) => groupAction(() => client.createCaseGroup({ name }), false)}
              onRenameGroup={(oldName, newName) => void groupAction(() => client.renameCaseGroup({ oldName, newName }), true)}
              onDeleteGroup={(name) => void groupAction(() => client.deleteCaseGroup({ name }), true)}
              onMoveProject={(caseId, group) => void moveProject(caseId, group)}
            />
          </Suspense>
        )}
      </div>

      <div className="ml-auto flex min-w-0 items-center gap-1.5">
        {chip && (
          <span
            role="status"
            data-testid="status-chip"
            data-kind={chip.kind}
            className={`hidden max-w-[34vw] truncate rounded-full border px-2.5 py-1 text-[11.5px] md:block ${
              chip.kind === 'ok' ? 'border-emerald-200 bg-emerald-50 text-emerald-700' : 'border-red-200 bg-red-50 text-red-700'
            }`}
            title={chip.text}
          >
            {chip.text}
          </span>
        )}
        {importBusy && (
          <button
            type="button"
            onClick={props.onOpenImport}
            data-testid="import-progress-button"
            className={`${barButton} border border-indigo-200 bg-indigo-50 text-indigo-700 hover:bg-indigo-100`}
          >
            <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
            {queue.finalizingSync ? tr('归档中', 'Filing', '整理中') : `${queue.completedCount}/${queue.items.length}`}
          </button>
        )}
        {!importBusy && lastFailure && (
          <button
            type="button"
            onClick={openFailures}
            data-testid="import-failed-button"
            title={refusal ? (queue.errorMsg ?? lastFailure) : lastFailure}
            className={`${barButton} rounded-r-none border ${failureTone}`}
          >
            <TriangleAlert className="h-3.5 w-3.5" aria-hidden />
            {lastFailure}
          </button>
        )}
        {!importBusy && lastFailure && (
          <button
            type="button"
            onClick={dismissFailure}
            data-testid="import-failed-dismiss"
            aria-label={tr('不再提示这次导入的结果', 'Dismiss this import result', 'この取り込み結果を閉じる')}
            title={tr('不再提示这次导入的结果', 'Dismiss this import result', 'この取り込み結果を閉じる')}
            className={`${barButton} -ml-1.5 rounded-l-none border border-l-0 px-1.5 ${failureTone}`}
          >
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        )}
        {status.visible && (
          <button
            type="button"
            onClick={openCompute}
            title={status.tooltip}
            data-testid="compute-status"
            data-ready={status.ready ? 'true' : 'false'}
            className={`${barButton} max-w-[240px] border ${status.ready ? 'border-slate-200 bg-white text-slate-600' : 'border-amber-200 bg-amber-50 text-amber-700'}`}
          >
            {status.ready ? <Cpu className="h-3.5 w-3.5 shrink-0" aria-hidden /> : <TriangleAlert className="h-3.5 w-3.5 shrink-0" aria-hidden />}
            {status.ready && <span className="truncate">{status.label}</span>}
          </button>
        )}
        <ScanNewButton
          activeCase={activeCase}
          queue={queue}
          className={`${barButton} border bg-[var(--pm-surface)] hover:text-[var(--pm-accent)]`}
          onOpenImport={props.onOpenImport}
          onCaseMutated={(id) => props.onCaseMutated(id)}
          onStatus={show}
        />
        <DropZoneButton activeCase={activeCase} queue={queue} onOpenImport={props.onOpenImport} onCaseMutated={(id) => props.onCaseMutated(id)} onStatus={show} dialogOpen={createRequest !== null || editOpen} />
        {props.onOpenMcpSettings && (
        <button
          type="button"
          onClick={openMcp}
          title={
            mcpCount > 0
              ? tr(
                  `一键挂载与管理外部 AI（已开放 ${mcpCount} 个课题给 Cursor / Claude / Overleaf 助手）`,
                  `Connect & manage external AI (${countEn(mcpCount, 'project')} open to Cursor / Claude / Overleaf assistants)`,
                  `外部AIの接続と管理（${mcpCount} 件の課題を Cursor / Claude / Overleaf に公開中）`,
                )
              : tr(
                  '连接本机外部 AI（Cursor / Claude / Kimi 等），授权只读研读课题文献',
                  'Connect local external AI (Cursor / Claude / Kimi …) with read-only access to project sources',
                  'ローカルの外部AI（Cursor / Claude / Kimi など）に課題文献の読み取りを許可',
                )
          }
          className={`${barButton} border bg-[var(--pm-surface)] hover:text-[var(--pm-accent)]`}
          style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
        >
          <span className="relative">
            <Plug className="h-3.5 w-3.5" aria-hidden />
            {mcpCount > 0 && <span className="absolute -top-0.5 -right-0.5 h-1.5 w-1.5 rounded-full bg-emerald-500" />}
          </span>
          <span className="hidden min-[1440px]:inline">{tr('接外部AI', 'External AI', '外部AI連携')}</span>
        </button>
        )}
        {props.onOpenExport && (
        <button
          type="button"
          disabled={!activeCase || !props.onOpenExport}
          onClick={props.onOpenExport}
          title={tr('导出', 'Export', 'エクスポート')}
          aria-label={tr('导出', 'Export', 'エクスポート')}
          className={`${barButton} border bg-[var(--pm-surface)] hover:text-[var(--pm-accent)]`}
          style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
        >
          <Download className="h-3.5 w-3.5" aria-hidden />
          <span className="hidden min-[1440px]:inline">{tr('导出', 'Export', 'エクスポート')}</span>
        </button>
        )}
        {props.onToggleLiveCompanion && (
          <button
            type="button"
            disabled={!activeCase}
            onClick={props.onToggleLiveCompanion}
            aria-pressed={props.liveCompanionOpen}
            title={tr('课堂 / 组会实时伴学副驾', 'Live Lecture & Seminar Companion', '講義・ゼミ リアルタイム伴走アシスタント')}
            data-testid="live-companion-toggle"
            className={`${barButton} border ${props.liveCompanionOpen ? 'border-[var(--pm-accent)] bg-[var(--pm-accent-soft)] text-[var(--pm-accent)]' : 'bg-[var(--pm-surface)]'}`}
            style={props.liveCompanionOpen ? undefined : { borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
          >
            <Headphones className="h-3.5 w-3.5" aria-hidden />
            <span className="hidden min-[1440px]:inline">{tr('伴学', 'Live', '伴学')}</span>
          </button>
        )}
        {props.onOpenAccount && (
          <button
            type="button"
            onClick={props.onOpenAccount}
            data-testid="bar-account"
            title={authStatus?.logged_in && authStatus.email ? tr(`账户 · ${authStatus.email}`, `Account · ${authStatus.email}`, `アカウント · ${authStatus.email}`) : tr('账户', 'Account', 'アカウント')}
            aria-label={tr('账户', 'Account', 'アカウント')}
            className={`${barButton} border bg-[var(--pm-surface)] hover:text-[var(--pm-accent)]`}
            style={{ borderColor: 'var(--pm-border)', color: 'var(--pm-text-secondary)' }}
          >
            <span className="relative">
              <UserRound className="h-3.5 w-3.5" aria-hidden />
              {authStatus?.logged_in && <span className="absolute -top-0.5 -right-0.5 h-1.5 w-1.5 rounded-full bg-emerald-500" />}
            </span>
          </button>
        )}
        {props.onToggleChat && (
        <button
          type="button"
          disabled={!activeCase}
          onClick={props.onToggleChat}
          title={props.chatOpen ? tr('收起对话 (Ctrl+J)', 'Hide chat (Ctrl+J)', 'チャットを閉じる (Ctrl+J)') : tr('打开学术文献溯源与写作工坊对话 (Ctrl+J)', 'Open the cited-research & writing chat (Ctrl+J)', '文献出典つき研究・執筆チャットを開く (Ctrl+J)')}
          className={`${barButton} ${props.chatOpen ? 'pm-chat-cta-active' : 'pm-chat-cta'} bg-[var(--pm-accent)] text-[var(--pm-accent-fg)] shadow-sm hover:opacity-90`}
        >
          <MessageSquare className="h-3.5 w-3.5" aria-hidden />
          {tr('对话', 'Chat', 'チャット')}
        </button>
        )}
        {props.updateBadge && (
          <>
            <span className="mx-0.5 h-5 w-px" style={{ background: 'var(--pm-border)' }} />
            {props.updateBadge}
          </>
        )}
      </div>

      <Suspense fallback={null}>
      {createRequest && (
        <CreateProjectDialog
          initialGroup={createRequest.group}
          groups={groups}
          settings={settings}
          onCreateCase={props.onCreateCase}
          onCreated={() => {
            groupsState.refresh();
            setCreateRequest(null);
          }}
          onClose={() => setCreateRequest(null)}
          returnFocusTo={() => buttonRef.current}
        />
      )}
      {editedProject && (
        <EditProjectDialog
          key={editedProject.id}
          project={editedProject}
          groups={groups}
          onUpdateCase={props.onUpdateCase}
          onDeleteCase={props.onDeleteCase}
          onCaseMutated={(id) => props.onCaseMutated(id)}
          onSaved={() => {
            groupsState.refresh();
            setEditing(null);
          }}
          onClose={() => setEditing(null)}
          returnFocusTo={() => buttonRef.current}
        />
      )}
      </Suspense>
    </div>
  );
}
