// Page reload to the welcome panel, in Debian's Chromium through the browser bridge: one first
// load (empty cache), then 20 reloads; prints the median of each, and how the main script came
// (its encoding, its size on the wire, whether it came from the cache).
// usage: node bench/page_reload.mjs [path/to/vantrel]   (default: build/vantrel)
import { spawn } from 'node:child_process';
import { cp, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '..');
const bin = path.resolve(process.argv[2] ?? path.join(root, 'build/vantrel'));
const require = createRequire(path.join(root, 'e2e/package.json'));
const { chromium } = require('playwright-core');
const RELOADS = 20;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

async function startCore(dir) {
  const vault = path.join(dir, 'vault');
  const home = path.join(dir, 'home');
  await mkdir(home, { recursive: true });
  await mkdir(vault, { recursive: true });
  for (const part of ['core', 'engines']) {
    await cp(path.join(path.dirname(bin), 'runtime', part), path.join(vault, part), { recursive: true });
  }
  const env = { ...process.env, VANTREL_VAULT_ROOT: vault, HOME: home };
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'VANTREL_DB_PATH']) delete env[key];
  const child = spawn(bin, ['--serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', () => reject(new Error(`${bin} exited before serving`)));
  });
  child.stdout.resume();
  const url = /^serving (\S+)$/.exec(line.trim())?.[1];
  if (!url) throw new Error(`unexpected first line: ${line}`);
  return { child, url };
}

// How the main script of the last load came.
async function scriptEntry(page) {
  return page.evaluate(() => {
    const e = performance.getEntriesByType('resource').find((r) => /\/assets\/index-[^/]+\.js$/.test(r.name));
    return e ? { duration: e.duration, transferSize: e.transferSize, encodedBodySize: e.encodedBodySize, decodedBodySize: e.decodedBodySize } : null;
  });
}

const dir = await mkdtemp(path.join(tmpdir(), 'vantrel-bench-'));
const { child, url } = await startCore(dir);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  let encoding = '';
  page.on('response', (r) => {
    if (/\/assets\/index-[^/]+\.js$/.test(r.url())) encoding = r.headers()['content-encoding'] ?? 'identity';
  });
  const welcome = page.getByTestId('welcome');

  let t = performance.now();
  await page.goto(url);
  await welcome.waitFor();
  const first = performance.now() - t;
  const firstScript = await scriptEntry(page);

  const reloads = [];
  let script = null;
  for (let i = 0; i < RELOADS; i++) {
    t = performance.now();
    await page.reload();
    await welcome.waitFor();
    reloads.push(performance.now() - t);
    script = await scriptEntry(page);
  }
  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`first load to the welcome panel: ${ms(first)}; main script ${encoding}, ` +
    `${firstScript?.encodedBodySize ?? '?'} bytes on the wire (${firstScript?.decodedBodySize ?? '?'} decoded) in ${ms(firstScript?.duration ?? 0)}`);
  console.log(`reload to the welcome panel: median ${ms(median(reloads))} over ${RELOADS} reloads ` +
    `(min ${ms(Math.min(...reloads))}, max ${ms(Math.max(...reloads))}); main script ` +
    `${script && script.transferSize === 0 ? 'from the cache' : `fetched (${script?.transferSize} bytes)`}`);
} finally {
  await browser.close();
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  await rm(dir, { recursive: true, force: true });
}
