// The in-page file prompts browse the user's folders through the browser bridge: the core lists a
// folder, creates one, tells whether a path exists and names the places a prompt starts in
// (the documents folder, decided by the core). This module holds those calls and the prompt's
// rules: where it starts, what the path field shows after each step, which entries it lists and
// what pressing OK does.
import type { PathFilter, PathRequest } from './browserDialog';
import { errorField, errorKind } from './coreError';
import { isDesktop, invoke } from './transport';

export interface Places {
  /** The folder a prompt starts in when its default path is not a full path. */
  documents: string;
  home: string;
  /** Whether the user's desktop can show a folder (reveal buttons are hidden otherwise). */
  can_reveal: boolean;
}

export interface FolderEntry {
  name: string;
  is_dir: boolean;
  is_link: boolean;
  size: number;
  modified: number;
}

export interface FolderListing {
  path: string;
  parent: string;
  entries: FolderEntry[];
  truncated: boolean;
  limit: number;
}

export interface PathInfo {
  path: string;
  exists: boolean;
  is_dir: boolean;
}

let places: Promise<Places> | null = null;

/** The core's places, asked once per page. */
export function browserPlaces(): Promise<Places> {
  if (!places) {
    places = invoke('browser:files|places') as Promise<Places>;
    places.catch(() => {
      places = null; // asked again next time
    });
  }
  return places;
}

/** Forgets the asked places (tests). */
export function forgetPlaces(): void {
  places = null;
}

export const listFolder = (path: string) => invoke('browser:files|list', { path }) as Promise<FolderListing>;
export const inspectPath = (path: string) => invoke('browser:files|inspect', { path }) as Promise<PathInfo>;
export const createFolder = (parent: string, name: string) =>
  invoke('browser:files|create_folder', { parent, name }) as Promise<{ path: string }>;

/** Whether a written file's folder can be shown: always in the desktop window, in a browser when the core says so. */
export async function canReveal(): Promise<boolean> {
  if (isDesktop()) return true;
  try {
    return (await browserPlaces()).can_reveal === true;
  } catch {
    return false;
  }
}

// ---- the prompt's rules ----

/** A full path: absolute, or from the home folder ("~", "~/…"). */
export function isFullPath(path: string): boolean {
  return path.startsWith('/') || path === '~' || path.startsWith('~/');
}

export function joinPath(folder: string, name: string): string {
  if (name === '') return folder;
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}

/** The folder part and the last name of a path ("/a/b.md" → "/a", "b.md"; "/x" → "/", "x"). */
export function splitPath(path: string): { folder: string; name: string } {
  const p = path.replace(/(.)\/+$/, '$1');
  const cut = p.lastIndexOf('/');
  if (cut < 0) return { folder: '', name: p };
  return { folder: cut === 0 ? '/' : p.slice(0, cut), name: p.slice(cut + 1) };
}

export interface PromptStart {
  /** The folder listed first. */
  folder: string;
  /** What the path field shows first: never a bare name. */
  field: string;
}

/** Where a prompt starts: the default path's folder when it is a full path, else the documents folder. */
export function promptStart(request: PathRequest, documents: string): PromptStart {
  const given = request.defaultPath.trim() === '' ? '' : request.defaultPath;
  if (isFullPath(given)) {
    if (request.save) return { folder: splitPath(given).folder || documents, field: given };
    return { folder: given, field: request.multiple ? '' : given };
  }
  if (request.save) return { folder: documents, field: joinPath(documents, given) };
  if (request.multiple) return { folder: documents, field: '' };
  return { folder: documents, field: documents };
}

/** What the path field shows once the prompt lists `folder` (a save keeps the typed file name). */
export function fieldInFolder(request: PathRequest, folder: string, field: string): string {
  if (request.multiple) return field;
  if (request.save) return joinPath(folder, splitPath(field).name);
  return folder;
}

/** Whether a file name passes the request's filters (no filters, or a "*" one, passes all). */
export function passesFilters(name: string, filters: PathFilter[]): boolean {
  if (filters.length === 0) return true;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  return filters.some((f) => f.extensions.some((e) => e === '*' || e.replace(/^\./, '').toLowerCase() === ext));
}

/** The entries a prompt lists: no hidden names; folders always; files only for open and save prompts, by filter. */
export function shownEntries(request: PathRequest, entries: FolderEntry[]): FolderEntry[] {
  return entries.filter((e) => {
    if (e.name.startsWith('.')) return false;
    if (e.is_dir) return true;
    return !request.directory && passesFilters(e.name, request.filters);
  });
}

/** The path field after a click on a file (a multiple prompt toggles its line). */
export function fieldAfterFilePick(request: PathRequest, folder: string, name: string, field: string): string {
  const full = joinPath(folder, name);
  if (!request.multiple) return full;
  const lines = field.split('\n').filter((l) => l.trim() !== '');
  return (lines.includes(full) ? lines.filter((l) => l !== full) : [...lines, full]).join('\n');
}

export type AcceptStep =
  | { kind: 'answer'; path: string }
  | { kind: 'open-folder'; folder: string }
  | { kind: 'ask-overwrite'; path: string }
  | { kind: 'refuse'; reason: 'not_a_folder' };

/**
 * What OK does with the typed path, once the core has said what is there. A path that does not
 * exist yet is the caller's to create or to report, as a typed path always was.
 */
export function acceptStep(request: PathRequest, info: PathInfo): AcceptStep {
  if (request.directory) {
    if (info.exists && !info.is_dir) return { kind: 'refuse', reason: 'not_a_folder' };
    return { kind: 'answer', path: info.path };
  }
  if (info.is_dir) return { kind: 'open-folder', folder: info.path };
  if (request.save && info.exists) return { kind: 'ask-overwrite', path: info.path };
  return { kind: 'answer', path: info.path };
}

type Tr = (zh: string, en: string, ja: string) => string;

/** A refusal of the core's folder calls (by its kind, "browse.…") or of the prompt, in plain words. */
export function promptErrorText(reason: unknown, tr: Tr): string {
  const raw = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);
  // The core's refusal by its kind; the prompt's own refusal is the bare short kind.
  const full = errorKind(reason);
  const kind = full === null ? raw : full.startsWith('browse.') ? full.slice('browse.'.length) : '';
  const detail = errorField(reason, 'detail');
  const words: Record<string, string> = {
    not_absolute: tr('请填写完整路径（以 / 或 ~ 开头）。', 'Enter a full path (starting with / or ~).', 'フルパス（/ または ~ で始まる）を入力してください。'),
    not_found: tr('找不到这个文件或文件夹。', 'There is no file or folder there.', 'そのファイルまたはフォルダーは見つかりません。'),
    not_a_folder: tr('这不是文件夹。', 'That is not a folder.', 'これはフォルダーではありません。'),
    unreadable: tr('无法读取这个文件夹（没有权限或无法访问）。', 'This folder cannot be read (no permission, or it cannot be reached).', 'このフォルダーを読み取れません（権限がないか、アクセスできません）。'),
    bad_name: tr(
      '文件夹名称无效：不能为空，不能包含 “/”，也不能是 “.” 或 “..”。',
      'That folder name cannot be used: it must not be empty, contain "/", or be "." or "..".',
      'そのフォルダー名は使えません：空にできず、「/」を含められず、「.」や「..」にもできません。',
    ),
    exists: tr('已有同名的文件或文件夹。', 'Something with that name already exists.', '同じ名前のファイルまたはフォルダーが既にあります。'),
    create_failed: tr('无法在这里新建文件夹。', 'A folder cannot be created here.', 'ここにフォルダーを作成できません。'),
  };
  const said = words[kind];
  if (said) return detail ? `${said}\n${detail}` : said;
  return tr(`无法读取文件夹：${raw}`, `The folder could not be read: ${raw}`, `フォルダーを読み取れません：${raw}`);
}
