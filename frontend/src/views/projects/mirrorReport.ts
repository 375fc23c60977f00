// The words for what a mirror sync did not carry over: the core sends reason codes.
import type { Tr } from '../../core/lang';
import type { CaseMirrorSyncResult, MirrorSkippedEntry } from './mirrorTypes';

export interface MirrorReportData {
  unreadable: MirrorSkippedEntry[];
  unreadableCount: number;
  passedOver: MirrorSkippedEntry[];
  passedOverCount: number;
}

/** The report of one sync result; null when it carried everything over. */
export function reportOf(r: CaseMirrorSyncResult): MirrorReportData | null {
  const unreadable = r.unreadable ?? [];
  const passedOver = r.passed_over ?? [];
  const unreadableCount = r.skipped_unreadable ?? unreadable.length;
  const passedOverCount = r.passed_over_count ?? passedOver.length;
  if (unreadableCount === 0 && passedOverCount === 0) return null;
  return { unreadable, unreadableCount, passedOver, passedOverCount };
}

export function reasonText(tr: Tr, e: MirrorSkippedEntry): string {
  switch (e.reason) {
    case 'permission':
      return tr('没有读取权限', 'no permission to read it', '読み取り権限がありません');
    case 'read_error':
      return tr(`读取失败（${e.detail}）`, `could not be read (${e.detail})`, `読み取れません（${e.detail}）`);
    case 'hidden':
      return tr('隐藏文件或文件夹，不同步', 'hidden, never synced', '隠しファイル・フォルダのため同期しません');
    case 'link':
      return tr('快捷方式（符号链接），不同步', 'a link, never followed', 'リンクのため同期しません');
    case 'special':
      return tr('不是普通文件', 'not an ordinary file', '通常のファイルではありません');
    case 'not_utf8':
      return tr('文件名无法识别', 'its name cannot be read as text', 'ファイル名を読み取れません');
    case 'app_folder':
      return tr('本软件的工作文件夹，不同步', "the app's own work folder, never synced", 'アプリの作業フォルダのため同期しません');
    case 'too_deep':
      return tr('文件夹层级太深', 'folders nested too deep', 'フォルダの階層が深すぎます');
    case 'type_clash':
      return tr('另一边同名处是文件夹（或文件），无法放入', 'a folder (or file) of the same name is in the way', '同名のフォルダ（またはファイル）があるため置けません');
    case 'name_taken':
      return tr('同名文件已存在，未覆盖', 'a file of that name is already there; not replaced', '同名のファイルがあるため上書きしません');
    case 'changed':
      return tr('同步期间被修改或移走，下次再同步', 'changed while syncing; next time', '同期中に変更されたため次回に同期します');
    case 'being_written':
      return tr('仍有程序在写入，写完后下次同步', 'still being written by a program; next sync', 'プログラムが書き込み中のため次回に同期します');
    case 'blocked_path':
      return tr('路径中有链接或同名文件挡住', 'a link or file blocks the way', 'パスの途中にリンクか同名ファイルがあります');
    case 'aside_failed':
      return tr('本机修改版无法改名保留，未覆盖', 'the local edit could not be set aside; not replaced', 'ローカルの変更版を退避できないため上書きしません');
    default:
      return e.reason;
  }
}

export function sideText(tr: Tr, side: string): string {
  return side === 'mirror' ? tr('本机镜像', 'local mirror', 'ローカルミラー') : tr('主目录', 'primary folder', '元フォルダ');
}
