// The records the MCP commands answer, as the panels read them.
import type { CaseSummary } from '../../frame/types';

// The HTTP server's state and audit log, the self-check and the connect-all answer: records of the
// command table.
export type { McpAuditLogEntry, McpAuthorizedCase, McpHttpStatus, McpInstallAll, McpSelfCheckResult } from '../../core/generated/types';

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

/** The project fields the MCP panels read. */
export type McpCase = CaseSummary & { id: string; name?: string };
