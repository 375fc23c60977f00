// A public-looking host name that the Python children of a core (the model probe, the sidecar)
// resolve to 127.0.0.1, so that a test stands in for a public host without any name lookup
// leaving this machine: a sitecustomize module on their PYTHONPATH answers the name itself, and
// refuses every other name that is not an address or "localhost" rather than ask the system.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

export interface PublicName {
  /** Environment of the core process that starts its Python children with the hook. */
  env: Record<string, string>;
  remove: () => Promise<void>;
}

const hook = (name: string) =>
  [
    'import ipaddress, socket',
    '_system_getaddrinfo = socket.getaddrinfo',
    'def _is_address(host):',
    '    try:',
    '        ipaddress.ip_address(host)',
    '        return True',
    '    except ValueError:',
    '        return False',
    'def _test_getaddrinfo(host, *args, **kwargs):',
    '    name = host.decode() if isinstance(host, bytes) else host',
    `    if name == ${JSON.stringify(name)}:`,
    "        return _system_getaddrinfo('127.0.0.1', *args, **kwargs)",
    "    if name is None or name == 'localhost' or _is_address(name):",
    '        return _system_getaddrinfo(host, *args, **kwargs)',
    "    raise socket.gaierror(socket.EAI_NONAME, 'no lookups of public names in tests: ' + name)",
    'socket.getaddrinfo = _test_getaddrinfo',
    '',
  ].join('\n');

export async function publicNameOnLoopback(name: string): Promise<PublicName> {
  const dir = await mkdtemp(path.join(tmpdir(), 'vt-public-name-'));
  await writeFile(path.join(dir, 'sitecustomize.py'), hook(name));
  const inherited = process.env.PYTHONPATH;
  return {
    env: { PYTHONPATH: inherited ? `${dir}${path.delimiter}${inherited}` : dir },
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}
