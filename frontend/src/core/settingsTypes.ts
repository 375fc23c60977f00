// The settings records as the core sends and receives them (snake_case JSON).

/** Host scope of a plan's base URL, as the core classifies it. */
export type NetworkScope = 'loopback' | 'private' | 'public' | 'invalid';

/** How a plan is reached: own key, managed compute, this machine, lab or campus network. */
export type ProfileMode = 'byok' | 'saas' | 'local' | 'on_premise';

/** Confidentiality level of a project. */
export type SecurityLevel = 'local_only' | 'on_premise' | 'saas' | 'byok';

// The settings as the core answers them (every settings and compute-plan command), a plan with its
// key only as a flag and a masked copy, and the scholar card (eight plain texts, empty when not
// given): records of the command table.
import type { LawyerProfile } from './generated/types';

export type { LawyerProfile, PublicProfile, PublicSettings } from './generated/types';

/** A partial settings update: absent and null both leave a setting as it is. */
export interface UpdateSettingsPayload {
  ui_lang?: string | null;
  chat_send_key?: string | null;
  compute_routing_mode?: string | null;
  active_profile_id?: string | null;
  llm_profile_id?: string | null;
  db_path?: string | null;
  provider?: string | null;
  model?: string | null;
  llm_model?: string | null;
  base_url?: string | null;
  api_key?: string | null;
  dpi?: number | null;
  local_ocr?: string | null;
  tile_grid?: string | null;
  tile_overlap?: number | null;
  thinking?: string | null;
  workers?: number | null;
  max_tokens?: number | null;
  auto_route_by_security?: boolean | null;
  cn_compliance_lock?: boolean | null;
  telemetry_enabled?: boolean | null;
  advanced_mode?: boolean | null;
  onboarding_completed?: boolean | null;
  asr_provider?: string | null;
  asr_base_url?: string | null;
  asr_model?: string | null;
  asr_api_key?: string | null;
  lawyer_profile?: Partial<LawyerProfile> | null;
}

/** Create (no id) or edit (id of an existing plan) a compute plan. */
export interface UpsertProfilePayload {
  id?: string | null;
  name: string;
  mode: string;
  provider: string;
  base_url: string;
  /** A new key; blank or the masked copy keeps the stored key. */
  api_key?: string | null;
  clear_api_key?: boolean | null;
  vlm_model: string;
  llm_model?: string | null;
  requires_api_key?: boolean | null;
  activate?: boolean | null;
  /** An edit of a listed plan: refused when the plan is no longer there. */
  existing?: boolean | null;
}
