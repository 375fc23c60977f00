import { afterEach, describe, expect, it, vi } from 'vitest';
import { callOrFallback, listCases } from './optionalCommands';

function stubDesktop(invoke: (name: string, args: unknown) => Promise<unknown>) {
  vi.stubGlobal('__VANTREL__', { invoke: vi.fn(invoke), listen: vi.fn() });
}

// What the window's bridge rejects with for a name the core does not route.
function absent(name: string): Error {
  return Object.assign(new Error(`Command ${name} not found`), { kind: 'shell.command_not_found', fields: { name } });
}

afterEach(() => vi.unstubAllGlobals());

describe('commands that may be absent from the core', () => {
  it('answers the fallback when the core does not know the command', async () => {
    stubDesktop((name) => Promise.reject(absent(name)));
    await expect(listCases()).resolves.toEqual([]);
  });

  it('passes a real failure on unchanged', async () => {
    stubDesktop(() => Promise.reject('读取 schema.sql 失败 (x): No such file or directory'));
    await expect(listCases()).rejects.toBe('读取 schema.sql 失败 (x): No such file or directory');
  });

  it('does not mistake another command\'s absence for its own', async () => {
    stubDesktop(() => Promise.reject(absent('list_documents')));
    await expect(callOrFallback('listCases', [], [])).rejects.toMatchObject({ kind: 'shell.command_not_found', fields: { name: 'list_documents' } });
  });

  it('decides by the kind, not by a text that reads like the refusal', async () => {
    stubDesktop(() => Promise.reject('Command list_cases not found'));
    await expect(callOrFallback('listCases', [], [])).rejects.toBe('Command list_cases not found');
  });

  it('answers the core\'s value when the command exists', async () => {
    stubDesktop(() => Promise.resolve([{ id: 'case_1' }]));
    await expect(listCases()).resolves.toEqual([{ id: 'case_1' }]);
  });
});
