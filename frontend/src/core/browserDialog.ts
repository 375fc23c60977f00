// Outside the desktop window there are no native dialogs: the page answers the shell's open, save
// and message dialogs with dialogs of its own. This module turns each call into a request and
// resolves it with the answer; the dialog host component draws the requests and answers them.
const DIALOGS = new Set(['plugin:dialog|open', 'plugin:dialog|save', 'plugin:dialog|message']);

export function isBrowserDialog(name: string): boolean {
  return DIALOGS.has(name);
}

/** A file-type filter of an open or save request: a name and extensions without the dot. */
export interface PathFilter {
  name: string;
  extensions: string[];
}

export interface PathRequest {
  kind: 'path';
  id: number;
  title: string;
  defaultPath: string;
  save: boolean;
  multiple: boolean;
  directory: boolean;
  filters: PathFilter[];
}

export interface MessageRequest {
  kind: 'message';
  id: number;
  title: string;
  message: string;
  /** A confirm or ask box: it has a cancel button. */
  withCancel: boolean;
}

export type DialogRequest = PathRequest | MessageRequest;

type Options = Record<string, unknown>;

function optionsOf(args: Record<string, unknown>): Options {
  const options = args.options;
  return typeof options === 'object' && options !== null ? (options as Options) : args;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function filtersOf(value: unknown): PathFilter[] {
  if (!Array.isArray(value)) return [];
  const out: PathFilter[] = [];
  for (const item of value) {
    if (typeof item !== 'object' || item === null) continue;
    const { name, extensions } = item as { name?: unknown; extensions?: unknown };
    const exts = Array.isArray(extensions) ? extensions.filter((e): e is string => typeof e === 'string' && e.trim() !== '') : [];
    if (exts.length > 0) out.push({ name: text(name), extensions: exts });
  }
  return out;
}

interface Pending {
  request: DialogRequest;
  resolve: (value: unknown) => void;
}

let nextId = 1;
let pending: Pending[] = [];
let requests: readonly DialogRequest[] = [];
const listeners = new Set<() => void>();

function changed(): void {
  requests = pending.map((p) => p.request);
  listeners.forEach((listener) => listener());
}

/** The dialogs waiting for an answer, oldest first (the last one is on top). */
export function dialogRequests(): readonly DialogRequest[] {
  return requests;
}

export function subscribeDialogRequests(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Answers a request: a path, a list of paths or null for the path dialogs, true or false for a message. */
export function answerRequest(id: number, value: unknown): void {
  const found = pending.find((p) => p.request.id === id);
  if (!found) return;
  pending = pending.filter((p) => p !== found);
  changed();
  found.resolve(value);
}

function ask(request: DialogRequest): Promise<unknown> {
  return new Promise((resolve) => {
    pending = [...pending, { request, resolve }];
    changed();
  });
}

export function answerDialog(name: string, args: Record<string, unknown>): Promise<unknown> {
  const id = nextId++;
  if (name === 'plugin:dialog|message') {
    const withCancel = args.buttons !== undefined && args.buttons !== null && args.buttons !== 'Ok';
    return ask({ kind: 'message', id, title: text(args.title), message: text(args.message), withCancel });
  }
  const options = optionsOf(args);
  const save = name === 'plugin:dialog|save';
  return ask({
    kind: 'path',
    id,
    title: text(options.title),
    defaultPath: text(options.defaultPath),
    save,
    multiple: !save && options.multiple === true,
    directory: !save && options.directory === true,
    filters: filtersOf(options.filters),
  });
}

/**
 * What a path dialog answers for the typed text: the path(s) as typed, or null when blank. A path
 * is taken as given (a space at either end is part of a name); only blank lines are left out.
 */
export function pathAnswer(typed: string, multiple: boolean): string | string[] | null {
  if (multiple) {
    const paths = typed.split('\n').filter((line) => line.trim() !== '');
    return paths.length > 0 ? paths : null;
  }
  return typed.trim() !== '' ? typed : null;
}
