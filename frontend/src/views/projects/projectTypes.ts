// The fields of a project record (`CaseSummary`) that the project bar reads.
import type { CaseSummary } from '../../frame/types';

export interface ProjectRecord extends CaseSummary {
  id: string;
  name: string;
  case_number?: string | null;
  practice_area?: string;
  discipline?: string;
  research_question?: string;
  citation_style?: string;
  trial_stage?: string;
  trial_stage_source?: string;
  client_side?: string;
  client_party_role?: string;
  source_dir?: string | null;
  filing_dir?: string | null;
  local_mirror_dir?: string | null;
  mirror_synced_at?: string | null;
  group_name?: string;
  security_level?: string;
  mcp_enabled?: boolean;
  doc_count?: number;
  page_count?: number;
}

/** What moving the project folder did: a record of the command table. */
export type { RelocationSummary as RelocateAnswer } from '../../core/generated/types';
