// The core's records about pages, search hits and originals, as far as the reader, the sidebar and
// the preview read them (snake_case keys, as the core writes them).

import type { BBox } from './generated/commands';

/** A block's rectangle on the page image: fractions of the page, or pixels. */
export type { BBox } from './generated/commands';

export interface PageBlock {
  block_id: string;
  block_index: number;
  section_key: string | null;
  block_type: string;
  content_text: string;
  content_markdown: string;
  bbox: BBox | null;
  timestamp_start_ms: number | null;
  timestamp_end_ms: number | null;
  /** On a block of type "placeholder": why the page's content is not there (contentNotes.ts). */
  note?: unknown;
}

export interface PendingItem {
  id: string;
  item_category: string;
  status: string;
  prompt_message: string;
  /** What the prompt says, as a kind and fields (contentNotes.ts promptWords). */
  prompt_kind?: string;
  prompt_fields?: Record<string, string>;
  lawyer_note: string | null;
  [key: string]: unknown;
}

export interface PageDetail {
  case_id: string;
  doc_id: string;
  doc_title: string;
  doc_type: string | null;
  page_id: string;
  seq_page_num: number;
  total_doc_pages: number;
  page_numbers_in_doc: number[];
  printed_page_label: string | null;
  overprint_num: string | null;
  image_rel_path: string;
  width: number;
  height: number;
  orientation: number;
  reading_direction: string;
  source_file_name: string | null;
  source_file_rel_path: string | null;
  source_ext: string | null;
  blocks: PageBlock[];
  pending_verifications: PendingItem[];
}

// The search's replies are records of the command table, made by its generator.
export type { SearchHit, SearchResponse } from './generated/commands';

export type SearchMode = 'hybrid' | 'exact' | 'semantic';

export interface EmbeddingStatus {
  case_id: string;
  active_model: string | null;
  dimensions: number;
  indexed_blocks: number;
  total_blocks: number;
  /** Vectors made from text that has changed since: the index needs building again. */
  stale_blocks?: number;
}

export interface BlockTranslationItem {
  block_id: string;
  translated_markdown: string;
  model_used: string | null;
  updated_at: string | null;
}

export interface PageTranslationResult {
  case_id: string;
  page_id: string;
  target_lang: string;
  cached: boolean;
  complete: boolean;
  model_used: string | null;
  items: BlockTranslationItem[];
}

export interface SpreadsheetMerge {
  [key: string]: unknown;
}

export interface SpreadsheetSheet {
  name: string;
  rows: string[][];
  total_rows: number;
  total_cols: number;
  header_row_idx: number;
  col_widths_px: number[];
  merges?: SpreadsheetMerge[];
  [key: string]: unknown;
}

export interface NativeOriginalPayload {
  kind: 'markdown' | 'text' | 'docx' | 'spreadsheet' | string;
  file_name: string;
  ext: string;
  file_size: number;
  encoding_label: string;
  docx_base64: string | null;
  /** A recording or video: its media type and bytes, for the page's player. */
  media_type?: string | null;
  media_base64?: string | null;
  text_content: string | null;
  line_count: number | null;
  sheets: SpreadsheetSheet[] | null;
}
