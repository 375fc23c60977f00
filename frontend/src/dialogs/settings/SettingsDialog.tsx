// The workbench settings dialog: compute plans and routing, rendering and OCR options, speech
// recognition, the database path and the routing and compliance switches. Plan picks, deletes and
// routing changes apply at once; everything typed waits for "保存配置".
import { Info, Layers, Loader2, UserRound } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Dialog, DialogCloseButton, DialogTitle } from '../../components/Dialog';
import { LanguageCard } from '../../components/LanguageCard';
import { client } from '../../core/client';
import { readStored, writeStored } from '../../core/storage';
import { ENTERPRISE_FIRM_ENABLED_KEY } from '../../core/storageKeys';
import type { PublicProfile, PublicSettings } from '../../core/settingsTypes';
import { MODE_CARDS, PLAN_TEMPLATES, templateByKey, templateLabel, type PlanMode, type PlanTemplate } from './catalog';
import { CheckRow } from './controls';
import { EssentialBlock } from './EssentialBlock';
import { DatabasePath, OptionsRow } from './GeneralOptions';
import { ModeCards } from './ModeCards';
import { PlanCards } from './PlanCards';
import { PlanEditor } from './PlanEditor';
import { ModelProbePanel } from './ModelProbePanel';
import { EmbeddingPanel } from './EmbeddingPanel';
import { useLang } from '../../hooks/useLang';
import { McpCaseCard } from '../../views/mcp/McpCaseCard';
import { McpPanel } from '../../views/mcp/McpPanel';
import type { McpCase } from '../../views/mcp/mcpTypes';
import { useMcpPanel } from '../../views/mcp/useMcpPanel';
import {
  applyLocalChoice,
  channelChange,
  channelsAfterPlanSave,
  draftFromProfile,
  draftFromTemplate,
  generalFormError,
  planDraftError,
  generalFromSettings,
  INITIAL_DRAFT,
  initialChannels,
  initialEditor,
  lanSwitchFrom,
  messages,
  routingChange,
  settingsPayload,
  upsertPayload,
  type Channels,
  type GeneralForm,
  type PlanDraft,
  type RoutingMode,
  storedPlanFor,
} from './planLogic';
import { RoutingBox } from './RoutingBox';
import { SpeechCard } from './SpeechCard';
import { planLabel, planName } from '../../core/planNames';

export interface SettingsDialogProps {
  openModal: boolean;
  initialTab?: 'vlm' | 'mcp';
  focusCaseCompute?: boolean;
  launchSeq?: number;
  settings: PublicSettings | null | undefined;
  /** The project list, for the panel of outside AI clients. */
  cases?: unknown[];
  activeCase?: { id?: string; security_level?: string | null } | null;
  authStatus?: unknown;
  onClose: () => void;
  onSaved: (settings: PublicSettings) => void;
  onCaseChanged?: () => void;
  /** Opens the account dialog (the host closes this one first). */
  onOpenAccount?: () => void;
}

interface Message {
  text: string;
  tone: 'ok' | 'error' | 'info';
}

const FOCUS_DELAY_MS = 60;
const EDIT_KEY_DELAY_MS = 40;


export function SettingsDialog(props: SettingsDialogProps) {
  const { openModal, settings, activeCase, onClose, onSaved } = props;
  const initialTab = props.initialTab ?? 'vlm';
  const focusCaseCompute = props.focusCaseCompute ?? false;
  const launchSeq = props.launchSeq ?? 0;
  const { tr } = useLang();

  const [draft, setDraft] = useState<PlanDraft>(INITIAL_DRAFT);
  const [planKey, setPlanKey] = useState('');
  const [channels, setChannels] = useState<Channels>({ routing: 'unified', vlm: '', chat: '' });
  const [form, setForm] = useState<GeneralForm | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [saving, setSaving] = useState(false);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [lanOn, setLanOn] = useState(() => lanSwitchFrom(readStored(ENTERPRISE_FIRM_ENABLED_KEY)));
  const [lanNotice, setLanNotice] = useState(false);
  // Something typed or switched that "保存配置" has not stored yet: in the plan editor (the plan
  // or its key), or in the rest of the form.
  const [planDirty, setPlanDirty] = useState(false);
  const [formDirty, setFormDirty] = useState(false);
  const dirty = planDirty || formDirty;
  const setDirty = (value: boolean) => {
    setPlanDirty(value);
    setFormDirty(value);
  };
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  const [askClose, setAskClose] = useState(false);
  // A pick that would replace the plan in the editor while it holds edits: asked about first.
  const [pendingSwitch, setPendingSwitch] = useState<(() => void) | null>(null);
  // The settings this dialog's own command just answered: the editor stays on the plan it shows.
  const ownAnswer = useRef<PublicSettings | null>(null);
  const [planToDelete, setPlanToDelete] = useState<PublicProfile | null>(null);
  const [tab, setTab] = useState<'vlm' | 'mcp'>(initialTab);
  // A new value whenever what the MCP panels show may have changed: opening, settings, project, tab.
  const mcpReload = useMemo(() => ({}), [openModal, settings, activeCase?.id, initialTab, launchSeq]);
  // A new value when the user opens the panels anew: what they said before is cleared.
  const mcpReset = useMemo(() => ({}), [openModal, activeCase?.id, initialTab, launchSeq]);
  const [mcp, mcpActions] = useMcpPanel(openModal, mcpReload, tr, props.onCaseChanged, mcpReset);
  const projectList = (props.cases ?? []) as McpCase[];
  const activeProject = activeCase?.id ? (projectList.find((c) => c.id === activeCase.id) ?? null) : null;

  const draftRef = useRef(draft);
  draftRef.current = draft;
  const essentialKeyRef = useRef<HTMLInputElement>(null);
  const editorKeyRef = useRef<HTMLInputElement>(null);
  const editorRef = useRef<HTMLDivElement>(null);
  const lastLaunch = useRef<{ open: boolean; tab: string; seq: number } | null>(null);
  const lastContent = useRef<string | null>(null);

  const advanced = settings?.advanced_mode === true;
  const plans: PublicProfile[] = settings?.profiles ?? [];

  // Brings the key field, or the plan editor, into view for the project's compute.
  const focusForProject = useCallback((requiresKey: boolean) => {
    const key = [editorKeyRef.current, essentialKeyRef.current].find((el) => el && !el.disabled);
    if (requiresKey && key) {
      key.scrollIntoView({ behavior: 'smooth', block: 'center' });
      key.focus({ preventScroll: true });
      return;
    }
    editorRef.current?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }, []);

  // Every new settings object, opening and relaunch re-initialise the form from the settings.
  useEffect(() => {
    if (!openModal) {
      lastLaunch.current = null;
      return;
    }
    if (!settings) return;
    const last = lastLaunch.current;
    const relaunch = last === null || last.tab !== initialTab || last.seq !== launchSeq;
    lastLaunch.current = { open: true, tab: initialTab, seq: launchSeq };
    // Settings or projects that change behind an open dialog never overwrite what the user typed,
    // and a reload that brings the same settings back leaves the form (and the plan in the editor) alone.
    const content = JSON.stringify([settings, activeCase?.id ?? null, activeCase?.security_level ?? null]);
    // The answer of a pick, a delete or a save made here: the editor keeps the plan just picked.
    const own = ownAnswer.current === settings;
    ownAnswer.current = null;
    if (!relaunch && (own || dirtyRef.current || content === lastContent.current)) {
      if (own) lastContent.current = content;
      return;
    }
    lastContent.current = content;

    const start = initialEditor(settings, activeCase, focusCaseCompute, draftRef.current);
    setDraft(start.draft);
    setPlanKey('');
    setChannels(initialChannels(settings));
    setForm(generalFromSettings(settings));
    setTemplatesOpen(false);
    setDirty(false);
    // Messages set after a command of this dialog stay; a new opening starts clean. A question
    // open over the dialog stays through a reload, unless its plan is gone.
    if (relaunch) {
      setMessage(null);
      setTab(initialTab);
      setAskClose(false);
      setPlanToDelete(null);
    } else {
      setPlanToDelete((asked) => (asked && settings.profiles.some((p) => p.id === asked.id) ? asked : null));
    }

    if (!focusCaseCompute || initialTab !== 'vlm') return;
    const timer = setTimeout(() => focusForProject(start.draft.requiresKey), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [openModal, settings, activeCase, focusCaseCompute, initialTab, launchSeq, focusForProject]);

  if (!openModal || !settings || !form) return null;

  const patchDraft = (patch: Partial<PlanDraft>) => {
    setPlanDirty(true);
    setDraft((d) => ({ ...d, ...patch }));
  };
  const patchForm = (patch: Partial<GeneralForm>) => {
    setFormDirty(true);
    setForm((f) => (f ? { ...f, ...patch } : f));
  };
  const typeKey = (value: string) => {
    setPlanDirty(true);
    setPlanKey(value);
  };
  // A change this dialog made itself: its answer does not reset the editor (see the effect).
  const savedHere = (next: PublicSettings) => {
    ownAnswer.current = next;
    onSaved(next);
  };
  // Replacing the plan in the editor while it holds edits asks first, as closing does.
  const switchEditor = (run: () => void) => {
    if (planDirty) setPendingSwitch(() => run);
    else run();
  };
  // Closing with unsaved edits asks first.
  const requestClose = () => {
    if (dirty) setAskClose(true);
    else onClose();
  };
  const fail = (text: string): Message => ({ text, tone: 'error' });
  const ok = (text: string): Message => ({ text, tone: 'ok' });

  const loadPlan = (plan: PublicProfile) => {
    setDraft(draftFromProfile(plan));
    setPlanKey('');
    setPlanDirty(false);
  };

  const loadTemplate = (template: PlanTemplate) => {
    // A preset whose plan is stored already: that plan is edited, not a second one made.
    const stored = storedPlanFor(draftFromTemplate(template), plans);
    if (stored) {
      loadPlan(stored);
      setTemplatesOpen(false);
      return;
    }
    setDraft(draftFromTemplate(template));
    setPlanKey('');
    setPlanDirty(false);
    setTemplatesOpen(false);
    setMessage({ text: messages.templateLoaded(templateLabel(template, tr), tr), tone: 'info' });
  };

  const pickPlan = async (plan: PublicProfile) => {
    loadPlan(plan);
    setMessage(null);
    if (channels.routing === 'split') {
      setMessage({ text: messages.planLoadedSplit(planLabel(plan, tr), tr), tone: 'info' });
      return;
    }
    try {
      const next = await client.selectModelProfile({ profileId: plan.id });
      setChannels((c) => ({ ...c, vlm: next.active_profile_id }));
      savedHere(next);
      setMessage(ok(messages.planSwitched(planLabel(plan, tr), tr)));
    } catch (reason) {
      setMessage(fail(messages.switchFailed(reason, tr)));
    }
  };

  const pickMode = (mode: PlanMode) => {
    if (mode === 'on_premise' && !lanOn) {
      setLanNotice(true);
      return;
    }
    setLanNotice(false);
    const plan = plans.find((p) => p.mode === mode);
    if (plan) {
      void pickPlan(plan);
      return;
    }
    const card = MODE_CARDS.find((c) => c.id === mode);
    const template = card && templateByKey(card.defaultTemplate);
    if (template) loadTemplate(template);
  };

  const pickProvider = (provider: string) => {
    const template = PLAN_TEMPLATES.find((t) => t.mode === 'byok' && t.provider === provider);
    if (template) loadTemplate(template);
  };

  const turnLanOn = () => {
    writeStored(ENTERPRISE_FIRM_ENABLED_KEY, '1');
    setLanOn(true);
    setLanNotice(false);
    setMessage({ text: messages.lanOn(tr), tone: 'ok' });
  };

  const changeRouting = async (mode: RoutingMode) => {
    const change = routingChange(mode, channels, settings);
    setChannels(change.channels);
    try {
      savedHere(await client.updateSettings({ payload: change.payload }));
    } catch (reason) {
      setMessage(fail(messages.routingFailed(reason, tr)));
    }
  };

  const changeChannel = async (channel: 'vlm' | 'chat', planId: string) => {
    const change = channelChange(channel, planId, channels);
    setChannels(change.channels);
    const plan = plans.find((p) => p.id === planId);
    if (plan) loadPlan(plan);
    try {
      savedHere(await client.updateSettings({ payload: change.payload }));
    } catch (reason) {
      setMessage(fail(messages.channelFailed(reason, tr)));
    }
  };

  const editChannelKey = (channel: 'vlm' | 'chat') => {
    const plan = plans.find((p) => p.id === (channel === 'vlm' ? channels.vlm : channels.chat));
    if (plan) loadPlan(plan);
    setTimeout(() => editorKeyRef.current?.focus(), EDIT_KEY_DELAY_MS);
  };

  const deletePlan = async (plan: PublicProfile) => {
    setPlanToDelete(null);
    setMessage(null);
    try {
      const next = await client.deleteModelProfile({ profileId: plan.id });
      savedHere(next);
      const active = next.profiles.find((p) => p.id === next.active_profile_id) ?? next.profiles[0];
      if (active) loadPlan(active);
      setMessage(ok(messages.deleted(tr)));
    } catch (reason) {
      setMessage(fail(messages.deleteFailed(reason, tr)));
    }
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    // Advanced-only fields are checked only where they are shown.
    const invalid = planDraftError(draft, tr) ?? (advanced ? generalFormError(form, tr) : null);
    if (invalid) {
      setMessage(fail(invalid));
      return;
    }
    setSaving(true);
    setMessage(null);
    // A draft of a preset whose plan is stored already edits that plan.
    const stored = storedPlanFor(draft, plans);
    const edited = stored ? { ...draft, id: stored.id } : draft;
    try {
      const planAnswer = await client.upsertModelProfile({ payload: upsertPayload(edited, planKey, channels) });
      const { activeId, llmId } = channelsAfterPlanSave(planAnswer, edited, channels);
      // A new plan is now stored: a second save must edit it, not add another.
      const storedId = edited.id ?? planAnswer.active_profile_id;
      if (draft.id === null) setDraft((d) => ({ ...d, id: storedId }));
      const next = await client.updateSettings({ payload: settingsPayload(form, channels.routing, activeId, llmId) });
      savedHere(next);
      // The editor holds the plan as stored (its name and address as the core keeps them).
      const saved = next.profiles.find((p) => p.id === storedId);
      if (saved) loadPlan(saved);
      setPlanKey('');
      setForm((f) => (f ? { ...f, asrKey: '' } : f));
      setDirty(false);
      setMessage(ok(messages.saved(tr)));
    } catch (reason) {
      setMessage(fail(messages.saveFailed(reason, tr)));
    } finally {
      setSaving(false);
    }
  };

  const editedPlan = draft.id === null ? undefined : plans.find((p) => p.id === draft.id);
  const maskedKey = editedPlan?.has_api_key ? editedPlan.api_key_masked : '';
  const templates = PLAN_TEMPLATES.filter((t) => lanOn || t.mode !== 'on_premise');

  return (
    <Dialog
      open
      onClose={requestClose}
      testId="settings-dialog"
      className="flex max-h-[90vh] w-full max-w-3xl flex-col overflow-hidden rounded-2xl border border-slate-200 bg-[var(--pm-canvas)] shadow-2xl"
    >
      <header className="flex items-center gap-3 border-b border-slate-200 bg-white px-5 py-3.5">
        <DialogTitle id="settings-dialog-title" className="text-base font-semibold text-slate-900">
          {tr('工作台设置', 'Workbench Settings', 'ワークベンチ設定')}
        </DialogTitle>
        <div className="inline-flex rounded-lg border border-slate-200 bg-slate-50 p-0.5" role="tablist" aria-label={tr('设置分类', 'Settings sections', '設定の種類')}>
          {(
            [
              ['vlm', tr('算力与本地库', 'Compute & Local Library', 'AIエンジン・ライブラリ')],
              ['mcp', tr('连接外部 AI', 'Connect External AI', '外部AI連携 (MCP)')],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              data-testid={`settings-tab-${id}`}
              onClick={() => setTab(id)}
              className={`rounded-md px-2.5 py-1 text-xs font-medium transition ${
                tab === id ? 'bg-white text-[var(--pm-accent)] shadow-xs ring-1 ring-slate-200' : 'text-slate-600 hover:text-slate-800'
              }`}
            >
              {label}
            </button>
          ))}
        </div>
        {advanced && (
          <span className="rounded-full bg-amber-50 px-2 py-0.5 text-[11px] font-medium text-amber-800 ring-1 ring-amber-200 ring-inset" data-testid="advanced-badge">
            {tr('进阶模式已开启', 'Advanced Mode ON', '上級者モード ON')}
          </span>
        )}
        <span className="ml-auto">
          <DialogCloseButton label={tr('关闭', 'Close', '閉じる')} onClose={requestClose} />
        </span>
      </header>

      {tab === 'mcp' && (
        <div className="flex min-h-0 flex-1 flex-col">
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
            <McpPanel cases={projectList} advanced={advanced} state={mcp} actions={mcpActions} />
          </div>
          <footer className="flex items-center justify-end gap-2 border-t border-slate-200 bg-white px-5 py-3">
            <button
              type="button"
              data-testid="mcp-done"
              onClick={requestClose}
              className="rounded-lg border border-transparent bg-indigo-600 px-4 py-2 text-sm font-medium text-white shadow-sm"
            >
              {tr('完成', 'Done', '完了')}
            </button>
          </footer>
        </div>
      )}
      <form noValidate onSubmit={save} className={`min-h-0 flex-1 flex-col ${tab === 'vlm' ? 'flex' : 'hidden'}`}>
        <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-5 py-4">
          <LanguageCard />
          <section className="space-y-3 rounded-xl border border-slate-200 bg-white p-4 shadow-xs" data-testid="compute-section">
            <div className="flex flex-wrap items-center gap-2">
              <Layers className="h-4 w-4 text-[var(--pm-accent)]" aria-hidden />
              <h3 className="min-w-0 flex-1 text-sm font-semibold text-slate-800">
                {tr('选择模型接入方式（4 种途径）', 'Choose Model Compute Channel (4 Modes)', 'AIモデル接続方式の選択（4モード）')}
              </h3>
              {advanced && (
                <button
                  type="button"
                  data-testid="templates-toggle"
                  aria-expanded={templatesOpen}
                  onClick={() => setTemplatesOpen((v) => !v)}
                  className={`rounded-lg border px-2.5 py-1 text-xs font-medium transition ${
                    templatesOpen
                      ? 'border-[var(--pm-accent)] bg-[var(--pm-accent-soft,#e0eef2)] text-[var(--pm-accent)]'
                      : 'border-slate-200 bg-white text-slate-600 hover:border-slate-300'
                  }`}
                >
                  {tr('更多厂商模板', 'Provider Presets', 'プリセット一覧')}
                </button>
              )}
            </div>

            <ModeCards tr={tr} mode={draft.mode} lanOn={lanOn} onPick={(mode) => switchEditor(() => pickMode(mode))} />

            {lanNotice && !lanOn && (
              <div className="flex flex-wrap items-center gap-3 rounded-xl border border-sky-200 bg-sky-50 px-3.5 py-2.5" data-testid="lan-notice">
                <Info className="h-4 w-4 shrink-0 text-sky-600" aria-hidden />
                <p className="min-w-0 flex-1 text-[12.5px] leading-snug text-sky-900">
                  {tr(
                    '实验室 / 课题组局域网本地部署模型当前已锁定，开启后可连接局域网内其他主机 Ollama 或内网 GPU 集群。',
                    'Lab / Campus LAN On-Premise mode is locked. Enable it to connect to lab or campus LAN Ollama or vLLM servers.',
                    '研究室内LANモデルはロック中です。有効化するとLAN内の Ollama / vLLM サーバーに接続できます。',
                  )}
                </p>
                <button
                  type="button"
                  onClick={turnLanOn}
                  className="rounded-lg bg-sky-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-sky-700"
                >
                  {tr('开启局域网模型', 'Enable LAN Mode', 'LANモードを有効化')}
                </button>
              </div>
            )}

            {!advanced && (
              <EssentialBlock
                tr={tr}
                draft={draft}
                maskedKey={maskedKey}
                keyInput={planKey}
                keyRef={essentialKeyRef}
                onKeyInput={typeKey}
                onProvider={(provider) => switchEditor(() => pickProvider(provider))}
                onDraft={patchDraft}
                onLocalChoice={(value) => {
                  setPlanDirty(true);
                  setDraft((d) => applyLocalChoice(d, value));
                }}
              />
            )}

            {advanced && templatesOpen && (
              <div className="rounded-xl border border-slate-200 bg-slate-50/70 p-3.5" data-testid="templates-panel">
                <p className="mb-2.5 text-xs text-slate-500">
                  {tr(
                    '选择厂商或本地推理模板（点击载入表单，填写后点击底部「保存配置」即可新增）：',
                    'Select a provider or local engine template (loads into form below; click Save to add):',
                    'プロバイダまたはローカル推論テンプレートを選択（下部のフォームに読込後、「保存」で追加）：',
                  )}
                </p>
                <div className="flex flex-wrap gap-1.5">
                  {templates.map((t) => (
                    <button
                      key={t.key}
                      type="button"
                      data-testid={`template-${t.key}`}
                      onClick={() => switchEditor(() => loadTemplate(t))}
                      className="rounded-lg border border-slate-200 bg-white px-2.5 py-1.5 text-xs text-slate-700 hover:border-[var(--pm-accent)] hover:text-[var(--pm-accent)]"
                    >
                      {templateLabel(t, tr)}
                    </button>
                  ))}
                </div>
              </div>
            )}

            {advanced && (
              <RoutingBox
                tr={tr}
                plans={plans}
                channels={channels}
                onRouting={(mode) => void changeRouting(mode)}
                onChannel={(channel, id) => switchEditor(() => void changeChannel(channel, id))}
                onEditKey={(channel) => switchEditor(() => editChannelKey(channel))}
              />
            )}

            {advanced && (
              <PlanCards
                tr={tr}
                plans={plans}
                channels={channels}
                editingId={draft.id}
                onPick={(plan) => switchEditor(() => void pickPlan(plan))}
                onDelete={setPlanToDelete}
              />
            )}

            <div className="space-y-0.5 border-t border-slate-100 pt-2">
              {advanced && (
                <CheckRow
                  testId="opt-auto-route"
                  checked={form.autoRoute}
                  onChange={(autoRoute) => patchForm({ autoRoute })}
                  label={tr(
                    '按课题保密级别自动路由本地算力',
                    'Auto-route local compute by project security level',
                    '課題の機密レベルに応じローカルAIへ自動ルーティング',
                  )}
                  hint={tr(
                    '：打开「本地绝密」或「实验室节点」课题时自动切换本地/内网方案',
                    ': Automatically switches to Local / LAN profiles for "Local Only" or "Campus / Lab LAN" projects',
                    '：「完全ローカル」「研究室内ノード」課題を開く際、自動的にローカル/LANへ切替',
                  )}
                />
              )}
              <CheckRow
                testId="opt-compliance-lock"
                checked={form.complianceLock}
                onChange={(complianceLock) => patchForm({ complianceLock })}
                label={tr(
                  '仅限境内节点（防数据出境合规锁）',
                  'Mainland China Endpoints Only (Cross-Border Data Lock)',
                  '中国本土ノード限定ロック（越境データ転送遮断）',
                )}
                hint={tr(
                  '：开启后硬拦截境外模型端点（如 OpenAI / OpenRouter），仅允许本机离线、局域网及境内节点',
                  ': Blocks non-CN cloud endpoints (OpenAI / OpenRouter), allowing only localhost, LAN, and domestic nodes',
                  '：有効時は海外クラウドAPIを遮断し、ローカル・LAN・中国国内ノードのみ許可',
                )}
              />
              {advanced && (
                <CheckRow
                  testId="opt-telemetry"
                  checked={form.telemetry}
                  onChange={(telemetry) => patchForm({ telemetry })}
                  label={tr(
                    '自动上报脱敏运行与错误诊断日志',
                    'Auto-report sanitized error & crash diagnostics',
                    '匿名化した動作・エラー診断ログを自動送信',
                  )}
                  hint={tr(
                    '：仅上报错误码、耗时与用量统计，严格剥离课题名、文献名、全文正文与 API Key；「本地绝密 / 内网专有」课题始终硬性禁用',
                    ': Uploads sanitized error codes & usage metrics only (never project names, file names, content, or API keys; strictly disabled for "Local Only" and "Campus / Lab LAN" projects)',
                    '：エラーコード・所要時間・利用統計のみ送信し、課題名・文献名・本文・APIキーは厳格に除外。「完全ローカル / 研究室内」課題では常に無効',
                  )}
                />
              )}
            </div>
          </section>

          {!advanced && (
            <p className="rounded-xl border border-dashed border-slate-300 bg-white/60 px-4 py-3 text-xs leading-relaxed text-slate-500" data-testid="essential-tip">
              {tr(
                '提示：当前为默认精简设置。如需配置 PDF DPI、2D 网格、双通道任务拆分、语音转写 (ASR)、向量检索底座或诊断日志上报，可在窗口底栏右侧「模式」或窗口标题栏菜单中勾选「进阶模式」。',
                "Tip: Showing essential settings. Enable 'Advanced Mode' from the bottom status bar or the window's header-bar menu to configure DPI, tile grid, split routing, ASR, vector index, or diagnostics.",
                'ヒント：現在は標準のシンプル設定です。PDF DPI・2Dグリッド・2系統分割・音声転記（ASR）・ベクトル索引・診断ログ送信を調整する場合は、画面下部バーまたはウィンドウのヘッダーバーメニューで「上級者モード」を有効にしてください。',
              )}
            </p>
          )}

          {advanced && (
            <>
              <PlanEditor
                tr={tr}
                draft={draft}
                maskedKey={maskedKey}
                keyInput={planKey}
                keyRef={editorKeyRef}
                editorRef={editorRef}
                onDraft={patchDraft}
                onKeyInput={typeKey}
              />
              <ModelProbePanel tr={tr} draft={draft} keyInput={planKey} onDraft={patchDraft} />
              {activeCase?.id && <EmbeddingPanel tr={tr} caseId={activeCase.id} />}
              <OptionsRow tr={tr} form={form} onChange={patchForm} />
              <SpeechCard
                tr={tr}
                form={form}
                maskedKey={settings.has_asr_api_key ? settings.asr_api_key_masked : ''}
                onChange={patchForm}
              />
              <DatabasePath tr={tr} form={form} onChange={patchForm} />
              {activeProject && <McpCaseCard project={activeProject} state={mcp} actions={mcpActions} />}
            </>
          )}
        </div>

        {message && (
          <div
            role="status"
            data-testid="settings-message"
            data-tone={message.tone}
            className={`whitespace-pre-line border-t px-5 py-2.5 text-[13px] leading-snug break-words ${
              message.tone === 'error'
                ? 'border-rose-200 bg-rose-50 text-rose-800'
                : message.tone === 'ok'
                  ? 'border-emerald-200 bg-emerald-50 text-emerald-800'
                  : 'border-sky-200 bg-sky-50 text-sky-900'
            }`}
          >
            {message.text}
          </div>
        )}

        <footer className="flex items-center justify-end gap-2 border-t border-slate-200 bg-white px-5 py-3">
          {props.onOpenAccount && (
            <button type="button" onClick={() => (dirty ? setAskClose(true) : props.onOpenAccount?.())} data-testid="settings-account" className="mr-auto flex items-center gap-1 rounded-lg px-2 py-2 text-sm text-slate-600 hover:text-slate-900">
              <UserRound className="h-4 w-4" aria-hidden />
              {tr('账户', 'Account', 'アカウント')}
            </button>
          )}
          <button
            type="button"
            onClick={requestClose}
            className="rounded-lg border border-slate-200 bg-white px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50"
          >
            {tr('关闭', 'Close', '閉じる')}
          </button>
          <button
            type="submit"
            disabled={saving}
            data-testid="settings-save"
            className="inline-flex items-center gap-1.5 rounded-lg border border-transparent bg-indigo-600 px-4 py-2 text-sm font-medium text-white shadow-sm hover:bg-indigo-700 disabled:cursor-wait"
          >
            {saving && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
            {saving ? tr('保存中…', 'Saving…', '保存中…') : tr('保存配置', 'Save Settings', '設定を保存')}
          </button>
        </footer>
      </form>

      <ConfirmDialog
        open={askClose}
        testId="settings-discard"
        title={tr('放弃未保存的修改？', 'Discard unsaved changes?', '未保存の変更を破棄しますか？')}
        confirmLabel={tr('放弃修改并关闭', 'Discard and Close', '破棄して閉じる')}
        cancelLabel={tr('继续编辑', 'Keep Editing', '編集を続ける')}
        danger
        onCancel={() => setAskClose(false)}
        onConfirm={() => {
          setAskClose(false);
          setDirty(false);
          onClose();
        }}
      >
        {tr(
          '设置中有尚未点击「保存配置」的修改，关闭后这些修改将丢失。',
          'Some changes have not been stored with "Save Settings"; closing loses them.',
          '「設定を保存」で保存していない変更があります。閉じると失われます。',
        )}
      </ConfirmDialog>
      <ConfirmDialog
        open={pendingSwitch !== null}
        testId="settings-switch-plan"
        title={tr('放弃方案编辑器里的修改？', 'Discard the changes in the profile editor?', 'プロファイル編集中の変更を破棄しますか？')}
        confirmLabel={tr('放弃修改并切换', 'Discard and Switch', '破棄して切り替える')}
        cancelLabel={tr('继续编辑', 'Keep Editing', '編集を続ける')}
        danger
        onCancel={() => setPendingSwitch(null)}
        onConfirm={() => {
          const run = pendingSwitch;
          setPendingSwitch(null);
          setPlanDirty(false);
          run?.();
        }}
      >
        {tr(
          '方案编辑器里有尚未点击「保存配置」的修改（如模型名或 API Key），切换后这些修改将丢失。',
          'The profile editor holds changes not yet stored with "Save Settings" (a model name or an API key, say); switching loses them.',
          'プロファイル編集欄に「設定を保存」で保存していない変更（モデル名や API キーなど）があります。切り替えると失われます。',
        )}
      </ConfirmDialog>
      <ConfirmDialog
        open={planToDelete !== null}
        testId="plan-delete-confirm"
        title={tr('删除算力方案？', 'Delete compute profile?', 'プロファイルを削除しますか？')}
        confirmLabel={tr('删除方案', 'Delete Profile', 'プロファイル削除')}
        cancelLabel={tr('取消', 'Cancel', 'キャンセル')}
        danger
        onCancel={() => setPlanToDelete(null)}
        onConfirm={() => {
          if (planToDelete) void deletePlan(planToDelete);
        }}
      >
        {planToDelete &&
          tr(
            `将删除算力方案「${planToDelete.name}」${planToDelete.has_api_key ? '，其保存的 API Key 也一并删除' : ''}。此操作无法撤销。`,
            `The compute profile "${planName(planToDelete, 'en')}" will be deleted${planToDelete.has_api_key ? ', together with its stored API key' : ''}. This cannot be undone.`,
            `プロファイル「${planName(planToDelete, 'ja')}」を削除します${planToDelete.has_api_key ? '（保存済みの API キーも削除されます）' : ''}。元に戻せません。`,
          )}
      </ConfirmDialog>
    </Dialog>
  );
}
