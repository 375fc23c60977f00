// The queue's own notes on its rows (a cloud file, an unpacked archive, a row waiting for review,
// queued, cut off…), in the interface's three languages, and their Chinese texts.
import { joinValue, labelText, withValue } from '../../core/labels';

// A note's words: Chinese, English, Japanese.
type Words = readonly [string, string, string];

// The queue's own notes on a row, in the interface's three languages; a row keeps the kind and
// value of its note and is worded when shown.
const NOTE_WORDS = {
  cloud: (): Words => [
    '云盘文件尚未下载到本机（勾选后将在转录时按需拉取）',
    'Cloud file not yet on this computer (fetched when transcribed, if ticked)',
    'クラウドのファイルはまだこの端末にありません（選択すると書き起こし時に取得します）',
  ],
  fromZip: (zip: string): Words =>
    labelText(zip) === '' ? ['待确认', 'To review', '確認待ち'] : [`解包自 ${zip} · 待确认`, `Unpacked from ${zip} · to review`, `${zip} から展開 · 確認待ち`],
  pending: (): Words => ['待确认转录', 'Waiting for review', '確認待ち'],
  incZip: (zip: string): Words => [withValue('压缩包解包', zip), withValue('Unpacked from an archive', zip), withValue('アーカイブから展開', zip)],
  incSubfolder: (folder: string): Words => [joinValue('目录锁定', folder), joinValue('Folder pinned', folder), joinValue('フォルダー固定', folder)],
  incUnsorted: (folder: string): Words => [withValue('待归位', folder), withValue('To be filed', folder), withValue('振り分け待ち', folder)],
  incOther: (): Words => ['来自课题资料文件夹', 'From the project folder', '課題資料フォルダーから'],
  preloadResume: (): Words => ['等待续传确认', 'Waiting to confirm the resume', '再開の確認待ち'],
  preloadFresh: (): Words => ['等待重新解析确认', 'Waiting to confirm a fresh read', '再解析の確認待ち'],
  queued: (): Words => ['排队中…', 'Queued…', '待機中…'],
  interrupted: (state: string): Words =>
    state === 'failed'
      ? ['上次导入中断前未成功 · 待继续', 'Failed before the import was cut off · to go on with', '中断前に失敗 · 再開待ち']
      : state === 'cancelled'
        ? ['上次导入中断前已取消 · 待继续', 'Cancelled before the import was cut off · to go on with', '中断前に取り消し · 再開待ち']
        : ['上次导入中断时尚未完成 · 待继续', 'Not done when the import was cut off · to go on with', '中断時に未完了 · 再開待ち'],
} as const;

export type NoteKind = keyof typeof NOTE_WORDS;

/** A row's own note: its kind and the value it names (an archive, a folder). */
export interface QueueNote {
  kind: NoteKind;
  value?: string;
}

/** A note in the three languages (Chinese, English, Japanese). */
export function noteWords(note: QueueNote): Words {
  return NOTE_WORDS[note.kind](note.value ?? '');
}

/** The notes in Chinese, as a row's message keeps them. */
export const NOTES = {
  cloud: noteWords({ kind: 'cloud' })[0],
  fromZip: (zip: string) => noteWords({ kind: 'fromZip', value: zip })[0],
  pending: noteWords({ kind: 'pending' })[0],
  incZip: (zip: string) => noteWords({ kind: 'incZip', value: zip })[0],
  incSubfolder: (folder: string) => noteWords({ kind: 'incSubfolder', value: folder })[0],
  incUnsorted: (folder: string) => noteWords({ kind: 'incUnsorted', value: folder })[0],
  incOther: noteWords({ kind: 'incOther' })[0],
  preloadResume: noteWords({ kind: 'preloadResume' })[0],
  preloadFresh: noteWords({ kind: 'preloadFresh' })[0],
  queued: noteWords({ kind: 'queued' })[0],
} as const;
