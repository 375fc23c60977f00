// No module of the interface imports, through others, a module that imports it: the records and
// word tables several modules share sit below all of them (generated/types.ts, kindWords.ts).
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { handWrittenSources, SRC } from '../testSupport/sourceFiles';

const GENERATED = ['core/generated/commands.ts', 'core/generated/types.ts'].map((f) => path.join(SRC, f));

// The files a module imports (values and types alike) by a relative path.
function importsOf(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  const out: string[] = [];
  for (const m of text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+['"](\.[^'"]+)['"]/g)) {
    const base = path.resolve(path.dirname(file), m[1]);
    const found = [`${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts'), base].find((f) => existsSync(f) && f.match(/\.tsx?$/));
    if (found) out.push(found);
  }
  return out;
}

// The circles of a graph of imports: each strongly connected set of more than one file (Tarjan).
function circlesOf(edges: Map<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  let next = 0;
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!edges.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const set: string[] = [];
      for (let w = stack.pop()!; ; w = stack.pop()!) {
        onStack.delete(w);
        set.push(path.relative(SRC, w));
        if (w === v) break;
      }
      if (set.length > 1) found.push(set.sort());
    }
  };
  for (const f of edges.keys()) if (!index.has(f)) visit(f);
  return found;
}

describe('the modules of the interface', () => {
  it('import one another without a circle', () => {
    const files = [...handWrittenSources(), ...GENERATED.filter((f) => existsSync(f))];
    expect(files.length).toBeGreaterThan(100);
    expect(circlesOf(new Map(files.map((f) => [f, importsOf(f)])))).toEqual([]);
  });

  it('a circle is found where there is one', () => {
    // The error words and a table of kinds that took its types from them, as they were.
    const at = (f: string) => path.join(SRC, f);
    const edges = new Map([
      [at('core/coreError.ts'), [at('core/workKinds.ts'), at('core/lang.ts')]],
      [at('core/workKinds.ts'), [at('core/coreError.ts')]],
      [at('core/lang.ts'), []],
    ]);
    expect(circlesOf(edges)).toEqual([['core/coreError.ts', 'core/workKinds.ts']]);
    expect(importsOf(at('core/workKinds.ts'))).toContain(at('core/kindWords.ts'));
  });
});
