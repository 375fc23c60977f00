// The core's records about pages, search hits and originals, as far as the reader, the sidebar and
// the preview read them (snake_case keys, as the core writes them).

/** A block's rectangle on the page image: fractions of the page, or pixels. */
export type { BBox } from './generated/commands';

// A page as the reader shows it, its blocks and its pending verifications: records of the command
// table, made by its generator.
export type { BlockTranslationItem, PageBlock, PageDetail, PageTranslationResult, PendingItem } from './generated/commands';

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
  text_content: string | null;
  line_count: number | null;
  sheets: SpreadsheetSheet[] | null;
}
