// The interface's own error reports: what the crash boundary sends, and window-wide hooks for
// failures nothing handled. A failed report is ignored, and never reported in turn.
import { CoreError } from './coreError';
import { reportClientLog, type FrontendLogPayload } from './optionalCommands';

const STACK_LIMIT = 1200;

// The project the interface is working on: every report names it, so that the core filters it
// by that project's confidentiality and strips that project's text and names from it.
let reportedProject: string | null = null;

export function setReportedProject(caseId: string | null | undefined): void {
  reportedProject = caseId ? caseId : null;
}

function fromProject(): { case_id?: string } {
  return reportedProject ? { case_id: reportedProject } : {};
}

function send(payload: FrontendLogPayload): void {
  try {
    reportClientLog(payload).catch(() => {});
  } catch {
    // reporting must never fail the page
  }
}

/** "Name: message" for an error object, the text itself otherwise (a core failure's text too). */
export function failureText(reason: unknown): string {
  if (reason instanceof CoreError) return reason.message;
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  if (typeof reason === 'string') return reason;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function crashReport(error: unknown, componentStack: string | null | undefined): FrontendLogPayload {
  const err = error instanceof Error ? error : new Error(String(error));
  return {
    ...fromProject(),
    severity: 'fatal',
    category: 'crash',
    event_name: 'react_error_boundary',
    error_code: 'REACT_RENDER_CRASH',
    message: `${err.name}: ${err.message}`,
    detail_json: { component_stack: (componentStack ?? '').slice(0, STACK_LIMIT) },
  };
}

export function reportCrash(error: unknown, componentStack: string | null | undefined): void {
  send(crashReport(error, componentStack));
}

export function rejectionReport(reason: unknown): FrontendLogPayload {
  return {
    ...fromProject(),
    severity: 'error',
    category: 'frontend',
    event_name: 'ui_unhandled_rejection',
    error_code: 'PROMISE_REJECTION',
    message: failureText(reason),
  };
}

export function uncaughtErrorReport(event: Pick<ErrorEvent, 'error' | 'message' | 'lineno' | 'colno'>): FrontendLogPayload {
  const err = event.error;
  return {
    ...fromProject(),
    severity: 'error',
    category: 'frontend',
    event_name: 'ui_uncaught_error',
    error_code: 'UI_ERROR',
    message: err instanceof Error ? `${err.name}: ${err.message}` : event.message || failureText(err),
    detail_json: {
      lineno: event.lineno,
      colno: event.colno,
      stack: (err instanceof Error ? (err.stack ?? '') : '').slice(0, STACK_LIMIT),
    },
  };
}

let installed = false;

/** Installs the window-wide hooks once, when the script loads. */
export function installFailureReports(target: Window = window): void {
  if (installed) return;
  installed = true;
  target.addEventListener('unhandledrejection', (event) => send(rejectionReport(event.reason)));
  target.addEventListener('error', (event) => send(uncaughtErrorReport(event)));
}
