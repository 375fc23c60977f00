import { pickPaths } from '../import/importCommands';

/** One folder from the shell's folder dialog, or null when cancelled or blank. */
export async function pickFolder(title: string): Promise<string | null> {
  const [first] = await pickPaths({ directory: true, multiple: false, title });
  const folder = first?.trim() ?? '';
  return folder === '' ? null : folder;
}
