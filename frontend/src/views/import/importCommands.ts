// The core calls of the import views.
import { client } from '../../core/client';
import { emit, EVENT_DATA_MUTATED } from '../../core/eventBus';
import { showOpenDialog, type OpenDialogOptions } from '../../core/shellDialogs';
import type { IncrementalScan, IncrementalSync, InterruptedBatch } from '../../core/generated/types';
import type { BatchImportRequest, QueueDeps } from './queueTypes';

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

/** The incremental scan of the project folder. */
export function scanIncrementalCaseFolder(caseId: string): Promise<IncrementalScan> {
  return client.scanIncrementalCaseFolder({ caseId, targetDir: null });
}

function finalizeIncrementalSync(caseId: string): Promise<IncrementalSync> {
  return client.finalizeIncrementalSync({ caseId, targetDir: null });
}

export const queueDeps: QueueDeps = {
  scanImportPaths: (paths, caseId) => client.scanImportCandidates({ paths, caseId }),
  scanIncremental: scanIncrementalCaseFolder,
  startBatchImport: (req: BatchImportRequest) => client.startBatchImport({ req }),
  cancelImportJob: (jobId) => client.cancelImportJob({ jobId }),
  finalizeIncrementalSync,
  emitMutated: (caseId) => emit(EVENT_DATA_MUTATED, { caseId }),
};

export function listIgnored(caseId: string): Promise<IgnoredFileEntry[]> {
  return client.listCaseIgnoredFiles({ caseId });
}

export function ignoreFiles(caseId: string, items: IgnoreFileInput[]): Promise<IgnoredFileEntry[]> {
  return client.ignoreCaseFiles({ caseId, items });
}

export function unignoreFile(caseId: string, fileHash: string): Promise<IgnoredFileEntry[]> {
  return client.unignoreCaseFile({ caseId, fileHash });
}

/** The shell's open dialog (answered in the page outside the desktop window). */
export async function pickPaths(options: OpenDialogOptions): Promise<string[]> {
  const answer = await showOpenDialog(options);
  if (Array.isArray(answer)) return answer.filter((p) => typeof p === 'string' && p.trim() !== '');
  return typeof answer === 'string' && answer.trim() !== '' ? [answer] : [];
}

/** The batches cut off before they ended, oldest first; none when the core cannot tell. */
export async function listInterruptedImports(): Promise<InterruptedBatch[]> {
  const list = await client.listInterruptedImports();
  return Array.isArray(list) ? list : [];
}

/** Forgets an interrupted batch (false when it is none any more). */
export function dismissInterruptedImport(jobId: string): Promise<boolean> {
  return client.dismissInterruptedImport({ jobId });
}
