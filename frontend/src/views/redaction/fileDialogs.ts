// The shell's save and folder dialogs for the redaction and export views (answered in the page
// outside the desktop window). A cancelled or blank answer is null.
import { showOpenDialog, showSaveDialog, type FileFilter } from '../../core/shellDialogs';

export type { FileFilter };

function onePath(answer: unknown): string | null {
  const first = Array.isArray(answer) ? answer[0] : answer;
  const path = typeof first === 'string' ? first.trim() : '';
  return path === '' ? null : path;
}

export async function saveDialog(title: string, defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  return onePath(await showSaveDialog({ title, defaultPath, filters }));
}

export async function folderDialog(title: string): Promise<string | null> {
  return onePath(await showOpenDialog({ title, directory: true, multiple: false }));
}

export async function openFileDialog(title: string, filters: FileFilter[]): Promise<string | null> {
  return onePath(await showOpenDialog({ title, directory: false, multiple: false, filters }));
}
