// What a scan left out and why, worded by the interface from each file's kind (the kinds are
// those of runtime/core/scan_rules.json, the table both scans share).
import type { Tr } from '../../core/lang';

/** One file a scan left out. */
export interface LeftOutFile {
  path: string;
  file_name: string;
  kind: string;
  detail?: string | null;
  zip_source?: string | null;
}

/** What one scan left out: the first files one by one, every file counted by kind. */
export interface LeftOutReport {
  files: LeftOutFile[];
  counts: Record<string, number>;
  total: number;
}

/** The report an answer carries ({left_out, left_out_counts, left_out_total}), or null. */
export function leftOutOf(answer: unknown): LeftOutReport | null {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  if (!Array.isArray(a.left_out)) return null;
  const files = a.left_out.filter(
    (f): f is LeftOutFile => typeof f === 'object' && f !== null && typeof (f as LeftOutFile).path === 'string' && typeof (f as LeftOutFile).kind === 'string',
  );
  const counts: Record<string, number> = {};
  if (typeof a.left_out_counts === 'object' && a.left_out_counts !== null) {
    for (const [kind, n] of Object.entries(a.left_out_counts as Record<string, unknown>)) {
      if (typeof n === 'number' && Number.isFinite(n) && n > 0) counts[kind] = n;
    }
  }
  const total = typeof a.left_out_total === 'number' && a.left_out_total >= 0 ? a.left_out_total : files.length;
  return { files, counts, total };
}

/** Why a file was left out, in the interface's language. */
export function leftOutReason(file: Pick<LeftOutFile, 'kind' | 'detail'>, tr: Tr): string {
  const d = (file.detail ?? '').trim();
  switch (file.kind) {
    case 'unsupported_type':
      return d === ''
        ? tr('不支持导入无扩展名的文件', 'Files without an extension are not imported', '拡張子のないファイルは取り込めません')
        : tr(`不支持导入 .${d} 文件`, `.${d} files are not imported`, `.${d} ファイルは取り込めません`);
    case 'program_folder':
      return tr('本程序自己的输出文件夹（导出、整理），不扫描', 'A folder the program writes into itself (exports, filing); not scanned', '本アプリ自身の出力フォルダー（書き出し・整理）のため走査しません');
    case 'exported':
      return tr('本程序导出或整理时写入的文件（见其文件夹的清单）', 'Written by one of the program’s exports or filing steps (its folder’s manifest lists it)', '本アプリの書き出し・整理で書き込まれたファイル（フォルダーの一覧に記載）');
    case 'already_imported':
      return tr('已在本课题中（内容相同）', 'Already in this project (same content)', 'この課題に取り込み済み（同じ内容）');
    case 'ignored':
      return tr('已设为永久忽略', 'On this project’s ignore list', 'この課題の無視リストにあります');
    case 'duplicate':
      return d === ''
        ? tr('与本次列出的另一文件内容相同', 'Same content as another file listed now', '今回の一覧の別のファイルと同じ内容')
        : tr(`与本次列出的另一文件内容相同（${d}）`, `Same content as another file listed now (${d})`, `今回の一覧の別のファイルと同じ内容（${d}）`);
    case 'unreadable':
      return tr('无法读取（无权限、文件名编码无效或不是普通文件）', 'Cannot be read (no access, a name that is not UTF-8, or not a plain file)', '読み取れません（権限なし、名前が UTF-8 でない、または通常のファイルではない）');
    case 'not_found':
      return tr('所选路径不存在', 'The chosen path does not exist', '選択したパスが存在しません');
    case 'archive_unreadable':
      return tr('压缩包无法解包或其中没有文件', 'The archive could not be unpacked, or holds no file', 'アーカイブを展開できないか、ファイルがありません');
    case 'hidden':
      return tr('隐藏文件', 'A hidden file', '隠しファイル');
    case 'empty_file':
      return tr('空文件（0 字节），没有可导入的内容', 'An empty file (0 bytes): nothing to import', '空のファイル（0 バイト）のため、取り込む内容がありません');
    case 'office_owner_file':
      return tr('Office 打开文档时留下的临时锁定文件（~$ 开头），不是文献', 'A lock file Office leaves beside an open document (its name begins with ~$), not a document', 'Office が開いている文書の横に残す一時ロックファイル（名前が ~$ で始まる）で、文献ではありません');
    default:
      return file.kind;
  }
}

/** The kinds of a report with their counts, most first (then by kind). */
export function leftOutGroups(report: LeftOutReport): { kind: string; count: number; files: LeftOutFile[] }[] {
  const kinds = new Set([...Object.keys(report.counts), ...report.files.map((f) => f.kind)]);
  return [...kinds]
    .map((kind) => {
      const files = report.files.filter((f) => f.kind === kind);
      return { kind, count: Math.max(report.counts[kind] ?? 0, files.length), files };
    })
    .sort((a, b) => b.count - a.count || a.kind.localeCompare(b.kind));
}

/** The heading of the left-out list. */
export function leftOutHeading(report: LeftOutReport, tr: Tr): string {
  return tr(
    `本次扫描未列入 ${report.total} 份文件（点击查看原因）`,
    `${report.total} ${report.total === 1 ? 'file was' : 'files were'} left out of this scan (click to see why)`,
    `今回のスキャンで ${report.total} 件を一覧から除外しました（クリックで理由を表示）`,
  );
}

/** The title of a group of left-out files of one kind. */
export function leftOutGroupTitle(kind: string, tr: Tr): string {
  if (kind === 'unsupported_type') return tr('不支持导入的文件类型', 'Types that are not imported', '取り込めない種類のファイル');
  return leftOutReason({ kind, detail: '' }, tr);
}

/** What a file's line adds to its group's title: its extension, or the file its kind names. */
export function leftOutFileNote(file: LeftOutFile, tr: Tr): string {
  const d = (file.detail ?? '').trim();
  if (file.kind === 'unsupported_type') {
    if (d === '') return tr('无扩展名', 'no extension', '拡張子なし');
    // The name shows its extension already.
    return file.file_name.toLowerCase().endsWith(`.${d}`) ? '' : `.${d}`;
  }
  return d === '' ? '' : leftOutReason(file, tr);
}
