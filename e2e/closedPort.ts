// A loopback port where nothing listens, held so that nothing can take it while a test counts on
// connections to it being refused: a child process binds it and never listens (a connection is
// refused at once), and the system gives a bound port to no other socket, not even as the local
// end of an outgoing connection. A port picked and then released could be taken by any server or
// client in between.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export interface ClosedPort {
  port: number;
  release: () => void;
}

const HOLDER = [
  'import socket, sys',
  's = socket.socket(socket.AF_INET, socket.SOCK_STREAM)',
  's.bind(("127.0.0.1", 0))',
  'print(s.getsockname()[1], flush=True)',
  'sys.stdin.read()',
].join('\n');

export async function closedPort(): Promise<ClosedPort> {
  // Its standard input is a pipe from this process: the holder ends with this process however it ends.
  const child = spawn('python3', ['-c', HOLDER], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise<number>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the port holder did not start')), 20_000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the port holder ended (${code})`)));
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer);
      resolve(Number(line.trim()));
    });
  });
  return {
    port,
    release: () => {
      child.stdin!.end();
      child.kill('SIGTERM');
    },
  };
}
