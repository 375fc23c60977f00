// The records the MCP commands answer, as the panels read them.
import type { CaseSummary } from '../../frame/types';

// The HTTP server's state and audit log and the self-check: records of the command table.
export type { McpAuditLogEntry, McpAuthorizedCase, McpHttpStatus, McpSelfCheckResult } from '../../core/generated/types';

// The clients as the panel reads them, older cores' answers too (without `connected`); the command
// table's McpBundleInfo is one of these.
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
