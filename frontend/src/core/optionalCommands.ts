// Commands whose subsystem may not be part of the running core yet. They are called by name, and
// the core's "not found" answer for a command it does not have is told apart from a real failure,
// so the interface can treat an absent feature as empty rather than as broken.
import { errorField, errorKind } from './coreError';
import { invoke } from './transport';

/** The core's refusal of a command name it does not know (this name, not another one). */
export function isAbsentCommand(name: string, reason: unknown): boolean {
  return errorKind(reason) === 'shell.command_not_found' && errorField(reason, 'name') === name;
}

/** Calls the command; an absent command answers `fallback`, any other failure rejects unchanged. */
export async function callOrFallback<T>(name: string, args: Record<string, unknown>, fallback: T): Promise<T> {
  try {
    return (await invoke(name, args)) as T;
  } catch (reason) {
    if (isAbsentCommand(name, reason)) return fallback;
    throw reason;
  }
}

/** Calls the command; every failure, absence included, rejects with the core's text. */
export function callByName<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke(name, args) as Promise<T>;
}

// The project list: without the project store there are simply no projects yet.
export function listCases<T>(): Promise<T[]> {
  return callOrFallback<T[]>('list_cases', {}, []);
}

export function listDocuments<T>(caseId: string): Promise<T[]> {
  return callOrFallback<T[]>('list_documents', { caseId }, []);
}

export function searchEvidence<T>(caseId: string, query: string): Promise<T> {
  // The palette lists the best hits: a window of the result, stopped by the palette's next search.
  return callByName<T>('search_evidence', { caseId, query, mode: 'hybrid', docId: null, sectionKey: null, limit: 200, offset: 0, channel: 'palette' });
}

export function getAuthStatus<T>(): Promise<T> {
  return callByName<T>('get_auth_status');
}

export function authSyncAccount<T>(): Promise<T> {
  return callByName<T>('auth_sync_account');
}

export function checkAppUpdate<T>(): Promise<T> {
  return callByName<T>('check_app_update');
}

export function startAppUpdate(manifest: unknown): Promise<unknown> {
  return callByName('start_app_update', { manifest });
}

export function cancelAppUpdate(): Promise<unknown> {
  return callByName('cancel_app_update');
}

/** Why the last update's swap failed, once, at the first start after it; null otherwise. */
export function takeUpdateInstallFailure(): Promise<string | null> {
  return callOrFallback<string | null>('take_update_install_failure', {}, null);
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
  return callByName('report_client_log', { payload });
}
