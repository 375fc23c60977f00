// The core calls of the import views. The folder-mirror commands (incremental scan, re-filing,
// mirror status) belong to another subsystem; when the running core does not have them yet, the
// incremental scan falls back to the candidate scan of the project folder and the others answer
// nothing, so import still works end to end.
import { client } from '../../core/client';
import { emit, EVENT_DATA_MUTATED } from '../../core/eventBus';
import { callByName, isAbsentCommand } from '../../core/optionalCommands';
import type {
  BatchImportRequest,
  ImportCandidate,
  IncrementalScanResult,
  IncrementalSyncResult,
  QueueDeps,
} from './ingestionQueue';

export interface IgnoredFileEntry {
  case_id: string;
  file_hash: string;
  file_name: string;
  file_path: string;
  created_at?: string | null;
}

export interface IgnoreFileInput {
  file_hash: string;
  file_name: string;
  file_path: string;
}

interface FolderCase {
  id: string;
  source_dir?: string | null;
}

async function scanFolderWithCandidateScan(caseId: string): Promise<IncrementalScanResult> {
  const cases = await client.listCases<FolderCase[]>();
  const folder = (Array.isArray(cases) ? cases : []).find((c) => c.id === caseId)?.source_dir?.trim() ?? '';
  if (folder === '') return { candidates: [], counts: { total: 0 }, skipped_ingested: 0, skipped_ignored: 0 };
  const candidates = await client.scanImportPaths<ImportCandidate[]>([folder], caseId);
  const list = Array.isArray(candidates) ? candidates : [];
  return { candidates: list, counts: { total: list.length }, skipped_ingested: 0, skipped_ignored: 0 };
}

/** The incremental scan of the project folder. */
export async function scanIncrementalCaseFolder(caseId: string): Promise<IncrementalScanResult> {
  try {
    return await callByName<IncrementalScanResult>('scan_incremental_case_folder', { caseId, targetDir: null });
  } catch (reason) {
    if (isAbsentCommand('scan_incremental_case_folder', reason)) return scanFolderWithCandidateScan(caseId);
    throw reason;
  }
}

async function finalizeIncrementalSync(caseId: string): Promise<IncrementalSyncResult | null> {
  try {
    return await callByName<IncrementalSyncResult>('finalize_incremental_sync', { caseId, targetDir: null });
  } catch (reason) {
    if (isAbsentCommand('finalize_incremental_sync', reason)) return null;
    throw reason;
  }
}

export const queueDeps: QueueDeps = {
  scanImportPaths: (paths, caseId) => client.scanImportPaths<ImportCandidate[]>(paths, caseId),
  scanIncremental: scanIncrementalCaseFolder,
  startBatchImport: (req: BatchImportRequest) => client.startBatchImport<{ job_id: string }>(req),
  cancelImportJob: (jobId) => client.cancelImportJob(jobId),
  finalizeIncrementalSync,
  emitMutated: (caseId) => emit(EVENT_DATA_MUTATED, { caseId }),
};

export function listIgnored(caseId: string): Promise<IgnoredFileEntry[]> {
  return client.listCaseIgnoredFiles<IgnoredFileEntry[]>(caseId);
}

export function ignoreFiles(caseId: string, items: IgnoreFileInput[]): Promise<IgnoredFileEntry[]> {
  return client.ignoreCaseFiles<IgnoredFileEntry[]>(caseId, items);
}

export function unignoreFile(caseId: string, fileHash: string): Promise<IgnoredFileEntry[]> {
  return client.unignoreCaseFile<IgnoredFileEntry[]>(caseId, fileHash);
}

interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: readonly string[] }[];
  defaultPath?: string;
}

/** The shell's open dialog (answered in the page outside the desktop window). */
export async function pickPaths(options: OpenDialogOptions): Promise<string[]> {
  const answer = await callByName<string | string[] | null>('plugin:dialog|open', { ...options });
  if (Array.isArray(answer)) return answer.filter((p) => typeof p === 'string' && p.trim() !== '');
  return typeof answer === 'string' && answer.trim() !== '' ? [answer] : [];
}
