import { pickPaths } from '../import/importCommands';

/** One folder from the shell's folder dialog, opened at `start` when given; null when cancelled or blank. */
export async function pickFolder(title: string, start?: string): Promise<string | null> {
  const [first] = await pickPaths({ directory: true, multiple: false, title, ...(start?.trim() ? { defaultPath: start.trim() } : {}) });
  const folder = first?.trim() ?? '';
  return folder === '' ? null : folder;
}
