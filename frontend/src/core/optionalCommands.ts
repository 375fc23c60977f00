// Commands whose subsystem may not be part of the running core yet. They are called through the
// client like every other, and the core's "not found" answer for a command it does not have is told
// apart from a real failure, so the interface can treat an absent feature as empty rather than as
// broken.
import { searchChannel } from './clientId';
import { client } from './client';
import { errorField, errorKind } from './coreError';
import {
  COMMAND_OF,
  type CommandArgs,
  type CommandMethod,
  type DocumentItem,
  type LocalAuthStatus,
  type SearchResponse,
  type UpdateCheckResult,
} from './generated/commands';

/** The core's refusal of a command name it does not know (this name, not another one). */
export function isAbsentCommand(name: string, reason: unknown): boolean {
  return errorKind(reason) === 'shell.command_not_found' && errorField(reason, 'name') === name;
}

/**
 * Calls the client's `method` with `args`; an absent command answers `fallback`, any other
 * failure rejects unchanged.
 */
export async function callOrFallback<M extends CommandMethod, T>(method: M, args: CommandArgs<M>, fallback: T): Promise<T> {
  const call = client[method] as (...a: CommandArgs<M>) => Promise<unknown>;
  try {
    return (await call(...args)) as T;
  } catch (reason) {
    if (isAbsentCommand(COMMAND_OF[method], reason)) return fallback;
    throw reason;
  }
}

// The project list: without the project store there are simply no projects yet.
export function listCases<T>(): Promise<T[]> {
  return callOrFallback('listCases', [], [] as T[]);
}

export function listDocuments(caseId: string): Promise<DocumentItem[]> {
  return callOrFallback('listDocuments', [{ caseId }], [] as DocumentItem[]);
}

export function searchEvidence(caseId: string, query: string): Promise<SearchResponse> {
  // The palette lists the best hits: a window of the result, stopped by the palette's next search.
  return client.searchEvidence({ caseId, query, mode: 'hybrid', docId: null, sectionKey: null, limit: 200, offset: 0, channel: searchChannel('palette') });
}

export function getAuthStatus(): Promise<LocalAuthStatus> {
  return client.getAuthStatus();
}

export function authSyncAccount(): Promise<LocalAuthStatus> {
  return client.authSyncAccount();
}

export function checkAppUpdate(): Promise<UpdateCheckResult> {
  return client.checkAppUpdate();
}

export function startAppUpdate(manifest: unknown): Promise<unknown> {
  return client.startAppUpdate({ manifest });
}

export function cancelAppUpdate(): Promise<unknown> {
  return client.cancelAppUpdate();
}

/** Why the last update's swap failed, once, at the first start after it; null otherwise. */
export function takeUpdateInstallFailure(): Promise<string | null> {
  return callOrFallback('takeUpdateInstallFailure', [], null as string | null);
}

export interface FrontendLogPayload {
  case_id?: string;
  severity: string;
  category: string;
  event_name: string;
  error_code?: string;
  message: string;
  detail_json?: unknown;
}

export function reportClientLog(payload: FrontendLogPayload): Promise<unknown> {
  return client.reportClientLog({ payload });
}
