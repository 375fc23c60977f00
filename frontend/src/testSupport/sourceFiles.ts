// The interface's own source files, for tests that hold a rule over all of them.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';

/** The `src` folder of the interface. */
export const SRC = path.resolve(import.meta.dirname, '..');

/** Every hand-written .ts/.tsx file under `src` (no tests, nothing generated). */
export function handWrittenSources(dir: string = SRC): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return name === 'generated' ? [] : handWrittenSources(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}
