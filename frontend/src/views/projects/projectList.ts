// The project bar's list logic without React: which groups show, which projects match the filter,
// how the collapsed sections are kept, the new project's defaults and the small formatters.
import type { PublicSettings } from '../../core/settingsTypes';
import { readStored, writeStored } from '../../core/storage';
import { COLLAPSED_CASE_GROUPS_KEY } from '../../core/storageKeys';

/** The fields of a project record the bar reads. */
export interface ProjectRow {
  id: string;
  name?: string;
  case_number?: string | null;
  group_name?: string | null;
}

/** Key of the ungrouped section in the collapsed map. */
export const UNGROUPED_KEY = '__ungrouped__';

export type CollapsedMap = Record<string, boolean>;

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/**
 * The groups shown: the stored groups (trimmed, blanks and repeats dropped, in stored order), then
 * every group name the projects carry that is not yet present, in list order.
 */
export function groupNames(stored: readonly string[], projects: readonly ProjectRow[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  const add = (name: string) => {
    if (name === '' || seen.has(name)) return;
    seen.add(name);
    out.push(name);
  };
  for (const name of stored) add(trimmed(name));
  for (const project of projects) add(trimmed(project.group_name));
  return out;
}

export function normalizeFilter(filter: string): string {
  return filter.trim().toLowerCase();
}

/** Whether a project matches the (normalised) filter by name, number or group. */
export function projectMatches(project: ProjectRow, needle: string): boolean {
  if (needle === '') return true;
  return [project.name, project.case_number, project.group_name].some(
    (field) => typeof field === 'string' && field.toLowerCase().includes(needle),
  );
}

export interface GroupSection<P extends ProjectRow> {
  /** The group's name; null for the ungrouped section. */
  name: string | null;
  key: string;
  projects: P[];
  /** Shows only its header with the count. */
  collapsed: boolean;
}

export interface ListLayout<P extends ProjectRow> {
  grouped: boolean;
  sections: GroupSection<P>[];
  /** Flat list when there are no groups. */
  flat: P[];
}

/**
 * Lays out the drop-down. With groups: every group in order with its matching projects (a group is
 * hidden while filtering when nothing in it matches and its own name does not), then the ungrouped
 * projects, shown only when there are some. While a filter is typed every section is expanded.
 */
export function layoutList<P extends ProjectRow>(
  projects: readonly P[],
  groups: readonly string[],
  filter: string,
  collapsed: CollapsedMap,
): ListLayout<P> {
  const needle = normalizeFilter(filter);
  const matching = projects.filter((p) => projectMatches(p, needle));
  if (groups.length === 0) return { grouped: false, sections: [], flat: matching };

  const filtering = needle !== '';
  const sections: GroupSection<P>[] = [];
  for (const name of groups) {
    const members = matching.filter((p) => trimmed(p.group_name) === name);
    if (filtering && members.length === 0 && !name.toLowerCase().includes(needle)) continue;
    sections.push({ name, key: name, projects: members, collapsed: !filtering && collapsed[name] === true });
  }
  const known = new Set(groups);
  const ungrouped = matching.filter((p) => !known.has(trimmed(p.group_name)));
  if (ungrouped.length > 0) {
    sections.push({
      name: null,
      key: UNGROUPED_KEY,
      projects: ungrouped,
      collapsed: !filtering && collapsed[UNGROUPED_KEY] === true,
    });
  }
  return { grouped: true, sections, flat: [] };
}

export function toggleCollapsed(map: CollapsedMap, key: string): CollapsedMap {
  return { ...map, [key]: !map[key] };
}

/** The stored collapsed map; missing or unreadable storage gives an empty map. */
export function readCollapsed(): CollapsedMap {
  const raw = readStored(COLLAPSED_CASE_GROUPS_KEY);
  if (raw === null) return {};
  try {
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
    const out: CollapsedMap = {};
    for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
      if (typeof value === 'boolean') out[key] = value;
    }
    return out;
  } catch {
    return {};
  }
}

export function writeCollapsed(map: CollapsedMap): void {
  writeStored(COLLAPSED_CASE_GROUPS_KEY, JSON.stringify(map));
}

export type SecurityLevel = 'saas' | 'byok' | 'local_only' | 'on_premise';

/**
 * A new project's confidentiality level follows the active plan's mode, so a project made with a
 * local or LAN plan active imports through that plan: local → local_only, on_premise → on_premise,
 * byok with a stored key → byok; anything else the managed level.
 */
export function defaultSecurityLevel(settings: PublicSettings | null | undefined): SecurityLevel {
  const plan = settings?.profiles?.find((p) => p.id === settings.active_profile_id);
  if (!plan) return 'saas';
  if (plan.mode === 'local') return 'local_only';
  if (plan.mode === 'on_premise') return 'on_premise';
  if (plan.mode === 'byok' && plan.has_api_key) return 'byok';
  return 'saas';
}

/** The name proposed from a picked folder: its last component without a trailing "_Vantrel". */
export function proposeNameFromFolder(folder: string): string {
  const stripped = folder.replace(/[\\/]+$/, '');
  const parts = stripped.split(/[\\/]/);
  const last = parts[parts.length - 1] ?? '';
  return last.replace(/_vantrel$/i, '');
}

/** Byte sizes as the bar and the import dialog show them. */
export function formatBytes(bytes: unknown): string {
  const n = typeof bytes === 'number' ? bytes : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

/** Whether a failure names the chosen folder ("~/x" is reported by its expanded path, ending in "/x"). */
export function isAboutFolder(error: string, folder: string): boolean {
  const chosen = folder.trim().replace(/\/+$/, '');
  if (chosen === '') return false;
  if (error.includes(chosen)) return true;
  const rest = chosen.startsWith('~/') ? chosen.slice(1) : '';
  return rest.length > 1 && error.includes(rest);
}
