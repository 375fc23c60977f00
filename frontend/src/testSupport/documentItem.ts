// A document as the core lists it, for tests: every field of the record, those a test names as given.
import type { DocumentItem } from '../core/generated/types';

export function documentItem(over: Partial<DocumentItem> & Pick<DocumentItem, 'doc_id' | 'doc_title'>): DocumentItem {
  return {
    doc_type: null,
    page_start: null,
    page_end: null,
    markdown_rel_path: null,
    file_name: null,
    file_rel_path: null,
    page_count: 0,
    pending_count: 0,
    low_confidence_pending_count: 0,
    entity_scope_status: 'auto',
    pending_entity_count: 0,
    pending_entity_preview: [],
    ...over,
  };
}
