// The records the frame reads of other subsystems, as far as it reads them.

/** One project as listed; the frame reads its identity and counters. */
export interface CaseSummary {
  id: string;
  name?: string;
  security_level?: string;
  doc_count?: number;
  page_count?: number;
  block_count?: number;
  pending_count?: number;
  low_confidence_pending_count?: number;
  anomaly_count?: number;
  mcp_enabled?: boolean;
  mcp_redact?: boolean;
  redaction_enabled_count?: number;
  [key: string]: unknown;
}

// The update check's and the sign-in's answers: records of the command table.
export type { LocalAuthStatus, UpdateCheckResult } from '../core/generated/types';
