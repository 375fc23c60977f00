// The review dialog's status line: what the last step of the dialog did, kept as its kind and
// fields and worded when shown, so that it reads in the interface's language of the moment.
import { countEn, type Tr } from '../../core/lang';
import { errorText } from './progressEvents';
import type { QueueErrorNotice } from './queueTypes';

export type ReviewNotice =
  | { kind: 'checking_files' }
  | { kind: 'files_added'; added: number }
  | { kind: 'scanning_folder' }
  | { kind: 'folder_added'; added: number }
  | { kind: 'scanning_project' }
  | { kind: 'project_listed'; added: number; skippedIngested: number; skippedIgnored: number }
  | { kind: 'project_nothing_new'; skippedIngested: number }
  | { kind: 'project_scan_failed'; reason: unknown }
  | { kind: 'ignored'; name: string }
  | { kind: 'ignore_failed'; reason: unknown }
  | { kind: 'restored_listed'; name: string }
  | { kind: 'restored'; name: string }
  | { kind: 'restore_failed'; reason: unknown };

export function noticeText(n: ReviewNotice, tr: Tr): string {
  switch (n.kind) {
    case 'checking_files':
      return tr('正在后台校验所选文件并展开压缩包…', 'Checking the chosen files and unpacking archives…', '選択したファイルを検証し、アーカイブを展開しています…');
    case 'files_added':
      return tr(
        `已加入 ${n.added} 份待确认材料（ZIP 压缩包已自动展开，重复或已忽略项已过滤）`,
        `Added ${countEn(n.added, 'file')} for review (ZIP archives unpacked; duplicates and ignored files filtered)`,
        `確認待ち資料を ${n.added} 件追加しました（ZIP は自動展開、重複・無視済みは除外）`,
      );
    case 'scanning_folder':
      return tr('正在后台递归扫描文件夹并核对增量材料…', 'Scanning the folder recursively for new material…', 'フォルダーを再帰スキャンし、新しい資料を照合しています…');
    case 'folder_added':
      return n.added > 0
        ? tr(`已递归扫描目录（含内部 ZIP 自动解包），新增 ${n.added} 份材料待您确认`, `Scanned the folder (ZIPs unpacked); ${countEn(n.added, 'new file')} await your review`, `フォルダーを再帰スキャン（内部 ZIP も展開）、新規 ${n.added} 件が確認待ちです`)
        : tr('所选目录下未发现新的待确认文献资料（或均已在队列/忽略名单中）', 'No new sources found in that folder (or all are queued or ignored)', '選択フォルダーに新しい確認待ち文献はありません（またはキュー/無視リスト済み）');
    case 'scanning_project':
      return tr('正在后台扫描关联目录并核对增量文件…', 'Scanning the project folders for new files…', '関連フォルダーをスキャンし増分ファイルを照合しています…');
    case 'project_listed': {
      const ignored =
        n.skippedIgnored > 0
          ? tr(`，已过滤 ${n.skippedIgnored} 份永久忽略文件`, `, ${countEn(n.skippedIgnored, 'permanently ignored file')} filtered`, `、永久無視 ${n.skippedIgnored} 件を除外`)
          : '';
      return tr(
        `已从关联工作目录发现并列出 ${n.added} 份待确认材料（跳过 ${n.skippedIngested} 份已入库旧件${ignored}）`,
        `Listed ${countEn(n.added, 'file')} from the project folders for review (skipped ${n.skippedIngested} already imported${ignored})`,
        `関連フォルダーから確認待ち資料 ${n.added} 件を表示（取込済み ${n.skippedIngested} 件をスキップ${ignored}）`,
      );
    }
    case 'project_nothing_new':
      return tr(
        `关联工作目录暂无未入库的新材料（已跳过 ${n.skippedIngested} 份已入库旧件）`,
        `No new material in the project folders (skipped ${n.skippedIngested} already imported)`,
        `関連フォルダーに未取込の新しい資料はありません（取込済み ${n.skippedIngested} 件をスキップ）`,
      );
    case 'project_scan_failed':
      return `${tr('增量扫描失败：', 'Incremental scan failed: ', '増分スキャン失敗：')}${errorText(n.reason)}`;
    case 'ignored':
      return tr(
        `已将「${n.name}」设为永久忽略，后续增量扫描将自动跳过（可在下方忽略名单中恢复）`,
        `"${n.name}" is now ignored permanently; incremental scans skip it (restore it from the ignore list below)`,
        `「${n.name}」を永久に無視しました。以後の増分スキャンでは自動で除外されます（下の無視リストから復元可能）`,
      );
    case 'ignore_failed':
      return `${tr('设置忽略失败：', 'Ignoring failed: ', '無視の設定に失敗：')}${errorText(n.reason)}`;
    case 'restored_listed':
      return tr(`已恢复「${n.name}」并重新加入当前预备转录清单`, `Restored "${n.name}" and added it back to the review list`, `「${n.name}」を復元し確認リストに戻しました`);
    case 'restored':
      return tr(`已取消忽略「${n.name}」，下次增量扫描将重新列出`, `"${n.name}" is no longer ignored; the next incremental scan lists it again`, `「${n.name}」の無視を解除しました。次回の増分スキャンで再表示されます`);
    case 'restore_failed':
      return `${tr('恢复忽略文件失败：', 'Restoring failed: ', '無視ファイルの復元に失敗：')}${errorText(n.reason)}`;
  }
}

/** The queue's own failure in the language of the moment. */
export function queueErrorText(n: QueueErrorNotice, tr: Tr): string {
  if (n.kind === 'nothing_to_read') return `${tr('未找到可解析文件：', 'Nothing to read in: ', '解析できるファイルが見つかりません：')}${n.path}`;
  return `${tr('扫描课题资料文件夹失败：', 'Scanning the project folder failed: ', '課題資料フォルダーのスキャンに失敗：')}${errorText(n.reason)}`;
}
