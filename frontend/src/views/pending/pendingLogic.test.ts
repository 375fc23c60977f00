import { describe, expect, it } from 'vitest';
import { afterVerdict, clampZoom, listArgs, selectionAfterLoad, type QueueItem } from './pendingLogic';

function item(id: string, status = 'pending'): QueueItem {
  return {
    id, case_id: 'c1', doc_id: 'd1', doc_title: 'Paper', page_id: 'p1', seq_page_num: 1, printed_page_label: null, overprint_num: null,
    image_rel_path: null, block_id: null, section_key: null, item_category: 'low_confidence', prompt_message: `check ${id}`, status,
    lawyer_note: null, verified_at: null, block_excerpt: '',
  };
}

describe('verification queue rules', () => {
  it('leaves "all" filters out of the listing arguments', () => {
    expect(listArgs('c1', 'all', 'all')).toEqual({ caseId: 'c1' });
    expect(listArgs('c1', 'pending', 'low_confidence')).toEqual({ caseId: 'c1', status: 'pending', category: 'low_confidence' });
  });

  it('keeps the selection across a load when the item is still listed', () => {
    const list = [item('a'), item('b')];
    expect(selectionAfterLoad(list, 'b')).toBe('b');
    expect(selectionAfterLoad(list, 'gone')).toBe('a');
    expect(selectionAfterLoad([], 'a')).toBeNull();
  });

  it.each([
    ['middle item moves to the one now in its place', ['a', 'b', 'c'], 'b', 'c'],
    ['last item moves to the one before', ['a', 'b', 'c'], 'c', 'b'],
    ['the only item empties the selection', ['a'], 'a', null],
  ])('a verdict under another status: %s', (_name, ids, changed, expected) => {
    const out = afterVerdict(ids.map((id) => item(id)), 'pending', item(changed, 'confirmed'));
    expect(out.items.map((i) => i.id)).toEqual(ids.filter((id) => id !== changed));
    expect(out.selected).toBe(expected);
  });

  it('under "all" or the same status the item is replaced in place', () => {
    const out = afterVerdict([item('a'), item('b')], 'all', { ...item('b', 'ignored'), lawyer_note: 'seal only' });
    expect(out.items[1].status).toBe('ignored');
    expect(out.items[1].lawyer_note).toBe('seal only');
    expect(out.selected).toBe('b');
  });

  it('clamps zoom to 0.5 … 5 with two decimals', () => {
    expect(clampZoom(0.1)).toBe(0.5);
    expect(clampZoom(7)).toBe(5);
    expect(clampZoom(1.2345)).toBe(1.23);
  });
});
