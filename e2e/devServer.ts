// A free loopback port, and the interface's development server (Vite) for harness pages, its
// bridge calls forwarded to a running core.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';

const FRONTEND = path.resolve(import.meta.dirname, '../frontend');

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

/** The interface's dev server, forwarding the bridge to the core. */
// Each test worker runs its own server on the one project: Vite's one-server-per-project lock is
// passed over (the servers only read).
export async function startDevServer(coreOrigin: string): Promise<{ url: string; child: ChildProcess }> {
  const port = await freePort();
  const child = spawn(path.join(FRONTEND, 'node_modules/.bin/vite'), ['--port', String(port), '--strictPort', '--host', '127.0.0.1', '--clearScreen', 'false', '--bypass-lock'], {
    cwd: FRONTEND,
    env: { ...process.env, VANTREL_CORE_ORIGIN: coreOrigin },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr!.setEncoding('utf8');
  child.stderr!.on('data', (chunk: string) => (stderr += chunk));
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error('the dev server did not start'));
    }, 60_000);
    createInterface({ input: child.stdout! }).on('line', (line) => {
      // The address is printed with the port in bold.
      if (line.replace(/\x1b\[[0-9;]*m/g, '').includes(`127.0.0.1:${port}`)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once('exit', (code) => reject(new Error(`the dev server exited (${code})\n${stderr}`)));
  });
  child.stdout!.resume();
  return { url: `http://127.0.0.1:${port}`, child };
}
