// search_evidence asked by an outside AI client over the MCP HTTP server, against the same search
// asked of the core through the browser bridge, on the search benchmark's project (200,000
// blocks with built-in vectors). Both are timed from this process: one warm-up, then RUNS calls
// of each query; prints the medians and their ratio beside the goal (at most 1.5x). Then the same
// with the project's MCP answers redacted by a dictionary of ENTRIES enabled entries (added for
// the run through the core's commands and deleted after).
// usage: node bench/mcp_search.mjs [path/to/vantrel] [--project PATH] [--entries N]   (default:
// build/vantrel, 1,000 entries and a copy, made for the run in its own folder, of the project
// bench/make_search_project.py makes, or keeps, under $TMPDIR, so the kept project is never
// written; a project given is used as it is: its security level, MCP switches and dictionary are
// set for the run and put back after)
import { execFileSync, spawn } from 'node:child_process';
import { cp, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '..');
const args = process.argv.slice(2);
const projectAt = args.indexOf('--project');
const project = projectAt >= 0 ? path.resolve(args.splice(projectAt, 2)[1]) : null;
const entriesAt = args.indexOf('--entries');
const ENTRIES = entriesAt >= 0 ? Number(args.splice(entriesAt, 2)[1]) : 1000;
const bin = path.resolve(args[0] ?? path.join(root, 'build/vantrel'));
const RUNS = 15;
const LIMIT = 10; // the MCP tool's default page of hits; the bridge is asked for the same
const QUERIES = ['借款合同 违约金', 'loan agreement', '利息'];
const CASE_ID = 'case_bench';
const GOAL = 1.5;
// Dictionary texts: words of the project's prose first (so the answers have names to replace),
// then made-up two- and three-character names, the same on every run.
const WORDS = ['借款合同', '违约金', '逾期利息', '年利率', '连带责任', '甲方', '乙方', '原告', '被告', '出借人', '借款人', '保证人'];
const SURNAMES = '王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈';
const GIVEN = '伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建文辉力晨宇浩然子轩梓涵一诺欣怡';

function dictionaryTexts(n) {
  const out = new Set(WORDS.slice(0, n));
  let seed = 7n;
  const next = (m) => {
    seed = (seed * 1103515245n + 12345n) % 2147483648n;
    return Number((seed >> 16n) % BigInt(m));
  };
  while (out.size < n) {
    let name = SURNAMES[next(SURNAMES.length)];
    for (let k = 1 + next(2); k > 0; k--) name += GIVEN[next(GIVEN.length)];
    out.add(name);
  }
  return [...out];
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

async function startCore(dir, db) {
  const vault = path.join(dir, 'vault');
  const home = path.join(dir, 'home');
  await mkdir(home, { recursive: true });
  await mkdir(vault, { recursive: true });
  for (const part of ['core', 'engines']) {
    await cp(path.join(path.dirname(bin), 'runtime', part), path.join(vault, part), { recursive: true });
  }
  await writeFile(path.join(vault, '.vantrel.secret.json'), JSON.stringify({ onboarding_completed: true }));
  const env = {
    ...process.env,
    VANTREL_VAULT_ROOT: vault,
    VANTREL_DB_PATH: db,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    VANTREL_GATEWAY_BASE: 'http://127.0.0.1:9',
  };
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY']) delete env[key];
  const child = spawn(bin, ['--serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error(`${bin} exited before serving`)));
  });
  child.stdout.resume();
  const m = /^serving (http:\/\/127\.0\.0\.1:\d+)\/\?token=(\S+)$/.exec(line.trim());
  if (!m) throw new Error(`unexpected first line: ${line}`);
  return { child, origin: m[1], token: m[2] };
}

async function invoke(core, name, args) {
  const response = await fetch(`${core.origin}/invoke/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vantrel-Token': core.token },
    body: JSON.stringify(args),
  });
  const answer = await response.json();
  if (!answer.ok) throw new Error(`${name}: ${answer.error}`);
  return answer.value;
}

let rpcId = 0;
async function rpc(server, method, params) {
  const response = await fetch(server.url, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      Authorization: `Bearer ${server.token}`,
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: ++rpcId, method, params }),
  });
  const answer = await response.json();
  if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
  return answer.result;
}

// A port that is free now (the MCP server takes a port of its own choosing only from the user).
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function time(fn) {
  const start = performance.now();
  await fn();
  return performance.now() - start;
}

const dir = await mkdtemp(path.join(tmpdir(), 'vantrel-mcp-search-'));
let db = project;
if (!db) {
  const kept = execFileSync('python3', [path.join(here, 'make_search_project.py'), '--blocks', '200000'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] })
    .trim()
    .split('\n')
    .pop();
  // Copied through SQLite's backup, which reads the kept project without writing to it.
  db = path.join(dir, 'project', 'vantrel.db');
  await mkdir(path.dirname(db), { recursive: true });
  execFileSync('python3', ['-c', 'import sqlite3, sys\nsrc = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\nsrc.backup(sqlite3.connect(sys.argv[2]))', kept, db], { stdio: 'inherit' });
}
const core = await startCore(dir, db);
try {
  // The benchmark project is kept on this computer only; outside clients see a project of the
  // managed level. The level is put back at the end.
  const before = (await invoke(core, 'list_cases', {})).find((c) => c.id === CASE_ID);
  await invoke(core, 'update_case', { caseId: CASE_ID, name: before.name, securityLevel: 'saas' });
  await invoke(core, 'toggle_case_mcp', { caseId: CASE_ID, enabled: true });
  const status = await invoke(core, 'start_mcp_http_server', { port: await freePort(), allowLan: false });
  const server = { url: status.local_url, token: status.token };
  await rpc(server, 'initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
  console.log(`project: ${db}; ${RUNS} calls per query after one warm-up; limit ${LIMIT}`);
  const compare = async (label) => {
    for (const query of QUERIES) {
      const bridge = () => invoke(core, 'search_evidence', { caseId: CASE_ID, query, mode: 'hybrid', limit: LIMIT });
      const mcp = () => rpc(server, 'tools/call', { name: 'search_evidence', arguments: { case_id: CASE_ID, query, limit: LIMIT } });
      await bridge();
      await mcp();
      const b = [];
      const m = [];
      for (let i = 0; i < RUNS; i++) {
        b.push(await time(bridge));
        m.push(await time(mcp));
      }
      const mb = median(b);
      const mm = median(m);
      const ratio = mm / mb;
      console.log(`${label} "${query}": bridge ${mb.toFixed(1)} ms, MCP HTTP ${mm.toFixed(1)} ms, ${ratio.toFixed(2)}x (goal <= ${GOAL}x${ratio <= GOAL ? '' : ', OVER'})`);
    }
  };
  await compare('plain');
  if (ENTRIES > 0) {
    const wasRedacted = Boolean(before.mcp_redact);
    const kept = new Set((await invoke(core, 'list_redaction_entries', { caseId: CASE_ID })).map((e) => e.id));
    const added = [];
    try {
      for (const text of dictionaryTexts(ENTRIES)) {
        const entry = await invoke(core, 'upsert_redaction_entry', { caseId: CASE_ID, category: 'person', originalText: text, aliases: [], enabled: true });
        if (!kept.has(entry.id)) added.push(entry.id);
      }
      await invoke(core, 'toggle_case_mcp_redact', { caseId: CASE_ID, enabled: true });
      await compare(`redacted (${ENTRIES} entries)`);
    } finally {
      await invoke(core, 'toggle_case_mcp_redact', { caseId: CASE_ID, enabled: wasRedacted });
      for (const id of added) await invoke(core, 'delete_redaction_entry', { id });
    }
  }
  await invoke(core, 'stop_mcp_http_server', {});
  await invoke(core, 'toggle_case_mcp', { caseId: CASE_ID, enabled: false });
  await invoke(core, 'update_case', { caseId: CASE_ID, name: before.name, securityLevel: before.security_level });
} finally {
  core.child.kill('SIGTERM');
  await new Promise((resolve) => core.child.once('exit', resolve));
  await rm(dir, { recursive: true, force: true });
}
