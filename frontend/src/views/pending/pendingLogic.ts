// The verification queue's rules without React: the selection after a load or a verdict, zoom.

export interface QueueItem {
  id: string;
  case_id: string;
  doc_id: string | null;
  doc_title: string | null;
  page_id: string | null;
  seq_page_num: number | null;
  printed_page_label: string | null;
  overprint_num: string | null;
  image_rel_path: string | null;
  block_id: string | null;
  section_key: string | null;
  item_category: string;
  prompt_message: string;
  prompt_kind?: string;
  prompt_fields?: Record<string, string>;
  status: string;
  lawyer_note: string | null;
  verified_at: string | null;
  block_excerpt: string | null;
}

export type StatusFilter = 'pending' | 'confirmed' | 'ignored' | 'all';
export type CategoryFilter = 'low_confidence' | 'stamp_overlap' | 'content_unavailable' | 'text_layer' | 'page_image' | 'encoding' | 'unreadable_text' | 'transcript' | 'left_out' | 'all';

/** The arguments of `list_pending_verifications`: "all" filters are left out. */
export function listArgs(caseId: string, status: StatusFilter, category: CategoryFilter): { caseId: string; status?: string; category?: string } {
  const args: { caseId: string; status?: string; category?: string } = { caseId };
  if (status !== 'all') args.status = status;
  if (category !== 'all') args.category = category;
  return args;
}

/** After a load the selection stays on its item when still listed, else the first, else none. */
export function selectionAfterLoad(items: readonly QueueItem[], selected: string | null): string | null {
  if (selected && items.some((i) => i.id === selected)) return selected;
  return items[0]?.id ?? null;
}

/**
 * A verdict's effect on the list: under a single-status filter other than the new status the
 * item leaves the list and the selection moves to the item now at its place, else the one
 * before, else none; otherwise the item is replaced in place.
 */
export function afterVerdict(items: readonly QueueItem[], filter: StatusFilter, updated: QueueItem): { items: QueueItem[]; selected: string | null } {
  const index = items.findIndex((i) => i.id === updated.id);
  if (index < 0) return { items: items.slice(), selected: updated.id };
  if (filter !== 'all' && filter !== updated.status) {
    const rest = items.filter((i) => i.id !== updated.id);
    const next = rest[index] ?? rest[index - 1] ?? null;
    return { items: rest, selected: next?.id ?? null };
  }
  const replaced = items.slice();
  replaced[index] = updated;
  return { items: replaced, selected: updated.id };
}

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 5;

/** Zoom values are clamped to 0.5 … 5 and rounded to two decimals. */
export function clampZoom(value: number): number {
  return Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value)) * 100) / 100;
}
