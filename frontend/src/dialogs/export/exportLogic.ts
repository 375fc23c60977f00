// The export dialog's rules without React: report kinds, formats, default file names.
import { cleanFileName, joinPath, trimTrailingSlashes } from '../../views/redaction/redactionLogic';

export type ReportKind = 'dossier' | 'evidence_catalog' | 'timeline' | 'finance' | 'pending' | 'persons_stamps';
export type Content = ReportKind | 'redacted_bundle';
export type ReportFormat = 'docx' | 'md' | 'csv';
export type BundleMode = 'single_docx' | 'single_md' | 'folder_md';

export const REPORT_KINDS: readonly ReportKind[] = ['dossier', 'evidence_catalog', 'timeline', 'finance', 'pending', 'persons_stamps'];

/** The format after choosing a content: the combined report has no CSV. */
export function formatFor(content: Content, format: ReportFormat): ReportFormat {
  return content === 'dossier' && format === 'csv' ? 'docx' : format;
}

/** A report title fit for a file name: parentheses (full-width or not) and unsafe characters become "_". */
export function titleForFile(title: string): string {
  return title.replace(/[（）()\\/:*?"<>|]/g, '_');
}

export function reportFileName(projectName: string, title: string, date: string, format: ReportFormat): string {
  return `${cleanFileName(projectName, 32)}_${titleForFile(title)}_${date}.${format}`;
}

/** The proposed names of a redacted bundle leave the project's name out: it is often a
 * participant's, and only the export itself redacts text. */
export function bundleFileName(date: string, mode: BundleMode): string {
  return `全课题脱敏文献集_${date}.${mode === 'single_md' ? 'md' : 'docx'}`;
}

export function bundleFolderPath(folder: string, date: string): string {
  return joinPath(trimTrailingSlashes(folder), `全课题脱敏文献集_${date}`);
}

export function backupFileName(projectName: string, date: string): string {
  return `${cleanFileName(projectName, 24)}_脱敏还原对照表_${date}.json`;
}
