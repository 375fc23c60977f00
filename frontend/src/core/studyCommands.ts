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
  BibtexExport as BibtexExportResult,
  Flashcard as FlashcardItem,
  MergedSource as MergedSources,
  QuoteCitation as QuoteCitationResult,
} from './generated/types';

export interface FeynmanIntuitionResult {
  inline_citation: string;
  intuition_analogy: string;
  derivation_steps: string[];
  misconceptions: string[];
  socratic_check?: string | null;
  /** False when the page was worked by local rules: no model could be used, or its request failed. */
  model_used?: boolean;
  /** "text" when the model answered in free text, not the JSON asked for: its text stands as the analogy. */
  model_reply_form?: 'json' | 'text' | null;
  model_error?: string | null;
  /** The address of a local plan with no server running there: no model was used. */
  model_absent?: string | null;
}

/** How a retelling holds one of the page's relations, as the local rules measured it. */
export type RelationStatus = 'kept' | 'missing' | 'order_changed' | 'negation_changed' | 'number_changed' | 'reversed';

export interface TeachBackRelation {
  /** The page's terms the relation joins, in the page's order (one term for a number or a negation). */
  terms: string[];
  page_text: string;
  /** The clause of the retelling that names the terms; empty when none does. */
  said_text: string;
  status: RelationStatus | string;
  page_numbers: string[];
  said_numbers: string[];
}

/** What the local rules measured of a retelling: no score, the page's terms and relations. */
export interface TeachBackMeasured {
  comparable: boolean;
  page_lang: string;
  explanation_lang: string;
  terms: { term: string; covered: boolean }[];
  relations: TeachBackRelation[];
  numbers_not_on_page: string[];
  off_page_words: string[];
  terms_covered: number;
  terms_total: number;
  relations_kept: number;
  relations_total: number;
}

export interface FeynmanTeachBackResult {
  inline_citation: string;
  /** A model's score out of 100; null when no model judged the retelling (the rules do not score). */
  mastery_score: number | null;
  mastered_points: string[];
  logical_leaps: string[];
  concept_drifts: string[];
  socratic_questions: string[];
  created_flashcard_id?: string | null;
  /** Why no flashcard was made although one was asked for (`model_reply_not_in_form`). */
  flashcard_refusal?: string | null;
  model_used?: boolean;
  model_error?: string | null;
  /** What went wrong with the model: `model_reply_not_in_form` for a reply that is not the JSON asked for. */
  model_error_kind?: string | null;
  /** The address of a local plan with no server running there: no model was used. */
  model_absent?: string | null;
  measured?: TeachBackMeasured | null;
}

export interface SynthesisClaim {
  id: string;
  doc_id: string;
  doc_title: string;
  first_author: string;
  year: string | number;
  stance_type: string;
  claim_summary: string;
  printed_page_ref: string;
  seq_page_num?: number | null;
}

export interface SynthesisMatrixRow {
  topic_cluster: string;
  doc_count: number;
  claim_count: number;
  consensus_summary: string;
  consensus_claims: SynthesisClaim[];
  debate_summary: string;
  debate_claims: SynthesisClaim[];
  empirical_claims: SynthesisClaim[];
  methodology_diff: string;
  research_gap: string;
  limitation_claims: SynthesisClaim[];
}

export interface ConceptNode {
  id: string;
  term: string;
  canonical_symbol: string;
  definition_md: string;
  difficulty_tier: number;
  dag_layer?: number | null;
  source_doc_id?: string | null;
  source_doc_title?: string | null;
  source_seq_page?: number | null;
  source_printed_page: string;
}

export interface ConceptEdge {
  id: string;
  from_concept_id: string;
  to_concept_id: string;
  relation_type: string;
}

export interface LiteratureLedgerEntry {
  doc_id: string;
  cite_key: string;
  title: string;
  year: string | number;
  pages_range: string;
  formatted_reference: string;
}

export interface AcademicSynthesis {
  case_name: string;
  discipline: string;
  citation_style: string;
  research_question: string;
  doc_count: number;
  claim_count: number;
  matrix_rows: SynthesisMatrixRow[];
  concept_graph: { node_count: number; is_dag?: boolean; nodes: ConceptNode[]; edges: ConceptEdge[] };
  literature_ledger: LiteratureLedgerEntry[];
}

export const generateAcademicDeliverable = (caseId: string, kind: string, style: string) =>
  client.generateAcademicDeliverable({ caseId, docKind: kind, style });

export const exportAcademicDeliverable = (caseId: string, kind: string, title: string, markdown: string, outputPath: string, format: string, style: string | null) =>
  client.exportAcademicDeliverable<AcademicExportResult>({ caseId, docKind: kind, title, contentMarkdown: markdown, outputPath, format, citationStyle: style, blockOnHallucination: true });

export const exportProjectBibtex = (caseId: string, outputPath: string) => client.exportProjectBibtex({ caseId, outputPath });

export const validateAcademicCitations = (caseId: string, markdown: string) => client.validateAcademicCitations<CitationCheckResult>({ caseId, contentMarkdown: markdown });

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
  client.generateFeynmanIntuition<FeynmanIntuitionResult>({ caseId, docId, pageStart: page, pageEnd: page, useLlm: true });

export const feynmanTeachBack = (caseId: string, docId: string, page: number, text: string) =>
  client.evaluateFeynmanTeachback<FeynmanTeachBackResult>({ caseId, docId, pageNo: page, learnerExplanation: text, autoCreateFlashcard: true, useLlm: true });

export const getSynthesis = (caseId: string) => client.getAcademicSynthesis<AcademicSynthesis>({ caseId });

export const runSynthesis = (caseId: string) => client.runAcademicSynthesis<AcademicSynthesis>({ caseId, rebuild: true });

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
