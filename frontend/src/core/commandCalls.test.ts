// Every call of the core goes through the generated client, whose methods take their arguments by
// name. Besides it only the shell's own facilities (its dialogs, the window, the page's file
// browser) are sent by name, and only the transport talks to the bridge.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { handWrittenSources, SRC } from '../testSupport/sourceFiles';
import { COMMAND_NAMES } from './generated/commands';

const ROOT = path.resolve(SRC, '..', '..');
const TRANSPORT = path.join(SRC, 'core', 'transport.ts');
const SHELL_FACILITY = /^(plugin|browser):[a-z]+\|[a-z_]+$/;

/** The rule's breaches in one source file, as "file:line: what". */
function breaches(file: string, text: string): string[] {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const where = (node: ts.Node) => `${file}:${source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1}`;
  // The names this file gives the transport's `invoke`.
  const invokes = new Set<string>();
  for (const statement of source.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
    if (!/(^|\/)transport$/.test(statement.moduleSpecifier.text)) continue;
    const bindings = statement.importClause?.namedBindings;
    if (bindings && ts.isNamespaceImport(bindings)) invokes.add(`${bindings.name.text}.invoke`);
    if (bindings && ts.isNamedImports(bindings)) {
      for (const element of bindings.elements) {
        if ((element.propertyName ?? element.name).text === 'invoke') invokes.add(element.name.text);
      }
    }
  }
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isIdentifier(node) && node.text === 'callByName') found.push(`${where(node)}: callByName`);
    if ((ts.isIdentifier(node) && node.text === '__VANTREL__') || (ts.isStringLiteralLike(node) && node.text.includes('/invoke/'))) {
      found.push(`${where(node)}: the bridge outside the transport`);
    }
    if (ts.isCallExpression(node) && invokes.has(node.expression.getText(source))) {
      const name = node.arguments[0];
      if (!name || !ts.isStringLiteralLike(name)) found.push(`${where(node)}: invoke of a computed name`);
      else if (COMMAND_NAMES.includes(name.text)) found.push(`${where(node)}: invoke('${name.text}') beside the client`);
      else if (!SHELL_FACILITY.test(name.text)) found.push(`${where(node)}: invoke('${name.text}') is no shell facility`);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

// Parsing every source file, and running the generator, take a few seconds of their own; on a
// loaded two-core machine more than vitest's default five.
const WHOLE_TREE = { timeout: 30_000 };

describe('calls of the core', () => {
  it('go through the generated client everywhere in the interface', WHOLE_TREE, () => {
    const found = handWrittenSources()
      .filter((file) => file !== TRANSPORT)
      .flatMap((file) => breaches(path.relative(SRC, file), readFileSync(file, 'utf8')));
    expect(found).toEqual([]);
  });

  it('a call by name beside the client is found', () => {
    const cases: [string, string[]][] = [
      ["import { callByName } from './optionalCommands';\ncallByName('list_cases');", ['x.ts:1: callByName', 'x.ts:2: callByName']],
      ["import { invoke } from '../core/transport';\ninvoke('list_cases', {});", ["x.ts:2: invoke('list_cases') beside the client"]],
      ["import { invoke as send } from './transport';\nsend('get_settings');", ["x.ts:2: invoke('get_settings') beside the client"]],
      ["import * as bridge from './transport';\nbridge.invoke(name, {});", ['x.ts:2: invoke of a computed name']],
      ["import { invoke } from './transport';\ninvoke('not_a_command');", ["x.ts:2: invoke('not_a_command') is no shell facility"]],
      ["fetch('/invoke/list_cases');", ['x.ts:1: the bridge outside the transport']],
      ["import { invoke } from './transport';\ninvoke('plugin:dialog|open', { directory: true });", []],
      ["import { client } from './client';\nclient.listCases();", []],
    ];
    for (const [text, want] of cases) expect(breaches('x.ts', text), text).toEqual(want);
  });

  it('the generated client is what the command table makes', WHOLE_TREE, () => {
    const args = ['tools/gen_commands.py', '--manifest', 'src/app/commands.json', '--ts', 'frontend/src/core/generated/commands.ts', '--check'];
    // A stale client fails the run with the generator's own words on stderr.
    expect(() => execFileSync('python3', args, { cwd: ROOT, stdio: ['ignore', 'pipe', 'pipe'] })).not.toThrow();
  });
});
