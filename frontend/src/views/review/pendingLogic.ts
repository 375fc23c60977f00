// The verification view's rules without React: zoom limits, the selection after a load and after
// a status change.

export interface PendingItem {
  id: string;
  case_id: string;
  doc_id?: string | null;
  doc_title?: string | null;
  seq_page_num?: number | null;
  printed_page_label?: string | null;
  image_rel_path?: string | null;
  item_category: string;
  prompt_message: string;
  status: string;
  lawyer_note?: string | null;
  verified_at?: string | null;
  block_excerpt?: string | null;
}

/** Clamped to 0.5 … 5 and rounded to two decimals. */
export function clampPendingZoom(value: number): number {
  return Math.round(Math.min(5, Math.max(0.5, value)) * 100) / 100;
}

/** After a load: the same item when still listed, else the first, else none. */
export function selectionAfterLoad(items: readonly PendingItem[], selected: string | null): string | null {
  if (selected && items.some((item) => item.id === selected)) return selected;
  return items[0]?.id ?? null;
}

/**
 * After a status change: when the filter is one status other than the new one, the item leaves
 * the list and the selection moves to the item now at its position, else the one before, else
 * none; otherwise the item is replaced in place.
 */
export function applyStatusChange(
  items: readonly PendingItem[],
  updated: PendingItem,
  statusFilter: string,
): { items: PendingItem[]; selected: string | null } {
  const index = items.findIndex((item) => item.id === updated.id);
  if (statusFilter !== 'all' && statusFilter !== updated.status) {
    const rest = items.filter((item) => item.id !== updated.id);
    const at = index < 0 ? 0 : index;
    const next = rest[at] ?? rest[at - 1] ?? null;
    return { items: rest, selected: next?.id ?? null };
  }
  return { items: items.map((item) => (item.id === updated.id ? updated : item)), selected: updated.id };
}

/** Arguments of the listing: "all" is left out. */
export function pendingQuery(status: string, category: string): { status: string | null; category: string | null } {
  return { status: status === 'all' ? null : status, category: category === 'all' ? null : category };
}
