// search_evidence asked by an outside AI client over the MCP HTTP server, against the same search
// asked of the core through the browser bridge, on the search benchmark's project (200,000
// blocks with built-in vectors). Both are timed from this process, one call of each side after
// the other (the side that goes first changes every call, so a change of the machine's load
// falls on both alike): one warm-up, then ROUNDS rounds of RUNS calls of each query. A round's
// figure is the ratio of its two medians; printed are the median of the rounds' ratios, their
// lowest and highest, the medians over all calls, the load average and the CPUs this process
// may run on (pin it with taskset: the core and the MCP server inherit the set). Then the same
// with the project's MCP answers redacted by a dictionary of ENTRIES enabled entries (added for
// the run through the core's commands and deleted after).
// With --against DIR, the MCP server of another runtime (DIR/core/mcp_server.py, e.g. the code
// before a change) serves the same project beside this build's, asked in the same rotation;
// its ratio is printed beside, and whether its answers are byte-identical to this build's.
// With --answers FILE the answers of this build's MCP server are written there (one JSON line
// per query), for comparing runs of different code.
// usage: node bench/mcp_search.mjs [path/to/vantrel] [--project PATH] [--entries N]
//        [--rounds R] [--runs N] [--against DIR] [--answers FILE]   (default: build/vantrel,
// 1,000 entries, 7 rounds of 9 calls, and a copy, made for the run in its own folder, of the
// project bench/make_search_project.py makes, or keeps, under $TMPDIR, with every block's search
// form in place (see foldedCopyOf), so the kept project is never written; a project given is
// used as it is: its security level, MCP switches and dictionary are set for the run and put
// back after)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { cp, mkdir, mkdtemp, rename, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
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
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : fallback;
};
const ROUNDS = Number(option('--rounds', 7));
const RUNS = Number(option('--runs', 9));
const againstDir = option('--against', null);
const answersFile = option('--answers', null);
const bin = path.resolve(args[0] ?? path.join(root, 'build/vantrel'));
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

const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const cpus = () => /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '?';
const spread = (values) => `${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)}x`;

// The MCP server of another runtime folder, on the same project, answering to the same token.
async function startOtherServer(runtimeDir, dbPath, token, auditDir) {
  const port = await freePort();
  const child = spawn('python3', [path.join(runtimeDir, 'core', 'mcp_server.py'), '--db', dbPath, '--transport', 'http', '--host', '127.0.0.1',
    '--port', String(port), '--token-stdin', '--audit-log', path.join(auditDir, 'against-audit.log')], { stdio: ['pipe', 'ignore', 'inherit'] });
  child.stdin.end(JSON.stringify({ allow_lan: false, token }));
  const server = { url: `http://127.0.0.1:${port}/mcp`, token, child };
  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`the MCP server of ${runtimeDir} exited (${child.exitCode})`);
    try {
      await rpc(server, 'ping', {});
      return server;
    } catch (e) {
      if (Date.now() > deadline) throw new Error(`the MCP server of ${runtimeDir} did not answer: ${e.message}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

const dir = await mkdtemp(path.join(tmpdir(), 'vantrel-mcp-search-'));
// The core gives blocks written without their search form that form, at most 256 a search: a
// project with blocks still to fold is written by the bridge's calls all through the run, and
// both sides are measured against a file that grows and a log the engine reads through. The
// kept project has none folded, so the run uses a folded copy of it, made once (several
// minutes) beside it under $TMPDIR and made again when the kept project changes.
const backup = (from, to) =>
  execFileSync('python3', ['-c', 'import sqlite3, sys\nsrc = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\nsrc.backup(sqlite3.connect(sys.argv[2]))', from, to], { stdio: 'inherit' });
const pendingFolds = (file) =>
  Number(execFileSync('python3', ['-c', 'import sqlite3, sys\nc = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\nhas = c.execute("SELECT 1 FROM sqlite_master WHERE name = \'blocks_search\'").fetchone()\nprint(c.execute("SELECT COUNT(*) FROM blocks_search WHERE folded = 0").fetchone()[0] if has else 0)', file], { encoding: 'utf8' }).trim());

async function foldedCopyOf(kept) {
  const folder = path.join(tmpdir(), 'vantrel-mcp-search-folded');
  const copy = path.join(folder, 'vantrel.db');
  const identity = (file) => (existsSync(file) ? (({ size, mtimeMs }) => ({ size, mtimeMs }))(statSync(file)) : null);
  const stamp = JSON.stringify({ kept, file: identity(kept), log: identity(`${kept}-wal`) });
  const stampFile = path.join(folder, 'stamp.json');
  if (existsSync(copy) && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp) return copy;
  await rm(folder, { recursive: true, force: true });
  await mkdir(folder, { recursive: true });
  console.log(`folding the search form of every block into a copy of ${kept} (once)`);
  const making = path.join(folder, 'making.db');
  backup(kept, making);
  execFileSync('python3', ['-c', 'import sqlite3, sys\nsys.path.insert(0, sys.argv[2])\nfrom core import store\nc = sqlite3.connect(sys.argv[1], isolation_level=None)\nc.execute("BEGIN IMMEDIATE")\nstore.fold_pending(c)\nc.execute("COMMIT")\nc.execute("PRAGMA wal_checkpoint(TRUNCATE)")\nc.close()',
    making, path.join(path.dirname(bin), 'runtime')], { stdio: 'inherit' });
  await rename(making, copy);
  await writeFile(stampFile, stamp);
  return copy;
}

let db = project;
if (!db) {
  const kept = execFileSync('python3', [path.join(here, 'make_search_project.py'), '--blocks', '200000'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] })
    .trim()
    .split('\n')
    .pop();
  // Copied through SQLite's backup, which reads the copy without writing to it.
  db = path.join(dir, 'project', 'vantrel.db');
  await mkdir(path.dirname(db), { recursive: true });
  backup(await foldedCopyOf(kept), db);
}
const pending = pendingFolds(db);
if (pending > 0) console.log(`note: ${pending} blocks of ${db} are not folded yet; the bridge's searches fold them during the run, which moves both sides' times`);
const core = await startCore(dir, db);
let other = null;
try {
  // The benchmark project is kept on this computer only; outside clients see a project of the
  // managed level. The level is put back at the end.
  const before = (await invoke(core, 'list_cases', {})).find((c) => c.id === CASE_ID);
  await invoke(core, 'update_case', { caseId: CASE_ID, name: before.name, securityLevel: 'saas' });
  await invoke(core, 'toggle_case_mcp', { caseId: CASE_ID, enabled: true });
  const status = await invoke(core, 'start_mcp_http_server', { port: await freePort(), allowLan: false });
  const server = { url: status.local_url, token: status.token };
  await rpc(server, 'initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
  other = againstDir ? await startOtherServer(path.resolve(againstDir), db, server.token, dir) : null;
  if (other) await rpc(other, 'initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
  console.log(`project: ${db}; ${ROUNDS} rounds of ${RUNS} calls per query after one warm-up, the sides in turn; limit ${LIMIT}; CPUs ${cpus()}`);
  if (other) console.log(`against: the MCP server of ${path.resolve(againstDir)}`);
  const answers = [];
  const mcpAudit = path.join(dir, 'vault', 'out', 'vault', 'mcp_audit_vantrel.jsonl');
  const againstAudit = path.join(dir, 'against-audit.log');
  const auditLines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  const walBytes = () => (existsSync(`${db}-wal`) ? statSync(`${db}-wal`).size : 0);
  const compare = async (label) => {
    const walBefore = walBytes();
    for (const query of QUERIES) {
      const loadBefore = load();
      const call = (s) => rpc(s, 'tools/call', { name: 'search_evidence', arguments: { case_id: CASE_ID, query, limit: LIMIT } });
      const sides = [
        { name: 'bridge', run: () => invoke(core, 'search_evidence', { caseId: CASE_ID, query, mode: 'hybrid', limit: LIMIT }) },
        { name: 'mcp', run: () => call(server) },
      ];
      if (other) sides.push({ name: 'against', run: () => call(other) });
      for (const side of sides) side.answer = await side.run();
      const mine = JSON.stringify(sides[1].answer);
      answers.push({ label, query, answer: sides[1].answer });
      const same = other ? (JSON.stringify(sides[2].answer) === mine ? 'identical' : 'DIFFERENT') : null;
      const auditFrom = { mcp: auditLines(mcpAudit).length, against: auditLines(againstAudit).length };
      const all = Object.fromEntries(sides.map((side) => [side.name, []]));
      const ratios = { mcp: [], against: [] };
      let turn = 0;
      for (let r = 0; r < ROUNDS; r++) {
        const round = Object.fromEntries(sides.map((side) => [side.name, []]));
        for (let i = 0; i < RUNS; i++, turn++) {
          for (let k = 0; k < sides.length; k++) {
            const side = sides[(turn + k) % sides.length];
            round[side.name].push(await time(side.run));
          }
        }
        for (const side of sides) all[side.name].push(...round[side.name]);
        for (const name of Object.keys(ratios)) if (round[name]) ratios[name].push(median(round[name]) / median(round.bridge));
      }
      // The server's own time for a call, from its audit lines (whole milliseconds).
      const own = (file, from) => median(auditLines(file).slice(from).filter((e) => e.method === 'tools/call').map((e) => e.elapsed_ms));
      const ratio = median(ratios.mcp);
      let line = `${label} "${query}": bridge ${median(all.bridge).toFixed(1)} ms, MCP HTTP ${median(all.mcp).toFixed(1)} ms, ` +
        `${ratio.toFixed(2)}x (rounds ${spread(ratios.mcp)}; goal <= ${GOAL}x${ratio <= GOAL ? '' : ', OVER'}; in the server ${own(mcpAudit, auditFrom.mcp)} ms)`;
      if (other) line += `; against ${median(all.against).toFixed(1)} ms, ${median(ratios.against).toFixed(2)}x (rounds ${spread(ratios.against)}; in the server ${own(againstAudit, auditFrom.against)} ms), answers ${same}`;
      console.log(`${line}; load ${loadBefore} -> ${load()}`);
    }
    // Neither side should write while it is measured: a growing log means the file changed.
    console.log(`${label}: the project's write-ahead log ${walBefore} -> ${walBytes()} bytes during the rounds`);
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
  if (answersFile) await writeFile(answersFile, answers.map((a) => JSON.stringify(a)).join('\n') + '\n');
  await invoke(core, 'stop_mcp_http_server', {});
  await invoke(core, 'toggle_case_mcp', { caseId: CASE_ID, enabled: false });
  await invoke(core, 'update_case', { caseId: CASE_ID, name: before.name, securityLevel: before.security_level });
} finally {
  if (other && other.child.exitCode === null) {
    other.child.kill('SIGTERM');
    await new Promise((resolve) => other.child.once('exit', resolve));
  }
  core.child.kill('SIGTERM');
  await new Promise((resolve) => core.child.once('exit', resolve));
  await rm(dir, { recursive: true, force: true });
}
