// Which listed document came from a file the import queue handled: the one whose stored copy
// carries the file's digest in its folder name, else the one with the same file name.

export interface LookupDocument {
  doc_id: string;
  file_name?: string | null;
  file_rel_path?: string | null;
}

export function documentForImportedFile<T extends LookupDocument>(file: { file_name: string; sha256?: string | null }, docs: readonly T[]): T | null {
  const sameName = docs.filter((doc) => (doc.file_name ?? '') === file.file_name);
  const digest = (file.sha256 ?? '').toLowerCase();
  if (digest.length >= 12) {
    const marker = `/${digest.slice(0, 12)}/`;
    const byDigest = docs.find((doc) => (doc.file_rel_path ?? '').replace(/\\/g, '/').includes(marker));
    if (byDigest) return byDigest;
  }
  return sameName[0] ?? null;
}
