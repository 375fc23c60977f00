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

export interface UpdateCheckResult {
  update_available?: boolean;
  latest_version?: string | null;
  current_version?: string;
  force_update?: boolean;
  release_notes?: string;
  dmg_size_bytes?: number;
  published_at?: number | null;
  manifest?: unknown;
}

export interface LocalAuthStatus {
  logged_in?: boolean;
  email?: string | null;
  gateway_region?: string;
  gateway_region_label?: string;
  detected_country?: string | null;
  [key: string]: unknown;
}
