// The application root: holds the state several pieces of the frame share, loads it at start,
// lays out the frame and hosts every dialog. Children get what they need as properties and report
// back through callbacks; between themselves they talk only through the UI event bus.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { client } from './core/client';
import { LazyBrowserDialogHost } from './components/LazyBrowserDialogHost';
import { failureText, setReportedProject } from './core/diagnostics';
import { setEdition } from './core/edition';
import {
  EVENT_ASK_CHAT,
  EVENT_CORE_CHANGED,
  EVENT_DATA_MUTATED,
  EVENT_FOCUS_EVIDENCE,
  EVENT_OPEN_NEW_CASE,
  EVENT_PREVIEW_EVIDENCE,
  emit,
  on,
  type EvidenceRef,
  type EvidenceMarks,
} from './core/eventBus';
import { documentForImportedFile } from './core/documentLookup';
import { listCases, listDocuments } from './core/optionalCommands';
import type { BBox } from './core/pageTypes';
import type { PublicSettings } from './core/settingsTypes';
import type { ViewId } from './core/viewCatalog';
import { onboardingDecision } from './dialogs/maker/makerLogic';
import { MountWhenOpened } from './components/MountWhenOpened';
import { LoadErrorBanner } from './frame/LoadErrorBanner';
import { GoneBanner, type GoneItem } from './frame/GoneBanner';
import { readTabStored, writeTabStored } from './core/storage';
import { ACTIVE_CASE_KEY } from './core/storageKeys';
import { NavRail } from './frame/NavRail';
import { StatusBar } from './frame/StatusBar';
import { UpdateBadge } from './frame/UpdateBadge';
import type { CaseSummary } from './frame/types';
import type { DocumentItem } from './core/generated/types';
import { WelcomePanel } from './frame/WelcomePanel';
import { useLang } from './hooks/useLang';
import { useShortcuts } from './hooks/useShortcuts';
import { useSignInStatus } from './hooks/useSignInStatus';
import { useSubscription } from './hooks/useSubscription';
import { useThemePrefs } from './hooks/useThemePrefs';
import { useUpdateCheck } from './hooks/useUpdateCheck';
import { useDeliverablesChoices } from './views/deliverables/deliverablesChoices';
import type { InterruptedBatch, QueueItem } from './views/import/queueTypes';
import { dismissInterruptedImport, listInterruptedImports } from './views/import/importCommands';
import { InterruptedImportsBanner } from './views/import/InterruptedImportsBanner';
import { useIngestionQueue } from './views/import/useIngestionQueue';
import { ProjectBar } from './views/projects/ProjectBar';
import type { ProjectRecord } from './views/projects/projectTypes';
import { useProjectHandlers } from './views/projects/useProjectHandlers';
import { LiteratureSidebar } from './views/sidebar/LiteratureSidebar';
import { anyDialogOpen } from './components/Dialog';

// The reader and the preview bring the Markdown, math and original-file renderers with them; they
// load when first shown, not with the first script.
const ReaderView = lazy(() => import('./views/reader/ReaderView'));
const EvidencePreview = lazy(() => import('./views/preview/EvidencePreview'));
const OrganizerView = lazy(() => import('./views/organizer/OrganizerView'));
const FeynmanView = lazy(() => import('./views/study/FeynmanView'));
const ProjectOverview = lazy(() => import('./views/overview/ProjectOverview'));
const ChatDrawer = lazy(() => import('./views/assistant/ChatDrawer'));
const PendingView = lazy(() => import('./views/pending/PendingView'));
const TimelineView = lazy(() => import('./views/review/TimelineView'));
const RedactionView = lazy(() => import('./views/redaction/RedactionView'));
const LiveCompanionPanel = lazy(() => import('./views/live/LiveCompanionPanel'));
// Dialogs are not part of the first screen either: each one's code loads when it is first opened.
const SettingsDialog = lazy(() => import('./dialogs/settings/SettingsDialog').then((m) => ({ default: m.SettingsDialog })));
const AccountDialog = lazy(() => import('./dialogs/maker/AccountDialog').then((m) => ({ default: m.AccountDialog })));
const UpdateDialog = lazy(() => import('./dialogs/maker/UpdateDialog').then((m) => ({ default: m.UpdateDialog })));
const OnboardingGuide = lazy(() => import('./dialogs/maker/OnboardingGuide').then((m) => ({ default: m.OnboardingGuide })));
// The export dialog's deliverables panel comes with the dialog, in the same round of loading.
const loadDeliverablesSection = () => import('./views/deliverables/DeliverablesSection');
const ExportDialog = lazy(() => Promise.all([import('./dialogs/export/ExportDialog'), loadDeliverablesSection()]).then(([m]) => ({ default: m.ExportDialog })));
const DeliverablesSection = lazy(loadDeliverablesSection);
const CommandPalette = lazy(() => import('./frame/CommandPalette').then((m) => ({ default: m.CommandPalette })));
const ImportReviewDialog = lazy(() => import('./views/import/ImportReviewDialog').then((m) => ({ default: m.ImportReviewDialog })));

// Main views present in this build. A view joins the rail and the palette when its component is
// added to the main panel below; until then the panel shows the welcome page.
const AVAILABLE_VIEWS: ReadonlySet<ViewId> = new Set<ViewId>(['reader', 'overview', 'anomalies', 'feynman', 'pending', 'timeline', 'redaction', 'organize']);
// Views with a pane of their own, beside which the literature sidebar stays hidden.
const OWN_PANE_VIEWS: ReadonlySet<ViewId> = new Set<ViewId>(['organize']);

interface SettingsRequest {
  open: boolean;
  tab: 'vlm' | 'mcp';
  focusCaseCompute: boolean;
  seq: number;
}

interface PreviewRequest {
  caseId: string;
  refs: EvidenceRef[];
  initialIndex: number;
}

// A rejected call carries the core's text; anything else is shown as it reads.
function loadErrorText(reason: unknown): string {
  return typeof reason === 'string' ? reason : failureText(reason);
}


/** Below this window width the chat drawer takes the sources panel's place. A 1280-pixel screen
 * leaves the desktop window's page about 1270 pixels, where the reader still fits beside both. */
const CHAT_WITH_SIDEBAR_MIN_WIDTH = 1200;
export default function App() {
  const { tr, lang } = useLang();
  const { theme, serifProse, toggleTheme, toggleSerif } = useThemePrefs();
  const signIn = useSignInStatus();
  const update = useUpdateCheck(lang);

  const [settings, setSettings] = useState<PublicSettings | null>(null);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [projects, setProjects] = useState<CaseSummary[]>([]);
  // The project this tab has open: a reload of the tab opens it again.
  const [activeCaseId, setActiveCaseIdOnly] = useState<string | null>(() => readTabStored(ACTIVE_CASE_KEY));
  const setActiveCaseId = useCallback((id: string | null) => {
    setActiveCaseIdOnly(id);
    writeTabStored(ACTIVE_CASE_KEY, id);
  }, []);
  // A project or document that went while this tab showed it (another window deleted it).
  const [gone, setGone] = useState<GoneItem | null>(null);
  // Deleted from this tab: its going needs no notice.
  const deletedHere = useRef<string | null>(null);
  const [documents, setDocuments] = useState<DocumentItem[]>([]);
  const [activeDocId, setActiveDocId] = useState<string | null>(null);
  const [pageNo, setPageNo] = useState(1);
  const [highlightTerm, setHighlightTermOnly] = useState<string | null>(null);
  // What the search hit that opened the page matched; it goes with its term.
  const [highlightMarks, setHighlightMarks] = useState<EvidenceMarks | null>(null);
  const setHighlightTerm = useCallback((term: string | null, marks: EvidenceMarks | null = null) => {
    setHighlightTermOnly(term);
    setHighlightMarks(term ? marks : null);
  }, []);
  const [focusBox, setFocusBox] = useState<BBox | null>(null);
  const [activeView, setActiveView] = useState<ViewId>('reader');
  const [lowConfidenceSeq, setLowConfidenceSeq] = useState(0);
  const [sidebarWanted, setSidebarWanted] = useState(true);
  const [chatOpen, setChatOpen] = useState(false);
  // The drawer's code loads on first open; it then stays mounted so a streamed answer survives closing it.
  const [chatMounted, setChatMounted] = useState(false);
  if (chatOpen && !chatMounted) setChatMounted(true);
  const chatMountedRef = useRef(chatMounted);
  chatMountedRef.current = chatMounted;
  const pendingAskRef = useRef<{ prompt: string; autoSend: boolean } | null>(null);
  // On a window too narrow for sources, reader and chat side by side, opening the chat folds the
  // sources panel away so the reader keeps its title and a usable transcript; closing the chat
  // brings the panel back (only when it was folded for the chat).
  const sidebarFoldedForChat = useRef(false);
  useEffect(() => {
    if (chatOpen && window.innerWidth < CHAT_WITH_SIDEBAR_MIN_WIDTH) {
      setSidebarWanted((wanted) => {
        if (wanted) sidebarFoldedForChat.current = true;
        return false;
      });
    } else if (!chatOpen && sidebarFoldedForChat.current) {
      sidebarFoldedForChat.current = false;
      setSidebarWanted(true);
    }
  }, [chatOpen]);
  const takePendingAsk = useCallback(() => {
    const ask = pendingAskRef.current;
    pendingAskRef.current = null;
    return ask;
  }, []);
  const [liveOpen, setLiveOpen] = useState(false);
  // Mounted from its first opening on, so its session outlives closing the panel.
  const [liveMounted, setLiveMounted] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [settingsRequest, setSettingsRequest] = useState<SettingsRequest>({ open: false, tab: 'vlm', focusCaseCompute: false, seq: 0 });
  const [preview, setPreview] = useState<PreviewRequest | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [accountOpen, setAccountOpen] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  const onboardingDecided = useRef(false);
  const importQueue = useIngestionQueue();
  // Batches an earlier run left unfinished, offered once at start.
  const [interrupted, setInterrupted] = useState<InterruptedBatch[]>([]);

  const activeCase = projects.find((project) => project.id === activeCaseId) ?? null;
  const projectsRef = useRef(projects);
  projectsRef.current = projects;
  // The deliverables export keeps its choices while the export dialog is closed.
  const deliverableChoices = useDeliverablesChoices(activeCase);
  const activeIdRef = useRef(activeCaseId);
  activeIdRef.current = activeCaseId;
  setReportedProject(activeCaseId);
  const keepDocRef = useRef(false);
  const activeDocRef = useRef(activeDocId);
  activeDocRef.current = activeDocId;

  // ---- reload ----

  const reload = useCallback((preferred?: string | null): Promise<void> => {
    return Promise.all([client.getSettings(), listCases<CaseSummary>()])
      .then(([nextSettings, nextProjects]) => {
        if (nextSettings.edition) setEdition(nextSettings.edition);
        setSettings(nextSettings);
        const list = Array.isArray(nextProjects) ? nextProjects : [];
        setProjects(list);
        setSettingsLoaded(true);
        setLoadError(null);
        const wanted = preferred ?? activeIdRef.current;
        const chosen = wanted && list.some((p) => p.id === wanted) ? wanted : (list[0]?.id ?? null);
        if (wanted && chosen !== wanted && wanted !== deletedHere.current) {
          const was = projectsRef.current.find((p) => p.id === wanted);
          setGone({ kind: 'project', id: wanted, name: was?.name ?? '' });
        }
        setActiveCaseId(chosen);
      })
      .catch((reason: unknown) => setLoadError(loadErrorText(reason)));
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  useEffect(() => {
    let current = true;
    listInterruptedImports()
      .then((list) => current && setInterrupted(list))
      .catch(() => {});
    return () => {
      current = false;
    };
  }, []);

  // ---- documents of the active project ----

  useEffect(() => {
    setPreview(null);
    if (!activeCaseId) {
      setDocuments([]);
      setActiveDocId(null);
      return;
    }
    const keep = keepDocRef.current;
    keepDocRef.current = false;
    let current = true;
    // A failure here is not caught: it reaches the report of unhandled failures.
    void listDocuments(activeCaseId).then((docs) => {
      if (!current) return;
      setDocuments(docs);
      if (keep && docs.some((d) => d.doc_id === activeDocRef.current)) return;
      const first = docs[0];
      setActiveDocId(first?.doc_id ?? null);
      setPageNo(first?.page_start ?? 1);
    });
    return () => {
      current = false;
    };
  }, [activeCaseId]);

  const documentsRef = useRef(documents);
  documentsRef.current = documents;
  const reloadDocumentsKeeping = useCallback((caseId: string) => {
    listDocuments(caseId)
      .then((docs) => {
        if (activeIdRef.current !== caseId) return;
        const open = activeDocRef.current;
        const was = open ? documentsRef.current.find((d) => d.doc_id === open) : undefined;
        setDocuments(docs);
        if (docs.some((d) => d.doc_id === open)) return;
        // A project gone with the document is said so rather than the document.
        if (was && open !== deletedHere.current) setGone((prev) => (prev?.kind === 'project' ? prev : { kind: 'document', id: was.doc_id, name: was.doc_title }));
        setActiveDocId(docs[0]?.doc_id ?? null);
        setPageNo(docs[0]?.page_start ?? 1);
      })
      .catch(() => {});
  }, []);

  // ---- operations handed down ----

  const selectView = useCallback((id: ViewId) => {
    setActiveView(id);
    if (id === 'pending') setLowConfidenceSeq((n) => n + 1);
  }, []);

  const clearDocument = useCallback(() => {
    setActiveDocId(null);
    setHighlightTerm(null);
    setFocusBox(null);
  }, []);

  const selectCase = useCallback((caseId: string) => {
    setActiveCaseId(caseId);
    setHighlightTerm(null);
    setFocusBox(null);
  }, []);

  const openImport = useCallback(() => setImportOpen(true), []);

  const continueInterrupted = useCallback(
    (batch: InterruptedBatch) => {
      if (importQueue.loadInterrupted(batch) === 0) return;
      setInterrupted((list) => list.filter((b) => b.job_id !== batch.job_id));
      if (activeIdRef.current !== batch.case_id) selectCase(batch.case_id);
      setImportOpen(true);
    },
    [importQueue, selectCase],
  );
  const dismissInterrupted = useCallback((batch: InterruptedBatch) => {
    setInterrupted((list) => list.filter((b) => b.job_id !== batch.job_id));
    void dismissInterruptedImport(batch.job_id).catch(() => {});
  }, []);
  const noteDeletedHere = useCallback((id: string) => {
    deletedHere.current = id;
  }, []);
  const projectHandlers = useProjectHandlers({ reload, clearDocument, queue: importQueue, openImport, onDeleted: noteDeletedHere });

  const selectDocument = useCallback((docId: string, page = 1) => {
    setActiveDocId(docId);
    setPageNo(page);
    setHighlightTerm(null);
    setFocusBox(null);
    setActiveView('reader');
  }, []);

  const changePage = useCallback((page: number) => {
    setPageNo(page);
    setFocusBox(null);
  }, []);

  const retranscribe = useCallback(
    (absolutePath: string) => {
      void importQueue.preloadSingleFile(absolutePath).then(() => setImportOpen(true));
    },
    [importQueue],
  );

  const onDocDeleted = useCallback(
    (docId: string) => {
      if (docId === activeDocRef.current) clearDocument();
    },
    [clearDocument],
  );

  const openImportedDocument = useCallback(
    (item: QueueItem) => {
      const caseId = activeIdRef.current;
      if (!caseId) return;
      void listDocuments(caseId)
        .then((docs) => {
          if (activeIdRef.current !== caseId) return;
          setDocuments(docs);
          const doc = documentForImportedFile(item, docs);
          if (!doc) return;
          setImportOpen(false);
          selectDocument(doc.doc_id, doc.page_start ?? 1);
        })
        .catch(() => {});
    },
    [selectDocument],
  );

  const toggleChat = useCallback(() => {
    setChatOpen((open) => {
      if (!open) setLiveOpen(false);
      return !open;
    });
  }, []);

  const toggleLive = useCallback(() => {
    setLiveOpen((open) => {
      if (!open) {
        setChatOpen(false);
        setLiveMounted(true);
      }
      return !open;
    });
  }, []);

  const closeLive = useCallback(() => setLiveOpen(false), []);

  const openChat = useCallback(() => {
    setLiveOpen(false);
    setChatOpen(true);
  }, []);

  const openSettings = useCallback(
    (tab: 'vlm' | 'mcp' = 'vlm', focusCaseCompute = false) =>
      setSettingsRequest((prev) => ({ open: true, tab, focusCaseCompute, seq: prev.seq + 1 })),
    [],
  );

  const onSettingsSaved = useCallback(
    (next: PublicSettings) => {
      setSettings(next);
      reload(activeIdRef.current);
    },
    [reload],
  );

  const toggleAdvancedMode = useCallback((wanted: boolean) => {
    client
      .updateSettings({ payload: { advanced_mode: wanted } })
      .then(setSettings)
      .catch(() => {});
  }, []);

  // ---- account, onboarding and updates ----

  // Once the settings, the projects and the sign-in status are in: open the guide on a first
  // start, or mark it done for a signed-in user who already has projects.
  useEffect(() => {
    if (onboardingDecided.current || !settingsLoaded || !signIn.authAsked || !settings) return;
    onboardingDecided.current = true;
    const decision = onboardingDecision(settings.onboarding_completed === true, signIn.authStatus?.logged_in === true, projects.length);
    if (decision === 'open') setOnboardingOpen(true);
    if (decision === 'mark_completed') {
      client
        .updateSettings({ payload: { onboarding_completed: true } })
        .then(setSettings)
        .catch(() => {});
    }
  }, [settingsLoaded, signIn.authAsked, signIn.authStatus, settings, projects.length]);

  const completeOnboarding = useCallback(
    (how: 'close' | 'create_case') => {
      setOnboardingOpen(false);
      if (settings?.onboarding_completed !== true) {
        client
          .updateSettings({ payload: { onboarding_completed: true } })
          .then(setSettings)
          .catch(() => {});
      }
      if (how === 'create_case') emit(EVENT_OPEN_NEW_CASE, {});
    },
    [settings],
  );

  // One modal layer at a time: a forced update replaces the guide (the application cannot be used
  // until it is installed); an offered one waits until the guide is done.
  const updateForced = update.updateInfo?.update_available === true && update.updateInfo?.force_update === true;
  const updateShown = update.dialogOpen && (updateForced || !onboardingOpen);
  const guideShown = onboardingOpen && !(update.dialogOpen && updateForced);

  const openUpdater = useCallback(() => {
    update.openDialog();
    update.requestCheck();
  }, [update]);

  // ---- bus messages, core events and shortcuts ----

  useEffect(() => {
    const offs = [
      on(EVENT_FOCUS_EVIDENCE, ({ caseId, docId, pageNo, highlightTerm, marks, bbox }) => {
        if (caseId !== activeIdRef.current) {
          keepDocRef.current = true;
          setActiveCaseId(caseId);
        }
        setActiveDocId(docId);
        activeDocRef.current = docId;
        setPageNo(pageNo);
        setHighlightTerm(highlightTerm ?? null, marks ?? null);
        setFocusBox((bbox as BBox | undefined) ?? null);
        setActiveView('reader');
      }),
      on(EVENT_PREVIEW_EVIDENCE, ({ caseId, refs, initialIndex }) => {
        if (refs.length > 0) setPreview({ caseId, refs, initialIndex: initialIndex ?? 0 });
      }),
      on(EVENT_DATA_MUTATED, ({ caseId }) => {
        // The whole reload: a project gone meanwhile is replaced, and said so.
        void reload();
        if (caseId === activeIdRef.current) reloadDocumentsKeeping(caseId);
      }),
      on(EVENT_ASK_CHAT, (ask) => {
        // Before the drawer's first open its code is not loaded: it takes the question when it mounts.
        if (!chatMountedRef.current) pendingAskRef.current = ask;
        openChat();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [openChat, reload, reloadDocumentsKeeping]);

  // Changes made in another window or tab (or by another client of the core) reach this one
  // as the core's announcement: the project list, the settings and the active project's
  // documents are read again, and the views hear what changed.
  useSubscription(
    () =>
      client.onDataMutated((change) => {
        void reload();
        if (change.caseId && change.caseId === activeIdRef.current) reloadDocumentsKeeping(change.caseId);
        emit(EVENT_CORE_CHANGED, change);
      }),
    [reload, reloadDocumentsKeeping],
  );
  // Another core on the vault (the desktop window beside a browser tab) announces nothing here:
  // a tab that comes back into view reads the list again.
  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === 'visible') void reload();
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [reload]);

  const settingsLoadedRef = useRef(settingsLoaded);
  settingsLoadedRef.current = settingsLoaded;
  useSubscription(
    () =>
      client.onAdvancedModeChanged((mode) => {
        if (settingsLoadedRef.current) setSettings((prev) => (prev ? { ...prev, advanced_mode: mode } : prev));
        client
          .getSettings()
          .then(setSettings)
          .catch(() => {});
      }),
    [],
  );

  // One modal layer at a time: over an open dialog (the guide, settings, a prompt) the palette and
  // the chat stay shut; the palette's own shortcut still closes it.
  useShortcuts({
    k: () => {
      if (!paletteOpen && anyDialogOpen()) return;
      setPaletteOpen((open) => !open);
    },
    b: () => setSidebarWanted((wanted) => !wanted),
    j: () => {
      if (!chatOpen && anyDialogOpen()) return;
      toggleChat();
    },
  });

  // ---- layout ----

  const ownPane = OWN_PANE_VIEWS.has(activeView);
  const sidebarShown = sidebarWanted && !ownPane;
  const mainLabel = useMemo(() => tr('主工作区', 'Main workspace', 'メイン作業領域'), [tr]);

  return (
    <div className="flex h-full flex-col" style={{ background: 'var(--pm-sidebar)', color: 'var(--pm-text)' }} data-chat-open={chatOpen || undefined}>
      {loadError !== null && <LoadErrorBanner error={loadError} onRetry={() => reload()} />}
      {gone && <GoneBanner gone={gone} onDismiss={() => setGone(null)} />}
      <InterruptedImportsBanner batches={interrupted} busy={importQueue.running} onContinue={continueInterrupted} onDismiss={dismissInterrupted} />
      <div className="flex min-h-0 flex-1">
        <NavRail
          activeView={activeView}
          activeCase={activeCase}
          theme={theme}
          serifProse={serifProse}
          sidebarOpen={sidebarShown}
          sidebarAutoHidden={ownPane}
          availableViews={AVAILABLE_VIEWS}
          onSelectView={selectView}
          onToggleTheme={toggleTheme}
          onToggleSerif={toggleSerif}
          onToggleSidebar={() => setSidebarWanted((wanted) => !wanted)}
          onOpenSettings={() => openSettings()}
          onOpenAccount={() => setAccountOpen(true)}
        />
        <div className="flex min-w-0 flex-1 flex-col pt-2 pr-2">
          <ProjectBar
            cases={projects as ProjectRecord[]}
            activeCase={activeCase as ProjectRecord | null}
            settings={settings}
            authStatus={signIn.authStatus}
            chatOpen={chatOpen}
            liveCompanionOpen={liveOpen}
            onToggleLiveCompanion={toggleLive}
            importQueue={importQueue}
            updateBadge={<UpdateBadge updateInfo={update.updateInfo} installing={update.installing} progress={update.progress} onOpen={update.openDialog} />}
            onSelectCase={selectCase}
            onCreateCase={projectHandlers.onCreateCase}
            onUpdateCase={projectHandlers.onUpdateCase}
            onDeleteCase={projectHandlers.onDeleteCase}
            onCaseMutated={(caseId) => void reload(caseId)}
            onOpenImport={openImport}
            onOpenExport={() => setExportOpen(true)}
            onOpenSettings={() => openSettings()}
            onOpenComputeSettings={() => openSettings('vlm', true)}
            onOpenMcpSettings={() => openSettings('mcp')}
            onOpenAccount={() => setAccountOpen(true)}
            onToggleChat={toggleChat}
          />
          <div className="flex min-h-0 flex-1 gap-2">
            {sidebarShown && (
              <LiteratureSidebar
                caseId={activeCaseId}
                documents={documents}
                activeDocId={activeDocId}
                onSelectDoc={selectDocument}
                onRetranscribeDoc={retranscribe}
                onDocDeleted={onDocDeleted}
              />
            )}
            <main
              tabIndex={-1}
              data-work-area
              className="min-h-0 min-w-0 flex-1 overflow-hidden rounded-xl border outline-none"
              style={{ borderColor: 'var(--pm-border)', background: 'var(--pm-surface)', boxShadow: 'var(--pm-panel-shadow)' }}
              aria-label={mainLabel}
            >
              {activeView === 'feynman' ? (
                <Suspense fallback={null}>
                  <FeynmanView caseId={activeCaseId} activeCase={activeCase} documents={documents} currentDocId={activeDocId} currentPageNo={pageNo} />
                </Suspense>
              ) : activeView === 'overview' || activeView === 'anomalies' ? (
                <Suspense fallback={null}>
                  <ProjectOverview
                    caseId={activeCaseId}
                    activeCase={activeCase}
                    initialTab={activeView === 'anomalies' ? 'debates' : 'overview'}
                    onCaseMutated={(caseId) => void reload(caseId)}
                    onOpenFeynman={() => selectView('feynman')}
                  />
                </Suspense>
              ) : activeView === 'pending' ? (
                <Suspense fallback={null}>
                  <PendingView caseId={activeCaseId} activeCase={activeCase} focusCounter={lowConfidenceSeq} />
                </Suspense>
              ) : activeView === 'timeline' ? (
                <Suspense fallback={null}>
                  <TimelineView caseId={activeCaseId} activeCase={activeCase} settings={settings} />
                </Suspense>
              ) : activeView === 'redaction' ? (
                <Suspense fallback={null}>
                  <RedactionView caseId={activeCaseId} activeCase={activeCase} onCaseChanged={() => void reload(activeIdRef.current)} onOpenSettings={() => openSettings('mcp')} onOpenAccount={() => setAccountOpen(true)} />
                </Suspense>
              ) : activeView === 'reader' && activeCase && documents.length > 0 ? (
                <Suspense fallback={null}>
                  <ReaderView
                    caseId={activeCaseId}
                    activeCase={activeCase}
                    settings={settings}
                    docId={activeDocId}
                    pageNo={pageNo}
                    highlightTerm={highlightTerm}
                    highlightMarks={highlightMarks}
                    focusBbox={focusBox}
                    onChangePage={changePage}
                    onClearHighlight={() => setHighlightTerm(null)}
                    onOpenComputeSettings={() => openSettings('vlm', true)}
                  />
                </Suspense>
              ) : activeView === 'organize' ? (
                <Suspense fallback={null}>
                  <OrganizerView caseId={activeCaseId} activeCase={activeCase} documents={documents} settings={settings} lastIncrementalResult={importQueue.lastIncrementalResult} />
                </Suspense>
              ) : (
                <WelcomePanel settings={settings} activeCase={activeCase} loadFailed={loadError !== null} onOpenComputeSettings={() => openSettings('vlm', true)} onOpenPalette={() => setPaletteOpen(true)} />
              )}
            </main>
            {chatMounted && (
              <Suspense fallback={null}>
                <ChatDrawer
                  open={chatOpen}
                  activeCase={activeCase}
                  settings={settings}
                  docId={activeView === 'reader' ? activeDocId : null}
                  docTitle={documents.find((d) => d.doc_id === activeDocId)?.doc_title ?? null}
                  pageNo={activeView === 'reader' && activeDocId ? pageNo : null}
                  onClose={() => setChatOpen(false)}
                  onOpenSettings={() => openSettings('vlm', true)}
                  takePendingAsk={takePendingAsk}
                />
              </Suspense>
            )}
            {liveMounted && (
              <Suspense fallback={null}>
                <LiveCompanionPanel open={liveOpen} caseId={activeCaseId} onClose={closeLive} />
              </Suspense>
            )}
          </div>
        </div>
      </div>
      <StatusBar
        activeCase={activeCase}
        settings={settings}
        vault={loadError !== null ? 'failed' : settingsLoaded ? 'ready' : 'loading'}
        updateInfo={update.updateInfo}
        checkingUpdate={update.checking}
        onOpenUpdater={openUpdater}
        onOpenOnboarding={() => setOnboardingOpen(true)}
        onSelectView={selectView}
        onOpenSettings={() => openSettings('vlm', true)}
        onToggleAdvancedMode={toggleAdvancedMode}
      />

      <MountWhenOpened open={paletteOpen}>
        <CommandPalette
          open={paletteOpen}
          caseId={activeCaseId}
          documents={documents}
          theme={theme}
          serifProse={serifProse}
          availableViews={AVAILABLE_VIEWS}
          onClose={() => setPaletteOpen(false)}
          onSelectView={selectView}
          onSelectDoc={selectDocument}
          onToggleTheme={toggleTheme}
          onToggleSerif={toggleSerif}
          onToggleChat={toggleChat}
        />
      </MountWhenOpened>
      <MountWhenOpened open={importOpen}>
        {activeCase && (
          <ImportReviewDialog
            openModal={importOpen}
            activeCase={activeCase as ProjectRecord}
            settings={settings}
            queue={importQueue}
            onClose={() => setImportOpen(false)}
            onOpenDocument={openImportedDocument}
          />
        )}
      </MountWhenOpened>
      <MountWhenOpened open={exportOpen}>
        <ExportDialog open={exportOpen && activeCase !== null} project={activeCase} onProjectChanged={() => void reload(activeIdRef.current)} onClose={() => setExportOpen(false)}>
          {(shared) => <DeliverablesSection caseId={activeCaseId} activeCase={activeCase} choices={deliverableChoices} shared={shared} />}
        </ExportDialog>
      </MountWhenOpened>
      {preview && (
        <Suspense fallback={null}>
          <EvidencePreview caseId={preview.caseId} refs={preview.refs} initialIndex={preview.initialIndex} onClose={() => setPreview(null)} />
        </Suspense>
      )}
      <MountWhenOpened open={settingsRequest.open}>
        <SettingsDialog
          openModal={settingsRequest.open}
          initialTab={settingsRequest.tab}
          focusCaseCompute={settingsRequest.focusCaseCompute}
          launchSeq={settingsRequest.seq}
          settings={settings}
          cases={projects}
          activeCase={activeCase}
          authStatus={signIn.authStatus}
          onClose={() => setSettingsRequest((prev) => ({ ...prev, open: false }))}
          onSaved={onSettingsSaved}
          onCaseChanged={() => reload(activeIdRef.current)}
          onOpenAccount={() => {
            // The settings dialog closes itself first: one modal layer at a time.
            setSettingsRequest((prev) => ({ ...prev, open: false }));
            setAccountOpen(true);
          }}
        />
      </MountWhenOpened>
      <MountWhenOpened open={accountOpen}>
        <AccountDialog
          openModal={accountOpen}
          authStatus={signIn.authStatus}
          settings={settings}
          onSettingsSaved={(next) => setSettings(next)}
          onClose={() => setAccountOpen(false)}
          onStatusChanged={signIn.setAuthStatus}
        />
      </MountWhenOpened>
      <MountWhenOpened open={updateShown}>
        <UpdateDialog
          open={updateShown}
          updateInfo={update.updateInfo}
          checking={update.checking}
          checkError={update.checkError}
          installing={update.installing}
          progress={update.progress}
          actionError={update.actionError}
          onStartUpdate={update.install}
          onCancelUpdate={update.cancel}
          onRecheck={update.requestCheck}
          onClose={update.closeDialog}
        />
      </MountWhenOpened>
      <MountWhenOpened open={guideShown}>
        <OnboardingGuide
          open={guideShown}
          authStatus={signIn.authStatus}
          casesCount={projects.length}
          onAuthStatusChanged={signIn.setAuthStatus}
          onComplete={completeOnboarding}
        />
      </MountWhenOpened>
      <LazyBrowserDialogHost />
    </div>
  );
}
