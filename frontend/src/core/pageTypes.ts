// The core's records about pages, search hits and originals, as far as the reader, the sidebar and
// the preview read them (snake_case keys, as the core writes them).

/** A block's rectangle on the page image: fractions of the page, or pixels. */
export type { BBox } from './generated/types';

// A page as the reader shows it, its blocks and its pending verifications: records of the command
// table, made by its generator.
export type { BlockTranslationItem, PageBlock, PageDetail, PageTranslationResult, PendingItem } from './generated/types';

// An original read for display (a Word file, a workbook's sheets, a text): records of the command table.
export type { NativeOriginalPayload, SpreadsheetMerge, SpreadsheetSheet } from './generated/types';

// The search's replies are records of the command table, made by its generator.
export type { SearchHit, SearchResponse } from './generated/types';

export type SearchMode = 'hybrid' | 'exact' | 'semantic';

// The meaning index's state (stale_blocks: vectors made from text that has changed since, so the
// index needs building again): a record of the command table.
export type { EmbeddingStatus } from './generated/types';

