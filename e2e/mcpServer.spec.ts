// Outside AI clients against a real core and the real MCP server: the entry written into a
// client's file launched by the official MCP SDK client, the HTTP server the commands start
// (Streamable HTTP and SSE, with the conformance suite's server checks), and the start-up repair.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { execFile, execFileSync } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import type { Page } from '@playwright/test';
import { callInPage, childProcesses, expect, openApp, SETTINGS_FILE, test, type Core } from './fixtures';
import { freePort } from './devServer';
import { textPdf } from './sourceFiles';
import { SYSTEMCTL_STUB } from './systemctlStub';

const run = promisify(execFile);

const CONFIG_FILE = '.mcp_http.vantrel.secret.json';
const TOKEN = 'pm_mcp_e2e0000000000000000000000001';

const KEYED_SETTINGS = JSON.stringify({
  ui_lang: 'zh',
  active_profile_id: 'prof_keyed',
  profiles: [
    {
      id: 'prof_keyed', name: 'Keyed Vision', mode: 'byok', provider: 'custom',
      base_url: 'https://models.example.com/v1', api_key: 'sk-test-0000',
      vlm_model: 'vision-1', llm_model: 'chat-1', requires_api_key: true,
    },
  ],
});

async function ok<T>(page: Page, core: Core, name: string, args: unknown = {}): Promise<T> {
  const answer = await callInPage(page, core, name, args);
  expect(answer.ok, `${name}: ${answer.text}`).toBe(true);
  return answer.value as T;
}

async function createCase(page: Page, core: Core, name: string, level = 'saas'): Promise<string> {
  const made = await ok<{ id: string }>(page, core, 'create_case', { name, caseNumber: null, securityLevel: level });
  return made.id;
}

/** Imports one PDF into the project through the core's import job and waits for it. */
async function importPdf(page: Page, core: Core, caseId: string, pages: string[]): Promise<void> {
  const file = path.join(core.home, `source-${caseId}.pdf`);
  await writeFile(file, textPdf(pages));
  await ok(page, core, 'start_import_pdf', { req: { case_id: caseId, pdf_path: file } });
  await expect
    .poll(async () => {
      const cases = await ok<{ id: string; doc_count: number }[]>(page, core, 'list_cases');
      return cases.find((c) => c.id === caseId)?.doc_count;
    }, { timeout: 60_000 })
    .toBe(1);
}

function dbPath(core: Core): string {
  return path.join(core.vault, 'out', 'vault', 'vantrel.db');
}

/** Adds an enabled redaction entry (the redaction workbench's job) straight into the database. */
function addRedactionEntry(core: Core, caseId: string, original: string, token: string): void {
  execFileSync('python3', ['-c', [
    'import sqlite3, sys',
    'c = sqlite3.connect(sys.argv[1])',
    "c.execute(\"INSERT INTO case_redaction_entries (id, case_id, category, original_text, token, enabled, source) VALUES ('red_e2e', ?, 'person', ?, ?, 1, 'manual')\", (sys.argv[2], sys.argv[3], sys.argv[4]))",
    'c.commit()',
  ].join('\n'), dbPath(core), caseId, original, token]);
}

function toolText(result: unknown): string {
  const content = (result as { content: { type: string; text: string }[] }).content;
  return content[0].text;
}

async function connect(transport: StdioClientTransport | StreamableHTTPClientTransport | SSEClientTransport): Promise<Client> {
  const client = new Client({ name: 'e2e-client', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

/** The core's child processes, but the interpreter it keeps started for the next import
 * (`core.fork_server`). */
function childrenOf(pid: number): number[] {
  return childProcesses(pid).filter((child) => !child.args.includes('core.fork_server')).map((child) => child.pid);
}

test.describe('a client connected through its configuration file', () => {
  test.use({ vaultFiles: { [SETTINGS_FILE]: KEYED_SETTINGS }, coreEnv: { VANTREL_SYSTEMCTL: SYSTEMCTL_STUB } });

  test('sees only mounted projects, finds imported text with its page, loses a closed project at once and sees redacted text only as tokens', async ({ page, core }) => {
    test.setTimeout(120_000);
    await mkdir(path.join(core.home, '.cursor'), { recursive: true });
    await writeFile(path.join(core.home, '.cursor', 'mcp.json'), JSON.stringify({ mcpServers: { mine: { command: 'node' } } }));
    await openApp(page, core);

    const open = await createCase(page, core, 'Urban Renewal Seminar', 'byok');
    const hidden = await createCase(page, core, 'Hidden Project');
    const local = await createCase(page, core, 'Local Project', 'local_only');
    await importPdf(page, core, open, ['Introduction page', 'Interview with Alice Zhang about urban renewal']);
    expect(await ok(page, core, 'toggle_case_mcp', { caseId: open, enabled: true })).toBe(true);
    expect(await ok(page, core, 'toggle_case_mcp', { caseId: hidden, enabled: false })).toBe(false);
    const refused = await callInPage(page, core, 'toggle_case_mcp', { caseId: local, enabled: true });
    expect(refused.kind).toBe('mcp.level_refused');
    expect(refused.fields).toEqual({ level: 'local_only' });

    const message = await ok<string>(page, core, 'install_mcp_config', { clientId: 'cursor' });
    expect(message).toBe('✓ 已成功连接到 Cursor！请退出并重新打开一次 Cursor，即可直接在对话里查阅您勾选的研究课题。');
    const file = JSON.parse(await readFile(path.join(core.home, '.cursor', 'mcp.json'), 'utf8'));
    expect(file.mcpServers.mine).toEqual({ command: 'node' });
    const entry = file.mcpServers['vantrel-academic'] as { command: string; args: string[]; env: Record<string, string> };

    // The official SDK client launches exactly what the client's file says.
    const client = await connect(new StdioClientTransport({ command: entry.command, args: entry.args, env: entry.env, cwd: '/' }));
    try {
      const tools = await client.listTools();
      expect(tools.tools.map((t) => t.name)).toEqual(['list_cases', 'list_documents', 'search_evidence', 'read_page']);
      const listed = JSON.parse(toolText(await client.callTool({ name: 'list_cases', arguments: {} })));
      expect(listed.cases.map((c: { id: string }) => c.id)).toEqual([open]);

      const found = JSON.parse(toolText(await client.callTool({ name: 'search_evidence', arguments: { query: 'urban renewal' } })));
      expect(found.hits).toHaveLength(1);
      expect(found.hits[0]).toMatchObject({ case_id: open, page_no: 2 });
      expect(found.hits[0].snippet).toContain('urban renewal');
      const pageText = JSON.parse(toolText(await client.callTool({
        name: 'read_page', arguments: { case_id: open, doc_id: found.hits[0].doc_id, page_no: 2 },
      })));
      expect(pageText.text).toContain('Alice Zhang');
      const resources = await client.listResources();
      expect(resources.resources.map((r) => r.name)).toEqual(['Urban Renewal Seminar']);

      // Redacted: names come out as tokens, and a token searches as the name.
      addRedactionEntry(core, open, 'Alice Zhang', '[PERSON_AB23]');
      expect(await ok(page, core, 'toggle_case_mcp_redact', { caseId: open, enabled: true })).toBe(true);
      const redacted = toolText(await client.callTool({ name: 'search_evidence', arguments: { query: '[PERSON_AB23]' } }));
      expect(redacted).toContain('[PERSON_AB23]');
      expect(redacted).not.toContain('Alice');
      const redactedPage = toolText(await client.callTool({
        name: 'read_page', arguments: { case_id: open, doc_id: found.hits[0].doc_id, page_no: 2 },
      }));
      expect(redactedPage).not.toContain('Alice');

      // Closing the project takes effect at the next call of the same client.
      expect(await ok(page, core, 'toggle_case_mcp', { caseId: open, enabled: false })).toBe(false);
      expect(JSON.parse(toolText(await client.callTool({ name: 'list_cases', arguments: {} }))).cases).toEqual([]);
      const gone = await client.callTool({ name: 'read_page', arguments: { case_id: open, doc_id: found.hits[0].doc_id, page_no: 2 } });
      expect(gone.isError).toBe(true);
    } finally {
      await client.close();
    }

    const removed = await ok<string>(page, core, 'uninstall_mcp_config', { clientId: 'cursor' });
    expect(removed).toBe('已从 Cursor 配置中移除 vantrel-academic（原文件已备份 .bak）');
    const after = JSON.parse(await readFile(path.join(core.home, '.cursor', 'mcp.json'), 'utf8'));
    expect(after.mcpServers).toEqual({ mine: { command: 'node' } });
  });
});

test.describe('the HTTP server the commands start', () => {
  test.use({ coreEnv: { VANTREL_SYSTEMCTL: SYSTEMCTL_STUB } });

  test('serves Streamable HTTP and SSE with the token, refuses everyone else, rotates and stops', async ({ page, core }) => {
    test.setTimeout(120_000);
    await openApp(page, core);
    const open = await createCase(page, core, 'HTTP Project');
    await ok(page, core, 'toggle_case_mcp', { caseId: open, enabled: true });
    const port = await freePort();
    const status = await ok<{ running: boolean; port: number; token: string; local_url: string; sse_local_url: string }>(
      page, core, 'start_mcp_http_server', { port, allowLan: false });
    expect(status).toMatchObject({ running: true, port, local_url: `http://127.0.0.1:${port}/mcp` });
    const auth = { Authorization: `Bearer ${status.token}` };

    const http = await connect(new StreamableHTTPClientTransport(new URL(status.local_url), { requestInit: { headers: auth } }));
    const viaHttp = JSON.parse(toolText(await http.callTool({ name: 'list_cases', arguments: {} })));
    expect(viaHttp.cases.map((c: { name: string }) => c.name)).toEqual(['HTTP Project']);
    await http.close();

    const sse = await connect(new SSEClientTransport(new URL(status.sse_local_url), { requestInit: { headers: auth } }));
    expect((await sse.listTools()).tools).toHaveLength(4);
    await sse.close();

    // The conformance suite's server checks, with the token in the URL as URL-only clients send it.
    const conformance = path.join(import.meta.dirname, 'node_modules', '.bin', 'conformance');
    for (const scenario of ['server-initialize', 'ping', 'tools-list', 'dns-rebinding-protection']) {
      const { stdout } = await run(conformance, ['server', '--url', `${status.local_url}?token=${status.token}`, '--scenario', scenario], { timeout: 60_000 });
      expect(stdout, scenario).toMatch(/0 failed/);
    }

    // Wrong, missing or foreign: nothing comes back.
    const ping = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' });
    const post = (headers: Record<string, string>) =>
      fetch(status.local_url, { method: 'POST', body: ping, headers: { 'Content-Type': 'application/json', Accept: 'application/json', ...headers } });
    for (const [headers, want] of [
      [{}, 401],
      [{ Authorization: 'Bearer pm_mcp_wrong' }, 401],
      [{ ...auth, Origin: 'http://evil.example' }, 403],
      [auth, 200],
    ] as [Record<string, string>, number][]) {
      const r = await post(headers);
      expect(r.status).toBe(want);
      const body = await r.text();
      if (want !== 200) expect(body).not.toContain('result');
    }

    // The status lists the requests, newest first, without the token.
    const withLogs = await ok<{ recent_logs: { status_code: number }[] }>(page, core, 'get_mcp_http_status');
    expect(withLogs.recent_logs[0].status_code).toBe(200);
    expect(JSON.stringify(withLogs.recent_logs)).not.toContain(status.token);

    const rotated = await ok<{ token: string; running: boolean }>(page, core, 'rotate_mcp_http_token');
    expect(rotated.running).toBe(true);
    expect(rotated.token).not.toBe(status.token);
    expect((await post(auth)).status).toBe(401);
    expect((await post({ Authorization: `Bearer ${rotated.token}` })).status).toBe(200);

    const stopped = await ok<{ running: boolean }>(page, core, 'stop_mcp_http_server');
    expect(stopped.running).toBe(false);
    await expect.poll(() => childrenOf(core.process.pid!)).toEqual([]);
    await expect(post({ Authorization: `Bearer ${rotated.token}` })).rejects.toThrow();
  });
});

test.describe('at start-up', () => {
  // Below the range the system hands out to outgoing connections (32768 and up): a port there may
  // be a connection's for a moment, just when the core starts its server.
  const configured = 20000 + Math.floor(Math.random() * 12000);
  const oldEntry = { url: `http://127.0.0.1:1111/mcp?token=${TOKEN}`, headers: { Authorization: `Bearer ${TOKEN}` } };
  test.use({
    coreEnv: { VANTREL_SYSTEMCTL: SYSTEMCTL_STUB },
    vaultFiles: { [CONFIG_FILE]: JSON.stringify({ port: configured, allow_lan: false, token: TOKEN }) },
    homeFiles: {
      '.gemini/config/mcp_config.json': JSON.stringify({ mcpServers: { 'vantrel-academic': oldEntry, other: { url: 'http://x' } } }),
    },
  });

  test('a Gemini entry for an old port is rewritten and, without a user manager, the in-app server serves', async ({ page, core }) => {
    test.setTimeout(60_000);
    await openApp(page, core);
    // The repair runs on the maintenance thread right after start-up.
    await expect
      .poll(async () => (await ok<{ running: boolean }>(page, core, 'get_mcp_http_status')).running, { timeout: 30_000 })
      .toBe(true);
    const status = await ok<{ port: number; token: string }>(page, core, 'get_mcp_http_status');
    expect(status.token).toBe(TOKEN);
    const gemini = path.join(core.home, '.gemini', 'config', 'mcp_config.json');
    await expect
      .poll(async () => JSON.parse(await readFile(gemini, 'utf8')).mcpServers['vantrel-academic'].url)
      .toBe(`http://127.0.0.1:${status.port}/mcp?token=${TOKEN}`);
    const doc = JSON.parse(await readFile(gemini, 'utf8'));
    expect(doc.mcpServers.other).toEqual({ url: 'http://x' });
    // The second Gemini file is written after the first: waited for, not read at once.
    const settingsEntry = async () => {
      try {
        return JSON.parse(await readFile(path.join(core.home, '.gemini', 'settings.json'), 'utf8')).mcpServers?.['vantrel-academic']?.command ?? null;
      } catch {
        return null;
      }
    };
    await expect.poll(settingsEntry, { timeout: 30_000 }).toBeTruthy();
    const unit = path.join(core.home, '.config', 'systemd', 'user', 'dev.korvath.vantrel.mcp.service');
    await expect(readFile(unit)).rejects.toThrow();
    const answer = await fetch(`http://127.0.0.1:${status.port}/mcp`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'ping' }),
    });
    expect(await answer.json()).toEqual({ jsonrpc: '2.0', id: 7, result: {} });
  });
});
