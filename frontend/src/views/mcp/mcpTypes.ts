// The records the MCP commands answer, as the panels read them.
import type { CaseSummary } from '../../frame/types';

export interface McpClientProfile {
  id: string;
  name: string;
  subtitle: string;
  format: 'json' | 'toml' | string;
  config_path: string | null;
  config_snippet: string;
  steps: string[];
  can_auto_install: boolean;
  detected: boolean;
  installed: boolean;
  cli_install_cmd: string | null;
  /** Some file of the client still gives it the server (a disconnect may have left one). */
  connected?: boolean;
}

export interface McpBundleInfo {
  server_key: string;
  command: string;
  args: string[];
  cwd: string;
  db_path: string;
  cli_command_line: string;
  clients: McpClientProfile[];
}

export interface McpAuditLogEntry {
  ts: string;
  client_ip: string;
  method: string;
  tool_name: string | null;
  case_id: string | null;
  ok: boolean;
  status_code: number;
  elapsed_ms: number;
  note: string | null;
}

export interface McpHttpStatus {
  running: boolean;
  /** The server that runs is the one inside the application: it stops when the app closes. */
  in_app: boolean;
  port: number;
  allow_lan: boolean;
  token: string;
  local_url: string;
  lan_ip: string | null;
  lan_url: string | null;
  sse_local_url: string;
  sse_lan_url: string | null;
  share_mcp_json: string;
  share_sse_json: string;
  claude_http_cmd: string;
  recent_logs: McpAuditLogEntry[];
}

export interface McpAuthorizedCase {
  id: string;
  name: string;
  doc_count: number;
  page_count: number;
  mcp_redact: boolean;
  redaction_rules_count: number;
  redaction_status: string;
}

export interface McpSelfCheckResult {
  ok: boolean;
  protocol_version: string;
  server_name: string;
  server_version: string;
  tools_count: number;
  tool_names: string[];
  authorized_cases: McpAuthorizedCase[];
  total_cases_in_db: number;
  elapsed_ms: number;
  error: string | null;
}

export interface McpInstallAllAnswer {
  count: number;
  failed: string[];
  installed: string[];
  /** The core's lines: that no project is open yet (first, when so), then the files holding the
   *  token that were made owner-only. */
  notes?: string[];
  /** Each failed client with its error's text, kind and fields, as `failed` lists them. */
  problems?: { client: string; error: string; kind: string | null; fields: Record<string, string> | null }[];
  /** The kind and fields of the first note when no project is open yet; else null. */
  reach?: { kind: string; fields: Record<string, string> } | null;
}

/** The project fields the MCP panels read. */
export type McpCase = CaseSummary & { id: string; name?: string };
