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
  /** For a refused archive, the member its cause is about. */
  member?: string | null;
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
export function leftOutReason(file: Pick<LeftOutFile, 'kind' | 'detail'> & Pick<Partial<LeftOutFile>, 'member'>, tr: Tr): string {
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
      return d === ''
        ? tr('压缩包无法解包或其中没有文件', 'The archive could not be unpacked, or holds no file', 'アーカイブを展開できないか、ファイルがありません')
        : archiveRefusal(d, (file as Pick<LeftOutFile, 'member'>).member ?? null, tr);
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

/** Why an archive was not unpacked, by its cause (the scan rules' archive_refusals), naming the
 *  member the cause is about. */
export function archiveRefusal(cause: string, member: string | null, tr: Tr): string {
  const m = member ?? '';
  switch (cause) {
    case 'missing':
      return tr('压缩包已不在原处', 'The archive is no longer there', 'アーカイブが元の場所にありません');
    case 'unreadable_file':
      return tr('压缩包文件无法读取', 'The archive file cannot be read', 'アーカイブのファイルを読み取れません');
    case 'not_a_zip':
      return tr('不是可读的 zip 压缩包（已损坏或是其他格式）', 'Not a readable zip archive (damaged, or another format)', '読み取れる zip アーカイブではありません（破損または別の形式）');
    case 'absolute_member':
      return tr(`压缩包含绝对路径成员，已拒绝解包：${m}`, `Not unpacked: a member has an absolute path (${m})`, `絶対パスのメンバーがあるため展開しません：${m}`);
    case 'parent_member':
      return tr(`压缩包含越界路径成员（..），已拒绝解包：${m}`, `Not unpacked: a member climbs out of the archive’s folder (..): ${m}`, `フォルダーの外を指すメンバー（..）があるため展開しません：${m}`);
    case 'bad_member_name':
      return tr(`压缩包成员名称无效，已拒绝解包：${m}`, `Not unpacked: a member’s name is not valid (${m})`, `メンバー名が無効なため展開しません：${m}`);
    case 'symlink_member':
      return tr(`压缩包含符号链接成员，已拒绝解包：${m}`, `Not unpacked: a member is a symbolic link (${m})`, `シンボリックリンクのメンバーがあるため展開しません：${m}`);
    case 'too_many_members':
      return tr('压缩包成员过多，已拒绝解包', 'Not unpacked: the archive holds too many members', 'メンバーが多すぎるため展開しません');
    case 'too_large':
      return tr('压缩包解压后体积超过上限，已拒绝解包', 'Not unpacked: its content would exceed the size limit', '展開後のサイズが上限を超えるため展開しません');
    case 'ratio_member':
      return tr(`压缩包成员压缩比异常（疑似压缩炸弹），已拒绝解包：${m}`, `Not unpacked: a member inflates far beyond its packed size (a likely zip bomb): ${m}`, `圧縮率が異常なメンバー（zip 爆弾の疑い）があるため展開しません：${m}`);
    case 'corrupt_member':
      return tr(`压缩包成员损坏或压缩方式不受支持：${m}`, `A member is damaged or packed in a way that is not supported: ${m}`, `メンバーが破損しているか、対応していない圧縮方式です：${m}`);
    case 'no_files':
      return tr('压缩包中没有可导入的文件（隐藏文件、文件夹与加密成员不计）', 'The archive holds no file to import (hidden files, folders and encrypted members aside)', '取り込めるファイルがありません（隠しファイル・フォルダー・暗号化メンバーを除く）');
    case 'not_unpacked':
      return tr('压缩包未能解包（解包程序没有回答）', 'The archive could not be unpacked (the unpacking helper gave no answer)', 'アーカイブを展開できませんでした（展開処理が応答しませんでした）');
    default:
      return tr(`压缩包无法解包：${cause}`, `The archive could not be unpacked: ${cause}`, `アーカイブを展開できません：${cause}`);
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
