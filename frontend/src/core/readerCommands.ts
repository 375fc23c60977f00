// The calls of the sidebar, the reader and the preview, typed. Commands of subsystems that are not
// part of every build (region OCR, page translation, citation records) keep their doors closed
// while the core lacks them (see `hasCommand`).
import { searchChannel } from './clientId';
import { client } from './client';
import { sharedKindText } from './coreError';
import { failureText } from './diagnostics';
import { COMMAND_NAMES } from './generated/commands';
import { callOrFallback } from './optionalCommands';
import type { RegionOcrResult } from './generated/types';
import type { EmbeddingStatus, NativeOriginalPayload, PageDetail, PageTranslationResult, PendingItem, SearchMode, SearchResponse } from './pageTypes';

/** A rejected call's text as the user sees it: the core's own text, else the failure's. */
export function errorString(reason: unknown): string {
  return typeof reason === 'string' ? reason : (sharedKindText(reason) ?? failureText(reason));
}

/** Whether this build's core has the command (the client is generated from its command table). */
export function hasCommand(name: string): boolean {
  return COMMAND_NAMES.includes(name);
}

export function getDocumentPage(caseId: string, docId: string, seqPageNum: number): Promise<PageDetail> {
  return client.getDocumentPage({ caseId, docId, seqPageNum });
}

export function readPageImageDataUrl(imageRelPath: string): Promise<string> {
  return client.readPageImageDataUrl({ imageRelPath });
}

export function getPageTranslations(caseId: string, pageId: string, targetLang: string): Promise<PageTranslationResult> {
  return client.getPageTranslations({ caseId, pageId, targetLang });
}

/** `baseText`: the page text the edit replaces, as shown; the core refuses the edit when the
 *  page reads otherwise now (changed in another tab). */
export function updatePageVerbatimBlock(caseId: string, pageId: string, mode: 'append' | 'replace', text: string, baseText?: string | null): Promise<PageDetail> {
  return client.updatePageVerbatimBlock({ caseId, pageId, mode, text, baseText: baseText ?? null });
}

/** Hits the sidebar shows at a time; "show more" asks for the next window. */
export const SEARCH_PAGE_SIZE = 200;

/**
 * The sidebar's content search: a window of the whole result (no document or section filter)
 * from `offset`, with the whole count; a newer sidebar search stops this one in the core.
 */
export function searchEvidencePage(caseId: string, query: string, mode: SearchMode, offset: number): Promise<SearchResponse> {
  return client.searchEvidence({ caseId, query, mode, docId: null, sectionKey: null, limit: SEARCH_PAGE_SIZE, offset, channel: searchChannel('sidebar') });
}

export function getEmbeddingStatus(caseId: string): Promise<EmbeddingStatus> {
  return client.getEmbeddingStatus({ caseId });
}

export function rebuildLocalEmbeddings(caseId: string): Promise<unknown> {
  return client.rebuildCaseEmbeddings({ req: { case_id: caseId, provider: 'local_builtin' } });
}

export function readDocNativeOriginal(caseId: string, docId: string): Promise<NativeOriginalPayload> {
  return client.readDocNativeOriginal({ caseId, docId });
}

export function openDocInSystemApp(caseId: string, docId: string): Promise<string> {
  return client.openDocInSystemApp({ caseId, docId });
}

export function resolveSourceFilePath(fileRelPath: string): Promise<string> {
  return client.resolveSourceFilePath({ fileRelPath });
}

export function revealInFileManager(path: string): Promise<unknown> {
  return client.revealInFinder({ path });
}

export function updateDocument(docId: string, docTitle: string, docType: string | null): Promise<unknown> {
  return client.updateDocument({ docId, docTitle, docType });
}

export function deleteDocument(docId: string): Promise<unknown> {
  return client.deleteDocument({ docId });
}

// ---- pieces of later subsystems ----

export interface ChapterEntry {
  label: string;
  level: number;
  seq_page: number;
  printed_page: string | null;
}

export interface CitationRecord {
  title?: string | null;
  year?: string | number | null;
  chapter_tree?: ChapterEntry[] | null;
  [key: string]: unknown;
}

/** The document's citation record; null when there is none or the core has no citation records. */
export async function getDocAcademicCitation(docId: string): Promise<CitationRecord | null> {
  try {
    return await callOrFallback('getDocAcademicCitation', [{ docId }], null as CitationRecord | null);
  } catch {
    return null;
  }
}

export type { RegionOcrResult } from './generated/types';

export function ocrCroppedPageRegion(req: { case_id: string; page_id: string; norm_rect: [number, number, number, number]; rotation_deg: number }): Promise<RegionOcrResult> {
  return client.ocrCroppedPageRegion({ req });
}

export function translateDocumentPage(req: { case_id: string; doc_id: string; page_no: number; target_lang: string; force: boolean }): Promise<PageTranslationResult> {
  return client.translateDocumentPage({ req });
}

export function updatePendingVerification(id: string, status: string, lawyerNote: string | null): Promise<PendingItem> {
  return client.updatePendingVerification({ id, status, lawyerNote });
}
