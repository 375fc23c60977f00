// The organizer's rules without React: the split pane, proposal editing (cut, merge up, manual
// merge), the effective folder of a filed document, export targets and the bibliographic chip.
import type { DossierProposal, DossierProposalPage, FilingFolder, FilingPlan, FilingPlanItem, FilingVersionGroup } from '../../core/generated/types';
import type { Tr } from '../../core/lang';
import { ORGANIZE_SPLIT_PCT_KEY } from '../../core/storageKeys';

export const SPLIT_MIN = 28;
export const SPLIT_MAX = 72;

export function clampSplit(pct: number): number {
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, pct));
}

/** The stored split when it is a finite number within range, else 50. */
export function parseSplit(stored: string | null | undefined): number {
  if (stored === null || stored === undefined || stored.trim() === '') return 50;
  const value = Number(stored);
  return Number.isFinite(value) && value >= SPLIT_MIN && value <= SPLIT_MAX ? value : 50;
}

export function readSplit(): number {
  try {
    return parseSplit(window.localStorage.getItem(ORGANIZE_SPLIT_PCT_KEY));
  } catch {
    return 50;
  }
}

export function splitText(pct: number): string {
  return String(Math.round(pct * 10) / 10);
}

export function writeSplit(pct: number): void {
  try {
    window.localStorage.setItem(ORGANIZE_SPLIT_PCT_KEY, splitText(pct));
  } catch {
    // storage unavailable: the split is not kept
  }
}

// ---- dossier proposals ----

// The dossier's proposals as propose_dossier_organization answers them: records of the command table.
export type { DossierProposal };
export type ProposalPage = DossierProposalPage;

/** Why a proposal that cuts or joins documents rests on weak evidence, in the user's words: by its
 *  `uncertain_reason`, at its `uncertain_page` and under its `uncertain_heading`; null when it is not
 *  uncertain. */
export function uncertaintyNote(p: Partial<Pick<DossierProposal, 'uncertain' | 'uncertain_reason' | 'uncertain_page' | 'uncertain_heading'>>, tr: Tr): string | null {
  if (p.uncertain !== true) return null;
  const page = typeof p.uncertain_page === 'number' ? p.uncertain_page : null;
  const heading = typeof p.uncertain_heading === 'string' ? p.uncertain_heading : '';
  const at = (zh: string, en: string, ja: string) => (page === null ? tr('此处', 'Here', 'ここ') : tr(zh, en, ja));
  switch (p.uncertain_reason) {
    case 'numbered_heading':
      return tr(
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)}以编号标题「${heading}」开头，更像同一文献中的一节，不一定是另一篇文献：应用前请在右栏核对原页。`,
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)} opens with the numbered heading “${heading}”: more likely a section of the same work than another one. Check the page on the right before applying.`,
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)}は番号付きの見出し「${heading}」で始まります。別の文献ではなく同じ文献の一節である可能性が高いため、適用前に右欄で原頁を確認してください。`,
      );
    case 'section_heading':
      return tr(
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)}以章节名「${heading}」开头，更像同一文献中的一节，不一定是另一篇文献：应用前请在右栏核对原页。`,
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)} opens with the section name “${heading}”: more likely a section of the same work than another one. Check the page on the right before applying.`,
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)}は章節名「${heading}」で始まります。別の文献ではなく同じ文献の一節である可能性が高いため、適用前に右欄で原頁を確認してください。`,
      );
    case 'name_only':
      return tr(
        '仅凭文件名相近而合并，内容未核对：应用前请在右栏核对原页。',
        'Joined only because the file names are alike; their contents were not compared. Check the pages on the right before applying.',
        'ファイル名が似ているだけで統合しています（内容は照合していません）。適用前に右欄で原頁を確認してください。',
      );
    case 'model_unchecked':
      return tr(
        `语言模型建议在${at(`第 ${page} 页`, `page ${page}`, `第 ${page} 頁`)}处切分或合并，但那一页不是标题页：应用前请在右栏核对原页。`,
        `The language model cuts or joins at ${at(`第 ${page} 页`, `page ${page}`, `第 ${page} 頁`)}, which is not a title page: check it on the right before applying.`,
        `言語モデルは${at(`第 ${page} 页`, `page ${page}`, `第 ${page} 頁`)}で分割・統合を提案していますが、その頁は表題頁ではありません。適用前に右欄で原頁を確認してください。`,
      );
    default:
      return tr(
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)}不像一篇文献的首页（没有标题页）：应用前请在右栏核对原页。`,
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)} does not look like the first page of a work (it is no title page): check it on the right before applying.`,
        `${at(`第 ${page} 页`, `Page ${page}`, `第 ${page} 頁`)}は文献の最初の頁（表題頁）に見えません。適用前に右欄で原頁を確認してください。`,
      );
  }
}

/** keep / split / merge from a proposal's pages and the page counts of the listed documents. */
export function proposalAction(proposal: { pages: readonly Pick<DossierProposalPage, 'source_doc_id'>[] }, pageCounts: ReadonlyMap<string, number>): DossierProposal['action'] {
  const ids = new Set<string>();
  for (const page of proposal.pages) if (page.source_doc_id) ids.add(page.source_doc_id);
  if (ids.size > 1) return 'merge';
  if (ids.size === 0) return 'keep';
  const [only] = ids;
  const total = pageCounts.get(only) ?? proposal.pages.length;
  return proposal.pages.length < total ? 'split' : 'keep';
}

function randomBase36(n: number): string {
  let out = '';
  while (out.length < n) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

/** The proposals with the one at `index` cut before its page position `k`; unchanged when out of range. */
export function cutBefore(list: readonly DossierProposal[], index: number, k: number, pageCounts: ReadonlyMap<string, number>, now = Date.now()): DossierProposal[] {
  const old = list[index];
  if (!old || !(k > 0 && k < old.pages.length)) return [...list];
  const kept = old.pages.slice(0, k);
  const head: DossierProposal = { ...old, pages: kept, action: proposalAction({ pages: kept }, pageCounts) };
  const moved = old.pages.slice(k);
  const firstLine = (moved[0].excerpt ?? '').split('\n')[0].replace(/^#+\s*/, '').trim().slice(0, 28);
  const tail: DossierProposal = {
    group_id: `grp_split_${now}_${randomBase36(4)}`,
    action: proposalAction({ pages: moved }, pageCounts),
    pages: moved,
    suggested_title: firstLine !== '' ? firstLine : `${old.suggested_title}（续拆）`,
    suggested_doc_type: old.suggested_doc_type,
    confidence: 1,
    rationale: `手动在第 ${moved[0].seq_page_num} 页前切开`,
    submitting_party: old.submitting_party ?? '',
    party_reason: old.party_reason ?? '',
    material_role: old.material_role ?? '',
    evidence_no: '',
    bundle_parent: old.bundle_parent || old.pages[0]?.source_doc_title || '',
    uncertain: false,
  };
  return [...list.slice(0, index), head, tail, ...list.slice(index + 1)];
}

/** The proposal at `index` joined to the one before it. */
export function mergeUp(list: readonly DossierProposal[], index: number, pageCounts: ReadonlyMap<string, number>): DossierProposal[] {
  if (index <= 0 || index >= list.length) return [...list];
  const prev = list[index - 1];
  const pages = [...prev.pages, ...list[index].pages];
  const joined: DossierProposal = { ...prev, pages, uncertain: false, rationale: '手动与上一篇文献合并', action: proposalAction({ pages }, pageCounts) };
  return [...list.slice(0, index - 1), joined, ...list.slice(index + 1)];
}

/** The pages of a manual merge: by position of their document in the selection, then page number. */
export function sortMergePages(pages: readonly ProposalPage[], selection: readonly string[]): ProposalPage[] {
  const pos = (page: ProposalPage) => {
    const i = page.source_doc_id ? selection.indexOf(page.source_doc_id) : -1;
    return i < 0 ? 9999 : i;
  };
  return [...pages].sort((a, b) => pos(a) - pos(b) || a.seq_page_num - b.seq_page_num);
}

const PAGE_SUFFIX = /[_—\-（(]?\s*(?:第?\s*\d+\s*页|\d+)\s*[）)]?$/;

/** The title of a manual merge from the first ticked document's title. */
export function mergeTitle(firstTitle: string | null | undefined, firstPageTitle: string | null | undefined): string {
  const base = firstTitle ?? firstPageTitle ?? '';
  const stripped = base.replace(PAGE_SUFFIX, '').trim();
  if (stripped !== '') return stripped;
  if (firstTitle) return firstTitle;
  return '合并整理文献';
}

export interface OrganizeGroupInput {
  title: string;
  doc_type: string;
  confidence?: number;
  submitting_party: string;
  party_reason: string;
  material_role: string;
  evidence_no: string;
  bundle_parent: string;
  page_ids: string[];
}

export function toGroupInput(p: DossierProposal): OrganizeGroupInput {
  const title = (p.suggested_title ?? '').trim();
  const group: OrganizeGroupInput = {
    title: title !== '' ? title : '未命名整理文献',
    doc_type: p.suggested_doc_type || 'other',
    submitting_party: p.submitting_party ?? '',
    party_reason: p.party_reason ?? '',
    material_role: p.material_role ?? '',
    evidence_no: p.evidence_no ?? '',
    bundle_parent: p.bundle_parent ?? '',
    page_ids: p.pages.map((page) => page.page_id),
  };
  if (typeof p.confidence === 'number') group.confidence = p.confidence;
  return group;
}

// ---- filing plan ----

// The filing plan as propose_case_filing answers it: records of the command table.
export type { FilingFolder, FilingPlan, FilingPlanItem, FilingVersionGroup };

export type VersionChoices = Record<string, { choice: 'latest'; latest_doc_id: string }>;

export function effectiveFolder(item: Pick<FilingPlanItem, 'doc_id' | 'target_key'>, groups: readonly FilingVersionGroup[], overrides: Readonly<Record<string, string>>, choices: VersionChoices): string {
  let key = item.target_key;
  for (const group of groups) {
    const picked = choices[group.group_id];
    if (!picked || !group.docs.some((d) => d.doc_id === item.doc_id)) continue;
    key = picked.latest_doc_id === item.doc_id ? group.suggested_target_key : group.old_target_key;
  }
  return overrides[item.doc_id] ?? key;
}

export function folderGroups(plan: FilingPlan, overrides: Readonly<Record<string, string>>, choices: VersionChoices): { folder: FilingFolder; items: FilingPlanItem[] }[] {
  const groups = plan.version_groups ?? [];
  const byKey = new Map<string, FilingPlanItem[]>();
  for (const item of plan.items) {
    const key = effectiveFolder(item, groups, overrides, choices);
    byKey.set(key, [...(byKey.get(key) ?? []), item]);
  }
  return plan.folders.map((folder) => ({ folder, items: byKey.get(folder.key) ?? [] })).filter((g) => g.items.length > 0);
}

const LITIGATION_IDS = new Set(['civil', 'criminal', 'administrative', 'arbitration', 'labor_arbitration']);

export function templateChoices(plan: { profiles: readonly { id: string; name: string; group?: string }[] } | null, academicLabel: string): { id: string; name: string }[] {
  const kept = (plan?.profiles ?? []).filter((p) => p.id === 'academic' || (p.group !== 'litigation' && !LITIGATION_IDS.has(p.id)));
  return kept.length > 0 ? kept.map((p) => ({ id: p.id, name: p.name })) : [{ id: 'academic', name: academicLabel }];
}

// ---- export targets ----

export function safeProjectName(name: string | null | undefined): string {
  const safe = Array.from((name ?? '').replace(/[\\/:*?"<>|]/g, '_')).slice(0, 40).join('');
  return safe !== '' ? safe : 'vANTREL';
}

/** The folder an export writes into, from the chosen folder, the output mode and the project's name. */
export function exportTarget(chosen: string, mode: 'subdir' | 'in_place', projectName: string | null | undefined, suffix: string): string {
  const base = chosen.replace(/\/+$/, '');
  return mode === 'in_place' ? base : `${base}/${safeProjectName(projectName)}${suffix}`;
}

// ---- semantic plan ----

export interface BibMeta {
  year?: string | number | null;
  authors?: { literal?: string | null; family?: string | null }[] | null;
  container_title?: string | null;
  publisher?: string | null;
  doi?: string | null;
  chapter_tree?: { label: string; level?: number; printed_page?: string | number | null; seq_page?: number | null }[] | null;
}

/** Year, the first two authors (" et al." beyond) and the container, joined by " · "; null when neither year nor authors. */
export function bibChip(meta: BibMeta | null | undefined): string | null {
  if (!meta) return null;
  const authors = (meta.authors ?? []).map((a) => a.literal || a.family || '').filter((a) => a !== '');
  const year = meta.year === null || meta.year === undefined ? '' : String(meta.year);
  if (year === '' && authors.length === 0) return null;
  let names = authors.slice(0, 2).join(', ');
  if (authors.length > 2) names += ' et al.';
  return [year, names, meta.container_title || meta.publisher || ''].filter((s) => s !== '').join(' · ');
}

/** What an applied semantic plan did not file where it was chosen, named as the plan named them:
 *  the document by its title, the folders by their display names. */
export function namedNotFiled<T extends { doc_id: string; folder_key: string; filed_key?: string }>(
  notFiled: readonly T[],
  items: readonly { doc_id: string; original_title?: string; canonical_title?: string }[],
  folders: readonly { key: string; display: string }[],
): (T & { title: string; folder: string; filed: string })[] {
  const title = new Map(items.map((it) => [it.doc_id, it.original_title || it.canonical_title || it.doc_id]));
  const display = new Map(folders.map((f) => [f.key, f.display]));
  return notFiled.map((n) => ({
    ...n,
    title: title.get(n.doc_id) ?? n.doc_id,
    folder: display.get(n.folder_key) ?? n.folder_key,
    filed: n.filed_key ? (display.get(n.filed_key) ?? n.filed_key) : '',
  }));
}

/** Why an applied plan did not file a document where it was chosen, in the user's words. */
export function notFiledText(n: { reason: string; title: string; folder: string; filed: string }, tr: Tr): string {
  if (n.reason === 'filed_elsewhere') {
    return tr(
      `《${n.title}》没有归入「${n.folder}」：归档预案仍把它放在「${n.filed}」。`,
      `“${n.title}” was not filed in “${n.folder}”: the filing plan still files it in “${n.filed}”.`,
      `「${n.title}」は「${n.folder}」に分類されていません：分類案では「${n.filed}」のままです。`,
    );
  }
  return tr(
    `《${n.title}》没有归入「${n.folder}」：那不是本方案的标准文件夹。`,
    `“${n.title}” was not filed in “${n.folder}”: that is not one of the plan's standard folders.`,
    `「${n.title}」は「${n.folder}」に分類されていません：この案の標準フォルダーではありません。`,
  );
}
