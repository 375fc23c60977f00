// Typed calls of the deliverables and study aids: academic exports behind the citation gate,
// quote citations, reading notes, flashcards, Feynman exercises and the project synthesis.
import { client } from './client';
import { showSaveDialog } from './shellDialogs';
import type { MergedSource as MergedSources } from './generated/types';

export interface CitationIssue {
  code: string;
  message: string;
  snippet?: string;
  /** The values of the finding (title, page, page_count, source, key, kind, reversed, quote,
   * found_page, dropped, claim, shared). */
  args?: Record<string, unknown>;
}

/** What the check made of one citation: "verified" (a quoted passage found on its page),
 * "unchecked" (its page is found; what the text claims there is no quotation and was not
 * checked) or "flagged" (`code` says what failed). */
export type CitationState = 'verified' | 'unchecked' | 'flagged';

/** One citation of the checked text, in the order of the text. */
export interface CitationEntry {
  /** The form it is written in: "marker" for the chat's "[[cite:…]]", else the style's. */
  form: string;
  /** The citation as written. */
  text: string;
  doc_id: string | null;
  /** The first and last page (sequence numbers) it names; null when it names none. */
  page: number | null;
  last_page?: number | null;
  state: CitationState;
  code: string | null;
  message: string | null;
  args: Record<string, unknown> | null;
}

/** The citation check's verdict, of an export or a lint (the command table's CitationCheck is one)
 * or of the research chat's citations. */
export interface CitationCheckResult {
  passed: boolean;
  /** The gate's verdict: "passed" (every citation verified), "blocked" (a citation is wanting),
   * "unchecked" (none is wanting, some claims were not checked) or "nothing_to_check" (no
   * citation was found). */
  status?: 'passed' | 'blocked' | 'unchecked' | 'nothing_to_check';
  verified_citation_count: number;
  error_count: number;
  unchecked_count?: number;
  unverified_count?: number;
  issues: CitationIssue[];
  /** The citations whose pages were found but whose claims were not checked. */
  unchecked?: CitationIssue[];
  citations?: CitationEntry[];
}

export interface AcademicExportResult {
  output_path: string;
  bib_path?: string | null;
  bib_entry_count?: number | null;
  merged?: MergedSources[];
  validation: CitationCheckResult;
}

// What the stand-in answers (a generated deliverable, the sources one .bib entry stands for, a
// quote's citation, a flashcard): records of the command table.
export type {
  AcademicDeliverable,
  AcademicSynthesis,
  BibtexExport as BibtexExportResult,
  ConceptEdge,
  ConceptNode,
  FeynmanIntuition as FeynmanIntuitionResult,
  FeynmanTeachBack as FeynmanTeachBackResult,
  Flashcard as FlashcardItem,
  LiteratureLedgerEntry,
  MergedSource as MergedSources,
  QuoteCitation as QuoteCitationResult,
  SynthesisClaim,
  SynthesisMatrixRow,
  TeachBackMeasured,
  TeachBackRelation,
} from './generated/types';

/** How a retelling holds one of the page's relations, as the local rules measured it. */
export type RelationStatus = 'kept' | 'missing' | 'order_changed' | 'negation_changed' | 'number_changed' | 'reversed';

export const generateAcademicDeliverable = (caseId: string, kind: string, style: string) =>
  client.generateAcademicDeliverable({ caseId, docKind: kind, style });

export const exportAcademicDeliverable = (caseId: string, kind: string, title: string, markdown: string, outputPath: string, format: string, style: string | null) =>
  client.exportAcademicDeliverable({ caseId, docKind: kind, title, contentMarkdown: markdown, outputPath, format, citationStyle: style, blockOnHallucination: true });

export const exportProjectBibtex = (caseId: string, outputPath: string) => client.exportProjectBibtex({ caseId, outputPath });

export const validateAcademicCitations = (caseId: string, markdown: string) => client.validateAcademicCitations({ caseId, contentMarkdown: markdown });

export const formatQuoteCitation = (docId: string, pageNo: number, quote: string | null, style: string) =>
  client.formatAcademicQuoteCitation({ docId, pageNo, quoteText: quote, style, indirect: false });

export const appendReadingNote = (caseId: string, docId: string, pageNo: number, quote: string, style: string) =>
  client.appendAcademicReadingNote({ caseId, docId, pageNo, quoteText: quote, noteComment: null, style });

export const flashcardFromQuote = (caseId: string, docId: string, pageNo: number, quote: string, style: string) =>
  client.createAcademicFlashcardFromQuote({ caseId, docId, pageNo, quoteText: quote, frontPrompt: null, deckName: null, style });

export const listFlashcards = (caseId: string) => client.listAcademicFlashcards({ caseId, deckName: null });

export const harvestFlashcards = (caseId: string) =>
  client.autoGenerateAcademicFlashcards({ caseId, docId: null, deckName: null });

export const rateFlashcard = (cardId: string, level: 0 | 1 | 2) => client.updateAcademicFlashcardMastery({ cardId, masteryLevel: level });

export const deleteFlashcard = (cardId: string) => client.deleteAcademicFlashcard({ cardId });

export const exportFlashcards = (caseId: string, outputPath: string, format: string) =>
  client.exportAcademicFlashcards({ caseId, outputPath, format, deckName: null });

export const feynmanIntuition = (caseId: string, docId: string, page: number) =>
  client.generateFeynmanIntuition({ caseId, docId, pageStart: page, pageEnd: page, useLlm: true });

export const feynmanTeachBack = (caseId: string, docId: string, page: number, text: string) =>
  client.evaluateFeynmanTeachback({ caseId, docId, pageNo: page, learnerExplanation: text, autoCreateFlashcard: true, useLlm: true });

export const getSynthesis = (caseId: string) => client.getAcademicSynthesis({ caseId });

export const runSynthesis = (caseId: string) => client.runAcademicSynthesis({ caseId, rebuild: true });

export const updateAcademicMeta = (caseId: string, discipline: string | null, question: string | null, style: string | null) =>
  client.updateCaseAcademicMeta({ caseId, discipline, researchQuestion: question, citationStyle: style });

/** The shell's save dialog with one file-type filter: the chosen path, or null when cancelled. */
export async function pickSavePath(defaultPath: string, filterName: string, extension: string): Promise<string | null> {
  const answer = await showSaveDialog({
    defaultPath,
    filters: [{ name: filterName, extensions: [extension] }],
  });
  return typeof answer === 'string' && answer.trim() !== '' ? answer.trim() : null;
}
