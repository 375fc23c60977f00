// The shell's open and save dialogs. They are the shell's own facilities, not commands of the core,
// so they are not in the command client: the desktop window shows its native dialogs and a plain
// browser page answers with dialogs of its own (see `browserDialog`).
import { invoke } from './transport';

/** A file-type filter: a name and extensions without the dot. */
export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: FileFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** The chosen path, the chosen paths of a multiple choice, or null when cancelled. */
export function showOpenDialog(options: OpenDialogOptions): Promise<unknown> {
  return invoke('plugin:dialog|open', { ...options });
}

/** The chosen path, or null when cancelled. */
export function showSaveDialog(options: SaveDialogOptions): Promise<unknown> {
  return invoke('plugin:dialog|save', { ...options });
}
