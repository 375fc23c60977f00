// State and actions of the organizer's three panels: the filing plan with its folder export, the
// dossier proposals and the semantic plan. The view remounts them when the project changes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { client } from '../../core/client';
import { emit, EVENT_DATA_MUTATED } from '../../core/eventBus';
import { errorString } from '../../core/readerCommands';
import type { DocumentItem, FolderExport, SemanticApplied, SemanticNotFiledEntry, SemanticPlan, SemanticPlanItem } from '../../core/generated/types';
import { pickPaths } from '../import/importCommands';
import {
  cutBefore,
  mergeTitle,
  mergeUp,
  namedNotFiled,
  sortMergePages,
  toGroupInput,
  exportTarget,
  type DossierProposal,
  type FilingPlan,
  type VersionChoices,
} from './organizerRules';

export interface SharedOptions {
  template: string;
  folderLang: 'zh' | 'en' | 'ja';
  outputMode: 'subdir' | 'in_place';
  includeOriginals: boolean;
  minimal: boolean;
}

export interface FrameOps {
  caseId: string;
  projectName: string;
  sourceDir: string | null;
  filingDir: string | null;
  documents: DocumentItem[];
  options: SharedOptions;
  modelReady: boolean;
  setError: (text: string | null) => void;
  selectDocument: (docId: string | null | undefined, page?: number | null) => void;
  scrollMessagesTop: () => void;
}

async function pickOneFolder(title: string, start: string | null): Promise<string | null> {
  const picked = await pickPaths({ directory: true, multiple: false, title, defaultPath: start ?? undefined });
  return picked.length === 1 ? picked[0] : null;
}

// ---- filing plan ----

export function useFilingPlan(ops: FrameOps, lastIncremental: unknown) {
  const { caseId, options } = ops;
  const [plan, setPlan] = useState<FilingPlan | null>(null);
  const [loading, setLoading] = useState(false);
  const [overrides, setOverrides] = useState<Record<string, string>>({});
  const [choices, setChoices] = useState<VersionChoices>({});
  const [exporting, setExporting] = useState(false);
  const [exportResult, setExportResult] = useState<FolderExport | null>(null);
  const opsRef = useRef(ops);
  opsRef.current = ops;

  // Only the newest request's answer counts: an older one answering late would show documents
  // an apply has since replaced.
  const planSeq = useRef(0);
  const reload = useCallback(async () => {
    const seq = ++planSeq.current;
    setLoading(true);
    opsRef.current.setError(null);
    try {
      const answer = await client.proposeCaseFiling({ req: { case_id: caseId, profile: options.template, lang: options.folderLang, side: 'na', minimal: options.minimal } });
      if (seq !== planSeq.current) return;
      setPlan(answer);
      setOverrides({});
      setChoices({});
    } catch (reason) {
      if (seq === planSeq.current) opsRef.current.setError(errorString(reason));
    } finally {
      if (seq === planSeq.current) setLoading(false);
    }
  }, [caseId, options.template, options.folderLang, options.minimal]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const seenIncremental = useRef(lastIncremental);
  useEffect(() => {
    if (lastIncremental && lastIncremental !== seenIncremental.current) void reload();
    seenIncremental.current = lastIncremental;
  }, [lastIncremental, reload]);

  const runExport = useCallback(
    async (target: string) => {
      const o = opsRef.current;
      setExporting(true);
      o.setError(null);
      setExportResult(null);
      try {
        const answer = await client.exportCaseFolders({ req: {
          case_id: caseId,
          target_dir: target,
          profile: options.template,
          lang: options.folderLang,
          side: 'na',
          minimal: options.minimal,
          include_source: options.includeOriginals,
          overrides: { folder_overrides: overrides, version_resolutions: choices },
        } });
        setExportResult(answer);
        if (answer.status === 'ok') {
          emit(EVENT_DATA_MUTATED, { caseId });
          o.scrollMessagesTop();
        }
      } catch (reason) {
        o.setError(errorString(reason));
      } finally {
        setExporting(false);
      }
    },
    [caseId, options, overrides, choices],
  );

  /** Into the bound filing folder, else (or when asked) into a folder the user picks. */
  const generate = useCallback(
    async (elsewhere: boolean, pickerTitle: string) => {
      const o = opsRef.current;
      if (o.filingDir && !elsewhere) {
        await runExport(o.filingDir);
        return;
      }
      o.setError(null);
      setExportResult(null);
      const chosen = await pickOneFolder(pickerTitle, o.sourceDir).catch(() => null);
      if (!chosen) return;
      await runExport(exportTarget(chosen, o.options.outputMode, o.projectName, '_vANTREL'));
    },
    [runExport],
  );

  const renameInPlan = (docId: string, title: string) =>
    setPlan((prev) => (prev ? { ...prev, items: prev.items.map((it) => (it.doc_id === docId ? { ...it, doc_title: title } : it)) } : prev));

  return { plan, loading, overrides, setOverrides, choices, setChoices, exporting, exportResult, setExportResult, reload, generate, renameInPlan };
}

// ---- dossier proposals ----

export function useDossier(ops: FrameOps, reloadPlan: () => Promise<void>) {
  const { caseId, documents } = ops;
  const [catalogs, setCatalogs] = useState<{ catalog_id: string }[]>([]);
  const [proposals, setProposals] = useState<DossierProposal[]>([]);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [heading, setHeading] = useState('');
  const [proposing, setProposing] = useState(false);
  const [applying, setApplying] = useState(false);
  const [applyResult, setApplyResult] = useState<{ docs_after?: number } | null>(null);
  const [mergeMode, setMergeMode] = useState(false);
  const [selection, setSelection] = useState<string[]>([]);
  const opsRef = useRef(ops);
  opsRef.current = ops;
  const proposingRef = useRef(false);

  const pageCounts = useMemo(() => new Map(documents.map((d) => [d.doc_id, d.page_count ?? 0])), [documents]);

  const detectSeq = useRef(0);
  useEffect(() => {
    const seq = ++detectSeq.current;
    if (documents.length === 0) {
      setCatalogs([]);
      return;
    }
    client
      .detectDossierCatalogs({ req: { case_id: caseId, doc_ids: null } })
      .then((answer) => {
        if (seq === detectSeq.current) setCatalogs(Array.isArray(answer?.catalogs) ? answer.catalogs : []);
      })
      .catch(() => {
        if (seq === detectSeq.current) setCatalogs([]);
      });
  }, [caseId, documents]);

  const showProposals = (list: DossierProposal[]) => {
    setProposals(list);
    setExpanded({});
  };

  const smartSplit = useCallback(
    async (docId: string | null, headings: { one: (n: number) => string; all: (n: number) => string }) => {
      if (proposingRef.current) return;
      const o = opsRef.current;
      proposingRef.current = true;
      setProposing(true);
      o.setError(null);
      setApplyResult(null);
      const base = {
        case_id: caseId,
        doc_ids: docId ? [docId] : null,
        thinking: 'disabled',
        use_catalog: catalogs.length > 0,
        catalog_ids: catalogs.length > 0 ? catalogs.map((c) => c.catalog_id) : null,
        split_granularity: 'document',
        explicit_party: '',
      };
      try {
        const mode = o.modelReady ? 'llm' : 'rules';
        let answer: { proposals?: DossierProposal[] };
        try {
          answer = await client.proposeDossierOrganization({ req: { ...base, mode } });
        } catch (reason) {
          if (mode !== 'llm') throw reason;
          answer = await client.proposeDossierOrganization({ req: { ...base, mode: 'rules' } });
        }
        const list = Array.isArray(answer.proposals) ? answer.proposals : [];
        showProposals(list);
        const first = list[0]?.pages[0];
        if (first?.source_doc_id) o.selectDocument(first.source_doc_id, first.seq_page_num);
        setHeading(docId ? headings.one(list.length) : headings.all(list.length));
      } catch (reason) {
        o.setError(errorString(reason));
      } finally {
        proposingRef.current = false;
        setProposing(false);
      }
    },
    [caseId, catalogs],
  );

  const toggleTick = (docId: string) => setSelection((prev) => (prev.includes(docId) ? prev.filter((id) => id !== docId) : [...prev, docId]));
  const leaveMergeMode = () => {
    setMergeMode(false);
    setSelection([]);
  };

  const manualMerge = useCallback(
    async (headingFor: (n: number) => string) => {
      if (selection.length < 2 || proposingRef.current) return;
      const o = opsRef.current;
      proposingRef.current = true;
      setProposing(true);
      o.setError(null);
      setApplyResult(null);
      try {
        const answer = await client.proposeDossierOrganization({ req: { case_id: caseId, doc_ids: selection, mode: 'rules' } });
        const returned = Array.isArray(answer.proposals) ? answer.proposals : [];
        const pages = sortMergePages(
          returned.flatMap((p) => p.pages),
          selection,
        );
        if (pages.length === 0) {
          o.setError('所选文献没有可合并的页面。');
          return;
        }
        const firstDoc = o.documents.find((d) => d.doc_id === selection[0]);
        const src = returned[0] ?? ({} as Partial<DossierProposal>);
        const merged: DossierProposal = {
          group_id: `grp_merge_${Date.now()}`,
          action: 'merge',
          suggested_title: mergeTitle(firstDoc?.doc_title, pages[0].source_doc_title),
          suggested_doc_type: firstDoc ? firstDoc.doc_type || 'other' : 'other',
          confidence: 1,
          rationale: `手动将 ${selection.length} 份散页合并为 1 篇完整文献`,
          submitting_party: src.submitting_party ?? '',
          material_role: src.material_role ?? '',
          evidence_no: src.evidence_no ?? '',
          party_reason: '',
          bundle_parent: '',
          uncertain: false,
          pages,
        };
        showProposals([merged]);
        if (pages[0].source_doc_id) o.selectDocument(pages[0].source_doc_id, pages[0].seq_page_num);
        setHeading(headingFor(selection.length));
        leaveMergeMode();
      } catch (reason) {
        o.setError(errorString(reason));
      } finally {
        proposingRef.current = false;
        setProposing(false);
      }
    },
    [caseId, selection],
  );

  const edit = (index: number, patch: Partial<DossierProposal>) => setProposals((prev) => prev.map((p, i) => (i === index ? { ...p, ...patch } : p)));
  const cut = (index: number, k: number) => setProposals((prev) => cutBefore(prev, index, k, pageCounts));
  const joinUp = (index: number) => setProposals((prev) => mergeUp(prev, index, pageCounts));

  const apply = useCallback(async () => {
    if (proposals.length === 0) return;
    const o = opsRef.current;
    setApplying(true);
    o.setError(null);
    try {
      const answer = await client.applyDossierOrganization({ req: { case_id: caseId, groups: proposals.map(toGroupInput) } });
      setApplyResult(answer);
      setProposals([]);
      emit(EVENT_DATA_MUTATED, { caseId });
      await reloadPlan();
    } catch (reason) {
      o.setError(errorString(reason));
    } finally {
      setApplying(false);
    }
  }, [caseId, proposals, reloadPlan]);

  return {
    catalogs,
    proposals,
    setProposals,
    expanded,
    setExpanded,
    heading,
    proposing,
    applying,
    applyResult,
    setApplyResult,
    mergeMode,
    setMergeMode,
    selection,
    toggleTick,
    leaveMergeMode,
    smartSplit,
    manualMerge,
    edit,
    cut,
    joinUp,
    apply,
  };
}

// ---- semantic plan ----

/** An item of the plan with the user's tick for its rename. */
export type SemanticItem = SemanticPlanItem & { apply_rename: boolean };

/** A folder chosen for a document that the apply did not file it in, and why (`not_standard_folder`,
 *  `filed_elsewhere`), with the names the user knows them by. */
export type SemanticNotFiled = SemanticNotFiledEntry & { title: string; folder: string; filed: string };

/** The apply's answer with each document the apply did not file named as the user knows it. */
export type SemanticApplyResult = Omit<SemanticApplied, 'not_filed'> & { not_filed?: SemanticNotFiled[] };

const withTicks = (items: readonly SemanticPlanItem[]): SemanticItem[] => items.map((it) => ({ ...it, apply_rename: it.recommend_rename }));

export function useSemantic(ops: FrameOps, reloadPlan: () => Promise<void>, setExportResult: (r: FolderExport | null) => void) {
  const { caseId, documents } = ops;
  const [open, setOpen] = useState(false);
  const [instruction, setInstruction] = useState('');
  const [plan, setPlan] = useState<SemanticPlan | null>(null);
  const [items, setItems] = useState<SemanticItem[]>([]);
  const [proposing, setProposing] = useState(false);
  const [applying, setApplying] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [applyResult, setApplyResult] = useState<SemanticApplyResult | null>(null);
  const [treesOpen, setTreesOpen] = useState<Record<string, boolean>>({});
  const opsRef = useRef(ops);
  opsRef.current = ops;
  const proposingRef = useRef(false);

  const savedSeq = useRef(0);
  const docCount = documents.length;
  useEffect(() => {
    if (docCount === 0) return;
    const seq = ++savedSeq.current;
    client
      .getSavedSemanticPlan({ caseId })
      .then((answer) => {
        if (seq !== savedSeq.current) return;
        const saved = answer.plan;
        if (saved && saved.use_custom_folders === true) {
          setPlan(saved);
          setInstruction(saved.instruction);
          setItems(withTicks(saved.items));
        }
      })
      .catch(() => undefined);
  }, [caseId, docCount]);

  const propose = useCallback(
    async (preset?: string) => {
      if (proposingRef.current) return;
      const o = opsRef.current;
      proposingRef.current = true;
      setProposing(true);
      setOpen(true);
      o.setError(null);
      setApplyResult(null);
      if (preset !== undefined) setInstruction(preset);
      const text = (preset ?? instruction).trim();
      try {
        const answer = await client.proposeSemanticOrganization({ req: {
          case_id: caseId,
          mode: o.modelReady ? 'auto' : 'rules',
          instruction: text,
          profile: o.options.template,
          lang: o.options.folderLang,
          side: 'na',
          minimal: o.options.minimal,
          thinking: 'disabled',
        } });
        setPlan(answer);
        const list = withTicks(answer.items);
        setItems(list);
        if (list[0]) o.selectDocument(list[0].doc_id);
      } catch (reason) {
        o.setError(errorString(reason));
      } finally {
        proposingRef.current = false;
        setProposing(false);
      }
    },
    [caseId, instruction],
  );

  const close = () => {
    setOpen(false);
    setPlan(null);
    setItems([]);
  };

  const editItem = (docId: string, patch: Partial<SemanticItem>) => setItems((prev) => prev.map((it) => (it.doc_id === docId ? { ...it, ...patch } : it)));

  const apply = useCallback(async () => {
    if (!plan || items.length === 0) return;
    const o = opsRef.current;
    setApplying(true);
    o.setError(null);
    try {
      const custom = plan.use_custom_folders === true;
      const answer = await client.applySemanticOrganization({ req: {
        case_id: caseId,
        items,
        apply_renames: true,
        lock_standard_folders: !custom,
        use_custom_folders: plan.use_custom_folders ?? false,
      } });
      setApplyResult({ ...answer, not_filed: namedNotFiled(answer.not_filed ?? [], items, plan.folders ?? []) });
      if (!custom) close();
      emit(EVENT_DATA_MUTATED, { caseId });
      await reloadPlan();
    } catch (reason) {
      o.setError(errorString(reason));
    } finally {
      setApplying(false);
    }
  }, [caseId, plan, items, reloadPlan]);

  const exportFolders = useCallback(
    async (pickerTitle: string) => {
      if (!plan || items.length === 0) return;
      const o = opsRef.current;
      o.setError(null);
      const chosen = await pickOneFolder(pickerTitle, o.sourceDir).catch(() => null);
      if (!chosen) return;
      const target = exportTarget(chosen, o.options.outputMode, o.projectName, '_语义整理');
      setExporting(true);
      try {
        const answer = await client.exportSemanticFolders({ req: {
          case_id: caseId,
          target_dir: target,
          custom_folders: plan.use_custom_folders ? (plan.custom_folders ?? []) : (plan.folders ?? []),
          items,
          plan_summary: plan.plan_summary ?? '',
          instruction: plan.instruction ?? '',
          include_source: o.options.includeOriginals,
        } });
        setExportResult(answer);
        o.scrollMessagesTop();
      } catch (reason) {
        o.setError(errorString(reason));
      } finally {
        setExporting(false);
      }
    },
    [caseId, plan, items, setExportResult],
  );

  return { open, setOpen, instruction, setInstruction, plan, items, proposing, applying, exporting, applyResult, setApplyResult, treesOpen, setTreesOpen, propose, close, editItem, apply, exportFolders };
}
