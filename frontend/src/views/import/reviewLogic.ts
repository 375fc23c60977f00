// What the import review dialog derives from the queue on every render.
import { UNDECODABLE_WORDS_EN, UNDECODABLE_WORDS_JA } from '../../core/coreError';
import type { ImportFinalNote, ImportQualityCheck } from '../../core/client';
import type { Tr } from '../../core/lang';
import { LEFT_OUT_PART_WORDS, OCR_MODEL_LANGUAGES, UNREAD_TEXT_WORDS } from '../../core/readingWords';
import { haltKind } from './batchOutcome';
import { noteWords } from './queueNotes';
import type { BatchOutcome, BatchSummaryLine, LogEntry, LogStep, QueueItem } from './queueTypes';

/** An item's progress in percent, from its status and page counts. */
export function itemProgressPercent(item: Pick<QueueItem, 'status' | 'done_pages' | 'total_pages'>): number {
  switch (item.status) {
    case 'completed':
    case 'needs_attention':
      return 100;
    case 'extracting':
      return 98;
    case 'ingesting':
      return 94;
    case 'transcribing':
      if (item.total_pages > 0) {
        return Math.min(92, Math.max(8, Math.round((item.done_pages / item.total_pages) * 90)));
      }
      return 12;
    case 'starting':
      return 5;
    default:
      return 0;
  }
}

/** The mean of all items' percentages, rounded; 0 for an empty queue. */
export function overallPercent(items: readonly QueueItem[]): number {
  if (items.length === 0) return 0;
  const sum = items.reduce((acc, item) => acc + itemProgressPercent(item), 0);
  return Math.round(sum / items.length);
}

export interface PendingStats {
  pending: QueueItem[];
  selectedCount: number;
  laterCount: number;
  cloudItems: QueueItem[];
  allCloudSelected: boolean;
}

export function pendingStats(items: readonly QueueItem[]): PendingStats {
  const pending = items.filter((item) => item.status !== 'completed');
  const selectedCount = pending.filter((item) => item.selected !== false).length;
  const cloudItems = pending.filter((item) => item.cloud_status === 'cloud_only');
  return {
    pending,
    selectedCount,
    laterCount: pending.length - selectedCount,
    cloudItems,
    allCloudSelected: cloudItems.length > 0 && cloudItems.every((item) => item.selected !== false),
  };
}

export interface ExtensionGroup {
  ext: string;
  total: number;
  selected: number;
}

export function normalizeExt(ext: string): string {
  const clean = ext.toLowerCase().replace(/^\./, '');
  return clean === '' ? 'file' : clean;
}

/** Pending items by extension, largest group first, then by extension in locale order. */
export function extensionGroups(pending: readonly QueueItem[]): ExtensionGroup[] {
  const groups = new Map<string, ExtensionGroup>();
  for (const item of pending) {
    const ext = normalizeExt(item.ext);
    const group = groups.get(ext) ?? { ext, total: 0, selected: 0 };
    group.total += 1;
    if (item.selected !== false) group.selected += 1;
    groups.set(ext, group);
  }
  return [...groups.values()].sort((a, b) => b.total - a.total || a.ext.localeCompare(b.ext));
}

export type BadgeKind = 'done' | 'attention' | 'failed' | 'cancelled' | 'working' | 'cloud' | 'later' | 'selected';

/** Which status badge an item shows. */
export function badgeKind(item: QueueItem): BadgeKind {
  switch (item.status) {
    case 'completed':
      return 'done';
    case 'needs_attention':
      return 'attention';
    case 'failed':
      return 'failed';
    case 'cancelled':
      return 'cancelled';
    case 'starting':
    case 'transcribing':
    case 'ingesting':
    case 'extracting':
      return 'working';
    default:
      if (item.selected === false) return item.cloud_status === 'cloud_only' ? 'cloud' : 'later';
      return 'selected';
  }
}

/** Thousands separators for the token count. */
export function groupDigits(n: number): string {
  return Math.round(n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** The 33 importable extensions and archives, for the open dialog's filter. */
export const IMPORTABLE_EXTENSIONS = [
  'zip',
  'pdf', 'png', 'jpg', 'jpeg', 'webp', 'tif', 'tiff',
  'docx', 'xlsx', 'xlsm', 'xls', 'csv', 'tsv', 'txt', 'md', 'markdown', 'json', 'log',
  'mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'amr', 'wma',
  'mp4', 'mov', 'mkv', 'avi', 'webm', 'm4v',
] as const;

/** A file size as the sources list shows it; empty for none. */
export function formatFileSize(n: number | null | undefined): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '';
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

/** The event of an item that a run paused for the quota or the key did not reach. */
export const BATCH_HALTED = 'batch_halted_quota_or_auth';

/** The category the engines give a damaged or unreadable source. */
export const FILE_UNREADABLE = 'FILE_UNREADABLE';
/** The category the engines give a PDF that opens only with its password. */
export const PDF_ENCRYPTED = 'PDF_ENCRYPTED';
/** The core's category of a file whose type is not imported (no engine ran for it). */
export const UNSUPPORTED_FILE_TYPE = 'UNSUPPORTED_FILE_TYPE';

/**
 * The core's words for a text file that no rule of its decoder decodes (from
 * tests/data/text_encodings/cases.json, which the tests compare with this).
 */
export const UNDECODABLE_TEXT =
  '无法识别此文本文件的编码（不是 UTF-8、UTF-16、UTF-32、GB18030、Big5、Shift_JIS、EUC-JP、EUC-KR、Windows-1252、Windows-1251 或 KOI8-R 文本，或含有二进制内容），为免存入乱码已拒绝读取。请将文件另存为 UTF-8 编码后重试。';

/** "解析失败 (CODE): line" as the core words an engine's failure: the code and the line. */
const ENGINE_FAILURE = /^解析失败 \(([A-Z0-9_]+)\):\s*/;

// Why an engine stored a file without its content, and what to set up, by the engine's name of
// the cause: in English and Japanese (in Chinese the engine's own words are shown).
export const UNREAD_CAUSES: Readonly<Record<string, { en: string; ja: string }>> = {
  speech_service_missing: {
    en: 'No speech-to-text service is set up. Set one up in Settings → Advanced → Speech-to-text (ASR) (an OpenAI-compatible /audio/transcriptions endpoint), then import this file again.',
    ja: '音声文字起こしサービスが設定されていません。「設定 → 上級者モード → 音声文字起こし (ASR)」で設定（OpenAI 互換の /audio/transcriptions エンドポイント）してから、このファイルを取り込み直してください。',
  },
  speech_service_refused: {
    en: "The project's level does not allow the speech-to-text service set up. In Settings → Advanced → Speech-to-text (ASR), choose one the level allows (on this computer or the local network), then import this file again.",
    ja: 'この課題の機密レベルでは、設定された音声文字起こしサービスを使えません。「設定 → 上級者モード → 音声文字起こし (ASR)」でレベルが許すサービス（この端末または LAN 内）を選んでから、このファイルを取り込み直してください。',
  },
  speech_service_not_local: {
    en: 'Speech-to-text is set to “Local Whisper Only”, but the service set up is not on this computer, so the recording was not sent. In Settings → Advanced → Speech-to-text (ASR), enter a service on this computer (such as http://127.0.0.1:8001/v1) or choose another option, then import this file again.',
    ja: '音声文字起こしが「ローカルWhisperのみ」に設定されていますが、設定されたサービスがこの端末にないため、録音は送信されませんでした。「設定 → 上級者モード → 音声文字起こし (ASR)」でこの端末のサービス（例：http://127.0.0.1:8001/v1）を入力するか別の選択肢を選んでから、このファイルを取り込み直してください。',
  },
  image_without_ocr: {
    en: 'No offline OCR is installed on this computer, so the text in the image was not read. Install tesseract with its chi_sim Chinese language pack, then import this file again.',
    ja: 'この端末にオフライン OCR がないため、画像内の文字を読み取れませんでした。tesseract と中国語パック chi_sim をインストールしてから、このファイルを取り込み直してください。',
  },
  page_without_ocr: {
    en: 'This page has no text layer and no offline OCR is installed on this computer. Install tesseract with its chi_sim Chinese language pack, then import this file again.',
    ja: 'このページには文字レイヤーがなく、この端末にオフライン OCR もありません。tesseract と中国語パック chi_sim をインストールしてから、このファイルを取り込み直してください。',
  },
  page_too_large: {
    en: 'This page is too large to render or read within the memory and time allowed. View it in the original file; to search it, save the page as an image and import that on its own.',
    ja: 'このページは大きすぎて、許されるメモリと時間の範囲では描画・読み取りできませんでした。原本ファイルで確認してください。検索したい場合は、このページを画像として保存して単独で取り込んでください。',
  },
  page_without_text_or_image: {
    en: 'This page has no text layer and its image could not be rendered. View it in the original file; to search it, save the page as an image and import that on its own.',
    ja: 'このページには文字レイヤーがなく、ページ画像も描画できませんでした。原本ファイルで確認してください。検索したい場合は、このページを画像として保存して単独で取り込んでください。',
  },
};

/**
 * The core's last message on a stored item in English and Japanese, worded from its fields (in
 * Chinese the core's own line is shown): what was stored, what became of an earlier import, and
 * which pages are on the verification list. The core's own reason for pages not read is the
 * detail line.
 */
/** The detail of an "unread" note: the cause in the user's words when the engine named it, else
 *  the engine's own reason and what to set up. */
function unreadDetail(n: ImportFinalNote): { en: string; ja: string } | null {
  const worded = n.cause ? UNREAD_CAUSES[n.cause] : undefined;
  if (worded) return worded;
  const own = [n.reason, n.setup].filter((t) => t !== '').join(' ');
  return own === '' ? null : { en: own, ja: own };
}

function finalNoteWords(name: string, n: ImportFinalNote, quality: ImportQualityCheck | undefined): { en: string; ja: string; detail: { en: string; ja: string } | null } {
  let en: string;
  let ja: string;
  let detail: { en: string; ja: string } | null = null;
  const pages = (k: number) => `${k} ${k === 1 ? 'page' : 'pages'}`;
  switch (n.kind) {
    case 'moderated':
      en = `“${name}” is stored (${pages(n.pages)} refused by the cloud content review ${n.pages === 1 ? 'was' : 'were'} read by offline OCR from 300 DPI page images and added to the verification list)`;
      ja = `『${name}』を取り込みました（うち ${n.pages} ページはクラウドの内容審査で拒否されたため、300 DPI のページ画像からオフライン OCR で読み取り、確認待ちリストに追加しました）`;
      break;
    case 'unread':
      en = n.pages > 0 ? `“${name}” is stored, but the content of ${pages(n.pages)} could not be extracted. Set up what it needs (see the detail) and import it again.` : `“${name}” is stored, but its content could not be extracted. Set up what it needs (see the detail) and import it again.`;
      ja = n.pages > 0 ? `『${name}』を取り込みましたが、${n.pages} ページの内容を抽出できませんでした。必要な設定（詳細を参照）を行ってから取り込み直してください。` : `『${name}』を取り込みましたが、内容を抽出できませんでした。必要な設定（詳細を参照）を行ってから取り込み直してください。`;
      detail = unreadDetail(n);
      break;
    case 'archive':
      en = `The archive “${name}” was unpacked and stored (${pages(n.pages)} in all)`;
      ja = `アーカイブ『${name}』を展開して取り込みました（計 ${n.pages} ページ）`;
      break;
    case 'archive_unread':
      en = `The archive “${name}” was unpacked and stored (${pages(n.pages)} in all); the content of ${n.files} ${n.files === 1 ? 'file' : 'files'} could not be extracted and needs attention (see the import log for why)`;
      ja = `アーカイブ『${name}』を展開して取り込みました（計 ${n.pages} ページ）。うち ${n.files} 件は内容を抽出できず、対応が必要です（理由は取り込みログを参照）`;
      break;
    default:
      en = `“${name}” was read and stored, and its timeline extracted.`;
      ja = `『${name}』の解析、取り込み、タイムライン抽出が完了しました。`;
  }
  if (n.earlier === 'kept') {
    en += ' (imported before; what was stored was kept)';
    ja += '（以前に取り込み済みのため、保存済みの内容はそのままです）';
  } else if (n.earlier === 'replaced') {
    en += ' (it replaced the earlier import of the same file)';
    ja += '（以前に取り込んだ同じファイルを置き換えました）';
  } else if (n.earlier === 'pages') {
    en += ` (pages ${n.earlier_pages ?? ''} of the stored document were read again; its other pages are unchanged)`;
    ja += `（取り込み済み文献の ${n.earlier_pages ?? ''} ページを読み直しました。ほかのページはそのままです）`;
  }
  const imageless = quality?.imageless_pages ?? 0;
  const repaired = quality?.repaired_pages ?? 0;
  const ocr = quality?.ocr_pages ?? 0;
  const doubtful = quality?.doubtful_pages ?? 0;
  const unreadable = quality?.unreadable_pages ?? 0;
  const transcript = quality?.transcript_pages ?? 0;
  const leftOut = quality !== undefined && (quality.left_out ?? []).length > 0;
  if (imageless > 0 || repaired > 0 || ocr > 0 || doubtful > 0 || unreadable > 0 || transcript > 0 || leftOut) {
    const whichEn = [
      imageless > 0 ? `${pages(imageless)} without a page image` : '',
      repaired > 0 ? `${pages(repaired)} with a repaired text layer` : '',
      ocr > 0 ? `${pages(ocr)} read by OCR` : '',
      doubtful > 0 ? `${pages(doubtful)} decoded by a doubtful text encoding` : '',
      unreadable > 0 ? `${pages(unreadable)} whose text could not be read` : '',
      transcript > 0 ? `${pages(transcript)} transcribed by machine` : '',
      leftOut ? `${leftOutWords(quality, (_zh, en) => en)} of the file that ${(quality?.left_out ?? []).reduce((sum, l) => sum + l.count, 0) === 1 ? 'was' : 'were'} not stored` : '',
    ].filter(Boolean);
    const whichJa = [
      imageless > 0 ? `ページ画像のない ${imageless} ページ` : '',
      repaired > 0 ? `テキスト層を修復した ${repaired} ページ` : '',
      ocr > 0 ? `OCR で認識した ${ocr} ページ` : '',
      doubtful > 0 ? `文字コードの判定が疑わしい ${doubtful} ページ` : '',
      unreadable > 0 ? `テキストを読み取れなかった ${unreadable} ページ` : '',
      transcript > 0 ? `機械で文字起こしした ${transcript} ページ` : '',
      leftOut ? `保存されなかった${leftOutWords(quality, (_zh, _en, ja) => ja)}` : '',
    ].filter(Boolean);
    const listEn = whichEn.length > 1 ? `${whichEn.slice(0, -1).join(', ')} and ${whichEn[whichEn.length - 1]}` : whichEn[0];
    const againstOriginal = imageless > 0 || doubtful > 0 || unreadable > 0 || leftOut;
    const recordingOnly = transcript > 0 && !againstOriginal && repaired + ocr === 0;
    const leftOutCount = (quality?.left_out ?? []).reduce((sum, l) => sum + l.count, 0);
    const one = imageless + repaired + ocr + doubtful + unreadable + transcript + leftOutCount === 1;
    const againstEn = againstOriginal ? 'the original file' : recordingOnly ? 'the recording' : 'the page images';
    const againstJa = againstOriginal ? '元のファイル' : recordingOnly ? '録音' : 'ページ画像';
    en += ` Its ${listEn} ${one ? 'is' : 'are'} on the verification list; check ${one ? 'it' : 'them'} against ${againstEn}.`;
    ja += `${whichJa.join('と')}を確認待ちリストに追加しました。${againstJa}と照らして確認してください。`;
  }
  return { en, ja, detail };
}

type Triple = readonly [string, string, string];

const READ_FAILED: Triple = ['解析此文件时出错，未能导入', 'Reading this file failed; it was not imported', 'このファイルの読み取りに失敗したため、取り込めませんでした'];
const STORE_FAILED: Triple = ['文件已读取，但未能存入课题资料库', 'The file was read, but storing it in the project library failed', 'ファイルは読み取れましたが、課題のライブラリに保存できませんでした'];

/** The words of each kind of import failure; the reading tool's or the engine's line is the detail.
 *  No Chinese words: the core's text (which says what was kept and how to go on) reads so. */
const IMPORT_FAILURE_WORDS: Record<string, Triple> = {
  'import.pdf_encrypted': [
    '此 PDF 设有打开密码，无法读取。请先去除密码后再导入',
    'This PDF is protected by a password and cannot be read. Remove the password, then import it again',
    'この PDF はパスワードで保護されているため読み取れません。パスワードを解除してから取り込んでください',
  ],
  'import.file_unreadable': ['文件已损坏或无法读取', 'The file is damaged or cannot be read', 'ファイルが破損しているか読み取れません'],
  'import.too_large': [
    '文件解压后的内容过大，为安全起见已拒绝读取',
    'The content of this file is too large once unpacked; it was refused for safety',
    'このファイルは展開後の内容が大きすぎるため、安全のため読み込みを拒否しました',
  ],
  'import.unsafe_content': [
    '文件含有不安全的声明（DOCTYPE），已拒绝读取',
    'The file contains an unsafe declaration (DOCTYPE); it was refused',
    'ファイルに安全でない宣言（DOCTYPE）が含まれているため、読み込みを拒否しました',
  ],
  'import.sheets_unreadable': ['无法读取此表格文件', 'This spreadsheet cannot be read', 'この表計算ファイルを読み取れません'],
  'import.bad_pages': [
    '所填页码范围无效，或范围内没有可读取的页',
    'The page range entered is not valid, or it holds no page that can be read',
    '入力したページ範囲が無効か、範囲内に読み取れるページがありません',
  ],
  'import.pdf_empty': ['此 PDF 没有页面', 'This PDF has no pages', 'この PDF にはページがありません'],
  'import.input_missing': [
    '要导入的文件已不存在（可能已被移动或删除）',
    'The file to import is no longer there (it may have been moved or deleted)',
    '取り込むファイルが見つかりません（移動または削除された可能性があります）',
  ],
  'import.tool_missing': [
    '本机缺少读取此类文件所需的工具',
    'A tool needed to read this kind of file is not installed on this computer',
    'この種類のファイルを読み取るためのツールがこのコンピューターにありません',
  ],
  'import.speech_bad_reply': [
    '语音转写服务返回了无法识别的结果',
    'The speech transcription service gave an answer that could not be read',
    '音声書き起こしサービスの応答を読み取れませんでした',
  ],
  'import.engine_crash': READ_FAILED,
  'import.engine_failed': READ_FAILED,
  'import.quota_exhausted': [
    '',
    'The model service’s quota is used up. The pages done so far are kept; top up or change the key, then continue the import',
    'モデルサービスの利用枠を使い切りました。完了したページは保存済みです。チャージするかキーを変更してから取り込みを再開してください',
  ],
  'import.network': [
    '',
    'The network connection dropped or the service did not answer in time. The pages done so far are kept; continue the import once the network is back',
    'ネットワーク接続が切れたか、サービスの応答がタイムアウトしました。完了したページは保存済みです。ネットワークが回復したら取り込みを再開してください',
  ],
  'import.auth_or_model': [
    '',
    'The API key is not valid, or the chosen model cannot read images. Check the key and the model in the settings',
    'API キーが無効か、選択したモデルが画像を読み取れません。設定でキーとモデルを確認してください',
  ],
  'import.spawn_failed': ['无法启动读取文件的程序', 'The program that reads files could not be started', 'ファイルを読み取るプログラムを起動できませんでした'],
  'import.wait_failed': ['读取文件的程序意外中断', 'The program reading the file stopped unexpectedly', 'ファイルを読み取るプログラムが予期せず停止しました'],
  'import.store_start_failed': STORE_FAILED,
  'import.store_failed': STORE_FAILED,
  'import.cloud_timeout': [
    '云盘文件 45 秒内没有下载进展，已跳过。请先在云盘客户端把它下载到本机，再重新扫描',
    'The cloud file made no download progress for 45 seconds and was skipped. Download it to this computer in the cloud drive’s app, then scan again',
    'クラウドのファイルが 45 秒間ダウンロードされなかったため、スキップしました。クラウドドライブのアプリでこのコンピューターにダウンロードしてから、もう一度スキャンしてください',
  ],
  'import.file_gone': ['文件已不在原位置', 'The file is no longer where it was', 'ファイルが元の場所にありません'],
  'import.archive_empty': [
    '压缩包内没有可导入的文件，或其中的文件都未能导入',
    'The archive holds no file that could be imported, or none of its files was imported',
    'アーカイブに取り込めるファイルがないか、中のファイルをどれも取り込めませんでした',
  ],
};

/** A batch's alert or pause of `kind` in English and Japanese; in Chinese the core's `message`. */
export function haltWords(kind: string | null, message: string, tr: Tr): string | null {
  const words = kind === null ? undefined : IMPORT_FAILURE_WORDS[kind];
  return words ? tr(message, words[1], words[2]) : null;
}

/** The import failure kinds worded here. */
export const IMPORT_FAILURE_KINDS: readonly string[] = [...Object.keys(IMPORT_FAILURE_WORDS), 'import.unsupported_type'];

function unsupportedTypeWords(tr: Tr): string {
  const list = IMPORTABLE_EXTENSIONS.filter((e) => e !== 'zip').join(', ');
  return tr(
    `不支持导入此类文件。可导入的类型：${list}，以及 zip 压缩包`,
    `Files of this type are not imported. Importable types: ${list}, and zip archives`,
    `この種類のファイルは取り込めません。取り込める種類：${list}、および zip アーカイブ`,
  );
}

const UNDECODABLE_WORDS: Triple = [UNDECODABLE_TEXT, UNDECODABLE_WORDS_EN, UNDECODABLE_WORDS_JA];

/**
 * A failed item's words by the kind of its failure, in every language: the reading tool's or the
 * engine's own line only as the detail (the failure's code when it has no line). Null for a kind
 * not worded here.
 */
export function importFailureNote(kind: string, fields: Readonly<Record<string, string>>, tr: Tr, message = ''): { text: string; detail: string | null } | null {
  if (kind === 'import.unsupported_type') return { text: unsupportedTypeWords(tr), detail: null };
  const words = IMPORT_FAILURE_WORDS[kind];
  if (!words) return null;
  // The line under the words: the tool's or engine's line; the failure's code; a missing file's path.
  const fallback = kind === 'import.engine_failed' ? (fields.code ?? '') : kind === 'import.file_gone' ? (fields.path ?? '') : '';
  const detail = (fields.detail ?? '').trim() || fallback;
  if (kind === 'import.file_unreadable' && detail === UNDECODABLE_TEXT) return { text: tr(...UNDECODABLE_WORDS), detail: null };
  const text = tr(words[0] || message, words[1], words[2]);
  // A line the words already say (the engine's Chinese, in Chinese) is not said twice.
  return { text, detail: detail === '' || text.includes(detail) ? null : detail };
}

// The words of the progress events whose text the core makes from the file's name and page
// numbers alone, and of the lines it words from facts (their kind and fields); null keeps the
// core's line. An engine's or a tool's own words go only on the detail line.
type Worded = { text: string; detail?: string | null };

function filesLabel(ext: string, tr: Tr): string {
  return ext === '' ? tr('无扩展名的文件', 'files without an extension', '拡張子のないファイル') : tr(`.${ext} 文件`, `.${ext} files`, `.${ext} ファイル`);
}

function sourceReadWords(source: string, total: string, tr: Tr, zh: string): string {
  const n = Number(total);
  const pagesEnN = `${total} ${n === 1 ? 'page' : 'pages'}`;
  switch (source) {
    case '':
    case 'pdf':
      return tr(zh, `PDF rendered: ${pagesEnN}`, `PDF の描画が完了しました（全 ${total} ページ）`);
    case 'image':
      return tr(zh, `Image loaded: ${pagesEnN}`, `画像を読み込みました（全 ${total} ページ）`);
    case 'docx':
      return tr(zh, `Word document read: ${pagesEnN}`, `Word 文書を読み込みました（全 ${total} ページ）`);
    case 'spreadsheet':
      return tr(zh, `Workbook read: ${total} ${n === 1 ? 'sheet' : 'sheets'}`, `ブックを読み込みました（全 ${total} シート）`);
    case 'delimited':
      return tr(zh, `Table file read: ${pagesEnN}`, `表形式のファイルを読み込みました（全 ${total} ページ）`);
    case 'text':
      return tr(zh, `Text file read: ${pagesEnN}`, `テキストファイルを読み込みました（全 ${total} ページ）`);
    case 'audio':
      return tr(zh, 'Audio loaded; transcribing the speech', '音声を読み込みました。文字起こしを始めます');
    case 'video':
      return tr(zh, 'Video loaded; transcribing the speech', '動画を読み込みました。文字起こしを始めます');
    default:
      return tr(zh, `File read: ${pagesEnN}`, `ファイルを読み込みました（全 ${total} ページ）`);
  }
}

/** The words of a line the core worded from facts, by its kind; null for a kind not worded here. */
function lineWords(kind: string, f: Readonly<Record<string, string>>, zh: string, tr: Tr): Worded | null {
  const v = (key: string) => f[key] ?? '';
  const name = v('name');
  switch (kind) {
    case 'import_log.source_read':
      return { text: sourceReadWords(v('source'), v('total'), tr, zh) };
    case 'import_log.page_started': {
      // A page of a selection counts among the selected pages and names its own number.
      const own = v('position') === '' || v('position') === v('page');
      return {
        text: own
          ? tr(zh, `Reading page ${v('page')} of ${v('total')}…`, `${v('page')} / ${v('total')} ページを解析しています…`)
          : tr(zh, `Reading selected page ${v('position')} of ${v('total')} (page ${v('page')})…`, `選択した ${v('total')} ページ中 ${v('position')} ページ目（${v('page')} ページ）を解析しています…`),
      };
    }
    case 'import_log.page_done': {
      const secondsEn = v('seconds') ? ` (${v('seconds')} s)` : '';
      const secondsJa = v('seconds') ? `（${v('seconds')} 秒）` : '';
      const fallback = v('ocr_fallback') === 'yes';
      const own = v('position') === '' || v('position') === v('page');
      const en = own ? `Page ${v('page')} of ${v('total')} done` : `Selected page ${v('position')} of ${v('total')} done (page ${v('page')})`;
      const ja = own ? `${v('page')} / ${v('total')} ページ完了` : `選択した ${v('total')} ページ中 ${v('position')} ページ目完了（${v('page')} ページ）`;
      return {
        text: tr(zh, `${en}${secondsEn}${fallback ? ' · read by offline OCR from its page image' : ''}`, `${ja}${secondsJa}${fallback ? '・ページ画像からオフライン OCR で補完' : ''}`),
      };
    }
    case 'import_log.page_retry':
      return { text: tr(zh, `Page ${v('page')}: trying again`, `${v('page')} ページを再試行しています`), detail: tr('', v('reason'), v('reason')) };
    case 'import_log.content_unavailable': {
      const cause = UNREAD_CAUSES[v('cause')];
      const head = tr(zh, `Page ${v('page')} of ${v('total')}: the content could not be extracted.`, `${v('page')} / ${v('total')} ページの内容を抽出できませんでした。`);
      return { text: cause ? tr(zh, `${head} ${cause.en}`, `${head}${cause.ja}`) : head, detail: tr('', v('reason'), v('reason')) };
    }
    case 'import_log.local_ocr_done':
      return { text: tr(zh, `Offline OCR pre-read done (${v('pages')} ${v('pages') === '1' ? 'page' : 'pages'})`, `オフライン OCR による事前認識が完了しました（${v('pages')} ページ）`) };
    case 'import_log.moderation_fallback':
      return {
        text: tr(
          zh,
          `Page ${v('page')} was refused by the cloud content review; it was read by offline OCR from a 300 DPI page image (${v('chars')} characters)`,
          `${v('page')} ページはクラウドの内容審査で拒否されたため、300 DPI のページ画像からオフライン OCR で読み取りました（${v('chars')} 文字）`,
        ),
      };
    case 'import_log.engine_paused': {
      const halted = haltWords(haltKind(v('code')), zh, tr);
      return {
        text: halted ?? tr(zh, 'Paused; the finished pages are kept for resuming', '一時停止しました。完了したページは再開用に保存済みです'),
        detail: halted === null ? tr('', v('detail'), v('detail')) : null,
      };
    }
    case 'import_log.engine_error': {
      const detail = v('detail') || v('code');
      const worded = importFailureNote(v('failure'), { detail: v('detail'), code: v('code') }, tr, tr('解析引擎报告错误', '', ''));
      return { text: worded?.text || tr('解析引擎报告错误', 'The engine reported an error', '解析エンジンがエラーを報告しました'), detail };
    }
    case 'import_log.engine_event':
      return { text: tr(zh, `Engine event: ${v('event')}`, `エンジンのイベント: ${v('event')}`) };
    case 'import_log.skipped_cancelled':
      return { text: tr(zh, `Skipped “${name}” (the import was cancelled)`, `『${name}』をスキップしました（取り込みは中止されました）`) };
    case 'import_log.read_cancelled':
      return { text: tr(zh, `Reading “${name}” was cancelled`, `『${name}』の解析を取り消しました`) };
    case 'import_log.read_stopped':
      return { text: tr(zh, `Reading “${name}” was stopped (the finished pages are kept for resuming)`, `『${name}』の解析を中止しました（完了したページは再開用に保存済みです）`) };
    case 'import_log.cloud_fetching':
      return {
        text: tr(
          zh,
          `Asking the cloud drive to download “${name}” to this computer (you can stop it at any time; it is skipped after 45 s without progress)…`,
          `クラウドドライブに『${name}』のダウンロードを依頼しています（いつでも中止できます。45 秒進展がなければスキップします）…`,
        ),
      };
    case 'import_log.cloud_cancelled':
      return { text: tr(zh, `Stopped downloading “${name}” from the cloud drive`, `『${name}』のクラウドからのダウンロードを中止しました`) };
    case 'import_log.unpacking_archive':
      return { text: tr(zh, `Unpacking the archive “${name}”…`, `アーカイブ『${name}』を展開しています…`) };
    case 'import_log.entry_left_out': {
      const list = IMPORTABLE_EXTENSIONS.filter((e) => e !== 'zip').join(', ');
      return {
        text: tr(
          zh,
          `“${name}” was not imported: ${filesLabel(v('ext'), tr)} are not imported. Importable types: ${list}, and zip archives`,
          `『${name}』は取り込みませんでした：${filesLabel(v('ext'), tr)}は取り込めません。取り込める種類：${list}、および zip アーカイブ`,
        ),
      };
    }
    case 'import_log.waiting_for_halt': {
      const halted = haltWords(haltKind(v('code')), v('reason'), tr);
      return {
        text: tr(zh, `Waiting: the run was paused. ${halted ?? ''}`.trim(), `待機中：取り込みを一時停止しています。${halted ?? ''}`),
        detail: halted === null ? tr('', v('reason'), v('reason')) : null,
      };
    }
    case 'import_log.stored_by_other':
      return {
        text: tr(
          zh,
          `“${name}” was stored meanwhile by another import of the same file; it was not imported twice`,
          `『${name}』は同時に行われた別の取り込みで保存されたため、重複して取り込みませんでした`,
        ),
      };
    default:
      return null;
  }
}

function stepWords(step: LogStep, tr: Tr): Worded | null {
  const { file, page, total, message } = step;
  if (step.summary) return { text: batchSummaryText(step.summary, message, tr) };
  if (step.words) {
    const worded = lineWords(step.words.kind, step.words.fields, message, tr);
    if (worded) return worded;
  }
  if (step.filing) {
    const f = step.filing;
    const bundlesEn = f.bundles > 0 ? `; ${f.bundles} bound ${f.bundles === 1 ? 'volume is' : 'volumes are'} kept for splitting into chapters` : '';
    const bundlesJa = f.bundles > 0 ? `。合本 ${f.bundles} 冊は章ごとの分割待ちとして保留しました` : '';
    return { text: tr(message, `Filed: ${f.moved} moved into place, ${f.exported} transcripts completed${bundlesEn}`, `振り分け完了：${f.moved} 件を移動、${f.exported} 件の書き起こしを補完${bundlesJa}`) };
  }
  if (step.filingError !== undefined) {
    return { text: tr('增量归位未完成', 'Filing the new sources into place did not finish', '新しい資料の振り分けが完了しませんでした'), detail: step.filingError };
  }
  if (step.stage === 'error_alert') {
    const halted = haltWords(haltKind(step.event), message, tr);
    return halted === null ? null : { text: halted };
  }
  if (step.event === 'qa_completed' && step.quality) {
    const line = qualityLine(step.quality, tr);
    return line ? { text: line.text } : null;
  }
  if ((step.stage === 'completed' || step.stage === 'needs_attention') && step.note) {
    return itemNote({ status: step.stage, message, note: undefined, failure_code: undefined, final_note: step.note, quality: step.quality, file_name: file }, tr);
  }
  switch (step.event) {
    case 'init':
      return file ? { text: tr(message, `Preparing to read "${file}"…`, `「${file}」の解析を準備しています…`) } : null;
    case 'waiting_same_file':
      return file ? { text: tr(message, `"${file}" is being read by another import; waiting for it to finish…`, `「${file}」は別の取り込みが読み取り中です。完了を待っています…`) } : null;
    case 'page_started':
      return page !== null && total !== null ? { text: tr(message, `Reading page ${page} of ${total}…`, `${page} / ${total} ページを解析しています…`) } : null;
    case 'ingest_start':
      return { text: tr(message, 'Writing to the local database and its search index…', 'ローカルデータベースと検索索引に書き込んでいます…') };
    case 'extract_start':
      return { text: tr(message, 'Extracting bibliographic records, people and the timeline…', '書誌情報・人物・時系列を抽出しています…') };
    default:
      return null;
  }
}

/** The stage an import log line starts with, in the user's words ([zh, en, ja]): the words of the
 *  rows' badges (ImportItemRow) for the same states. */
export const LOG_STAGE_WORDS: Readonly<Record<string, readonly [string, string, string]>> = {
  starting: ['开始', 'starting', '開始'],
  transcribing: ['转录', 'transcribing', '文字起こし'],
  ingesting: ['写库', 'indexing', '書込'],
  extracting: ['抽时间线', 'extracting', '抽出'],
  completed: ['完成', 'completed', '完了'],
  needs_attention: ['需处理', 'needs attention', '要対応'],
  failed: ['失败', 'failed', '失敗'],
  cancelled: ['已中止', 'cancelled', '中止'],
  error_alert: ['警告', 'alert', '警告'],
  batch_completed: ['批次完成', 'batch completed', '一括完了'],
  batch_cancelled: ['批次已中止', 'batch cancelled', '一括中止'],
};

/** A line with its "[stage]" head in the user's words; a stage without words stays as it came. */
export function wordedStage(line: string, tr: Tr): string {
  return line.replace(/^\[([^\]]*)\]/, (whole, stage: string) => {
    const words = LOG_STAGE_WORDS[stage];
    return words ? `[${tr(...words)}]` : whole;
  });
}

/**
 * A line of the live analysis log as the user reads it: a failure of a kind, or a progress line
 * worded from its fields, in the user's words, with the core's, the engine's or a tool's own
 * text on the detail line under it; any other line as it came.
 */
export function logLineText(entry: LogEntry, tr: Tr): string {
  const detailLine = (detail: string | null | undefined) => (detail ? `\n  ${tr('详情：', 'Details: ', '詳細：')}${detail}` : '');
  if (entry.step) {
    const words = stepWords(entry.step, tr);
    return words === null ? entry.line : `${entry.step.head} ${words.text}${detailLine(words.detail)}`;
  }
  if (!entry.failure) return entry.line;
  const head = /^\[[^\]]*\](?: \([^)]*\))?/.exec(entry.line)?.[0] ?? '';
  const raw = entry.line.slice(head.length).trim();
  const worded = importFailureNote(entry.failure.kind, entry.failure.fields, tr, raw);
  if (!worded || worded.text === raw) return entry.line;
  return `${head ? `${head} ` : ''}${worded.text}${detailLine(raw)}`;
}

/** A line of the live analysis log as the log shows it: its words, and its stage in the user's words. */
export function logLineShown(entry: LogEntry, tr: Tr): string {
  return wordedStage(logLineText(entry, tr), tr);
}

/**
 * What a row says under the file name: the item's message, except for a source the engine could
 * not read, which gets the interface's own words with the reading tool's line as detail, and a
 * stored item with a final note, which English and Japanese word from its fields.
 */
export function itemNote(item: Pick<QueueItem, 'message' | 'status' | 'failure_code' | 'note'> & Partial<Pick<QueueItem, 'final_note' | 'quality' | 'file_name' | 'failure' | 'line'>>, tr: Tr): { text: string; detail: string | null } {
  // The queue's own note, worded from its kind and value.
  if (item.note) return { text: tr(...noteWords(item.note)), detail: null };
  if (item.status === 'failed' && item.failure) {
    const worded = importFailureNote(item.failure.kind, item.failure.fields, tr, item.message);
    if (worded) return worded;
  }
  // A failure reported without its kind: the kind of its code, the engine's line from the text.
  if (item.status === 'failed') {
    const engineLine = item.message.replace(ENGINE_FAILURE, '').trim();
    const byCode: Record<string, string> = { [FILE_UNREADABLE]: 'import.file_unreadable', [PDF_ENCRYPTED]: 'import.pdf_encrypted', [UNSUPPORTED_FILE_TYPE]: 'import.unsupported_type' };
    const kind = byCode[item.failure_code ?? ''] ?? (ENGINE_FAILURE.test(item.message) ? 'import.engine_failed' : null);
    if (kind) return importFailureNote(kind, { detail: engineLine }, tr) ?? { text: item.message, detail: null };
  }
  // The core's lines for a cancelled item and for one the paused run did not reach.
  if (item.status === 'cancelled') {
    // Worded from the line's kind, the English and Japanese say what the Chinese says (that the
    // finished pages are kept for resuming, say); a line without its kind is only "Cancelled".
    const worded = item.line ? lineWords(item.line.kind, item.line.fields, item.message, tr) : null;
    return { text: worded?.text ?? tr(item.message, 'Cancelled', '中止しました'), detail: null };
  }
  if (item.status === 'failed' && item.failure_code === BATCH_HALTED) {
    return {
      text: tr(item.message, 'Waiting: the run was paused for the problem shown above', '待機中：上に示した問題のため取り込みを一時停止しています'),
      detail: null,
    };
  }
  if ((item.status === 'completed' || item.status === 'needs_attention') && item.final_note) {
    const words = finalNoteWords(item.file_name ?? '', item.final_note, item.quality);
    // The detail line only beside the English and Japanese words: the Chinese line holds it.
    const detail = words.detail === null ? '' : tr('', words.detail.en, words.detail.ja);
    return { text: tr(item.message, words.en, words.ja), detail: detail === '' ? null : detail };
  }
  return { text: item.message, detail: null };
}

/** The counts of the rows as they stand: what every summary of the review is made from. */
export interface RowCounts {
  succeeded: number;
  total: number;
  needs_attention: number;
  failed: number;
  cancelled: number;
}

export function rowCounts(items: readonly Pick<QueueItem, 'status'>[]): RowCounts {
  const n = (status: string) => items.filter((item) => item.status === status).length;
  return { succeeded: n('completed'), total: items.length, needs_attention: n('needs_attention'), failed: n('failed'), cancelled: n('cancelled') };
}

/**
 * The end line of a batch in every language. Under the review's rows it counts the rows as they
 * stand (a run of some of them, a retry, counts them all, as the progress line beside it does);
 * in the log, without rows, the batch's own counts (in Chinese the core's line as it came). What only the core knows of the batch stays
 * its: whether it was stopped or paused, and why, the moderated pages and the filing. An end
 * without counts keeps the core's line.
 */
export function batchSummaryText(summary: BatchSummaryLine | null, shown: string, tr: Tr, rows?: readonly Pick<QueueItem, 'status'>[]): string {
  if (!summary) return shown;
  const round = rows === undefined;
  const c = round ? summary.counts : { ...summary.counts, ...rowCounts(rows) };
  const attentionZh = c.needs_attention > 0 ? `需处理 ${c.needs_attention} 份（内容未能提取），` : '';
  const attentionEn = c.needs_attention > 0 ? `${c.needs_attention} need attention (content not extracted), ` : '';
  const attentionJa = c.needs_attention > 0 ? `要対応 ${c.needs_attention} 件（内容を抽出できず）、` : '';
  let zh: string;
  let en: string;
  let ja: string;
  if (summary.stopped) {
    zh = `批量任务已中止：成功 ${c.succeeded} 份，${attentionZh}失败 ${c.failed} 份，已取消 ${c.cancelled} 份。`;
    en = `Import stopped: ${c.succeeded} succeeded, ${attentionEn}${c.failed} failed, ${c.cancelled} cancelled.`;
    ja = `取り込みを中止しました：成功 ${c.succeeded} 件、${attentionJa}失敗 ${c.failed} 件、中止 ${c.cancelled} 件。`;
  } else if (c.halt_code !== null) {
    const worded = haltWords(haltKind(c.halt_code), c.halt_reason ?? '', tr);
    const reason = worded ? `\n${worded}` : c.halt_reason ? `\n${c.halt_reason}` : '';
    zh = `${c.halt_reason ?? ''}（${round ? '本轮' : ''}已完成 ${c.succeeded}/${c.total} 份）`;
    en = `Import paused for the problem below (${c.succeeded} of ${c.total} done${round ? ' this round' : ''}).${reason}`;
    ja = `下記の問題のため取り込みを一時停止しました（${round ? '今回 ' : ''}${c.total} 件中 ${c.succeeded} 件完了）。${reason}`;
  } else {
    zh = `批量任务结束：成功 ${c.succeeded} / ${c.total} 份，${attentionZh}失败 ${c.failed} 份。`;
    en = `Import finished: ${c.succeeded} of ${c.total} succeeded, ${attentionEn}${c.failed} failed.`;
    ja = `取り込みが完了しました：成功 ${c.succeeded} / ${c.total} 件、${attentionJa}失敗 ${c.failed} 件。`;
    if (c.moderation_pages > 0) {
      zh += `（其中 ${c.moderation_pages} 页触发云端内容审查，已自动切换 300 DPI 页面截图本机离线 OCR 保底入库并加入待核清单）`;
      en += ` (${c.moderation_pages} ${c.moderation_pages === 1 ? 'page was' : 'pages were'} refused by the cloud content review; read by offline OCR from 300 DPI page images and added to the verification list)`;
      ja += `（うち ${c.moderation_pages} ページはクラウドの内容審査で拒否されたため、300 DPI のページ画像からオフライン OCR で取り込み、確認待ちリストに追加しました）`;
    }
  }
  const f = summary.filing;
  if (f) {
    const bundlesZh = f.bundles > 0 ? `；另有 ${f.bundles} 册合订文献已留底待章节拆包` : '';
    const bundlesEn = f.bundles > 0 ? `; ${f.bundles} bound ${f.bundles === 1 ? 'volume is' : 'volumes are'} kept for splitting into chapters` : '';
    const bundlesJa = f.bundles > 0 ? `。合本 ${f.bundles} 冊は章ごとの分割待ちとして保留しました` : '';
    zh += ` · 增量归位完成：自动移动归位 ${f.moved} 份，补齐转录 ${f.exported} 份${bundlesZh}`;
    en += ` · Filed: ${f.moved} moved into place, ${f.exported} transcripts completed${bundlesEn}`;
    ja += ` · 振り分け完了：${f.moved} 件を移動、${f.exported} 件の書き起こしを補完${bundlesJa}`;
  }
  // The log keeps the core's Chinese line as it came.
  return tr(round ? shown : zh, en, ja);
}

/** The count line of a batch that ended with failures or items stored without content; null when there are none. */
export function outcomeNote(outcome: BatchOutcome | null, tr: Tr): string | null {
  if (!outcome) return null;
  const { failed, total } = outcome;
  const attention = outcome.attention ?? 0;
  const failedNote = failed > 0 ? tr(`${failed} 份失败（共 ${total} 份）`, `${failed} of ${total} failed`, `${total} 件中 ${failed} 件失敗`) : null;
  const attentionNote =
    attention > 0 ? tr(`${attention} 份需处理（内容未能提取）`, `${attention} need attention (content not extracted)`, `${attention} 件要対応（内容を抽出できず）`) : null;
  const cancelled = outcome.cancelled ?? 0;
  const cancelledNote = cancelled > 0 ? tr(`${cancelled} 份已取消`, `${cancelled} cancelled`, `${cancelled} 件中止`) : null;
  const notes = [failedNote, attentionNote, cancelledNote].filter((note): note is string => note !== null);
  return notes.length > 0 ? notes.join(' · ') : null;
}

/** The line under the end banner for files stored with pages to check; null when there are none. */
export function reviewNote(outcome: BatchOutcome | null, tr: Tr): string | null {
  const review = outcome?.review ?? 0;
  if (review === 0) return null;
  return tr(
    `${review} 份文献含需复核的页面（原因见各文件的质检结果），已加入待核清单`,
    `${review} ${review === 1 ? 'file has' : 'files have'} pages to review (each file's quality check says why); they are on the verification list`,
    `${review} 件の文献に要確認ページがあります（理由は各ファイルの品質チェックを参照）。確認待ちリストに追加しました`,
  );
}

/** Pages in words: "1 page", "3 pages". */
function pagesEn(n: number): string {
  return `${n} page${n === 1 ? '' : 's'}`;
}

/** What was not read of a file and why, one line a cause: "Text layer unreadable on 12 pages: its font is not mapped to text;
 *  no OCR model for Russian is installed (tesseract-ocr-rus)". Empty when every page was read. */
export function unreadLines(q: ImportQualityCheck | undefined, tr: Tr): string[] {
  return (q?.unread ?? []).map((u) => {
    const cause = UNREAD_TEXT_WORDS[u.cause] ?? UNREAD_TEXT_WORDS.text_unmapped_glyphs;
    const head = u.layer
      ? tr(`${u.pages} 页文字层无法读取：`, `Text layer unreadable on ${pagesEn(u.pages)}: `, `${u.pages} ページのテキスト層を読み取れません：`)
      : tr(`${u.pages} 页文字无法读取：`, `Text unreadable on ${pagesEn(u.pages)}: `, `${u.pages} ページのテキストを読み取れません：`);
    let line = head + tr(...cause);
    if (u.model !== '') {
      const lang = OCR_MODEL_LANGUAGES[u.model] ?? [u.model, u.model, u.model];
      const pkg = `tesseract-ocr-${u.model.replace(/_/g, '-')}`;
      line += tr(
        `；本机未安装${lang[0]}的 OCR 语言包（${pkg}），未能改由 OCR 识别`,
        `; no OCR model for ${lang[1]} is installed (${pkg}), so OCR could not read it instead`,
        `。${lang[2]}の OCR 言語データ（${pkg}）がインストールされていないため、OCR で読み直せませんでした`,
      );
    }
    return line;
  });
}

/** The parts of a source that were not stored, in words: "1 annotation", "2 comments, 1 header". */
function leftOutWords(q: ImportQualityCheck, tr: Tr): string {
  const parts = (q.left_out ?? []).map((l) => {
    const words = LEFT_OUT_PART_WORDS[l.part];
    return words ? tr(...words(l.count)) : `${l.count} ${l.part}`;
  });
  return parts.join(tr('、', ', ', '、'));
}

/**
 * The quality line of one imported file: which pages lost their content or their page image, were
 * repaired, read by OCR, decoded by a doubtful choice of text encoding, stored with text that does
 * not read (and why, as `detail` lines) or transcribed by a machine, which parts of the source were
 * not stored, and whether anything failed; "all pages passed" only when that is true.
 * Null before the engine has reported a check.
 */
export function qualityLine(q: ImportQualityCheck | undefined, tr: Tr, contentStored = true): { text: string; review: boolean; detail?: string[] } | null {
  if (!q) return null;
  const partial = q.status === 'partial';
  const other = q.status !== 'done' && !partial ? q.status : null;
  const unextracted = q.unextracted_pages ?? 0;
  const imageless = q.imageless_pages ?? 0;
  const doubtful = q.doubtful_pages ?? 0;
  const unreadable = q.unreadable_pages ?? 0;
  const transcript = q.transcript_pages ?? 0;
  const leftOut = (q.left_out ?? []).length > 0;
  if (!partial && other === null && q.repaired_pages === 0 && q.ocr_pages === 0 && unextracted === 0 && imageless === 0 && doubtful === 0 && unreadable === 0 && transcript === 0 && !leftOut) {
    // A file stored without its content has passed nothing, whatever its pages reported.
    if (!contentStored) return null;
    return { text: tr('质检完成：全部页面已通过', 'Quality check: all pages passed', '品質チェック完了：全ページ合格'), review: false };
  }
  const zh: string[] = [];
  const en: string[] = [];
  const ja: string[] = [];
  if (partial) {
    zh.push('部分页面未通过');
    en.push('some pages failed');
    ja.push('一部のページが不合格');
  }
  if (other !== null) {
    zh.push(other);
    en.push(other);
    ja.push(other);
  }
  if (unextracted > 0) {
    zh.push(`${unextracted} 页内容未能提取`);
    en.push(`content not extracted on ${pagesEn(unextracted)}`);
    ja.push(`${unextracted} ページの内容を抽出できず`);
  }
  if (imageless > 0) {
    zh.push(`${imageless} 页缺少页面图像`);
    en.push(`no page image on ${pagesEn(imageless)}`);
    ja.push(`${imageless} ページのページ画像なし`);
  }
  if (q.repaired_pages > 0) {
    zh.push(`${q.repaired_pages} 页文字层已修复`);
    en.push(`text layer repaired on ${pagesEn(q.repaired_pages)}`);
    ja.push(`${q.repaired_pages} ページのテキスト層を修復`);
  }
  if (q.ocr_pages > 0) {
    zh.push(`${q.ocr_pages} 页经 OCR 识别`);
    en.push(`${pagesEn(q.ocr_pages)} read by OCR`);
    ja.push(`${q.ocr_pages} ページを OCR で認識`);
  }
  const layerOcr = q.ocr_layer_pages ?? 0;
  if (layerOcr > 0) {
    zh.push(`${layerOcr} 页文字来自扫描件自带的 OCR 文字层`);
    en.push(`the text of ${pagesEn(layerOcr)} is the scan's own OCR layer`);
    ja.push(`${layerOcr} ページのテキストはスキャンに付属の OCR テキスト層`);
  }
  if (doubtful > 0) {
    zh.push(`${doubtful} 页文字编码存疑`);
    en.push(`text encoding doubtful on ${pagesEn(doubtful)}`);
    ja.push(`${doubtful} ページの文字コード判定が疑わしい`);
  }
  if (unreadable > 0) {
    zh.push(`${unreadable} 页文字无法读取`);
    en.push(`text unreadable on ${pagesEn(unreadable)}`);
    ja.push(`${unreadable} ページのテキストを読み取れず`);
  }
  if (transcript > 0) {
    zh.push(`${transcript} 页为机器转写`);
    en.push(`${pagesEn(transcript)} transcribed by machine`);
    ja.push(`${transcript} ページは機械による文字起こし`);
  }
  if (leftOut) {
    zh.push(`${leftOutWords(q, tr)}未能存入`);
    en.push(`${leftOutWords(q, tr)} not stored`);
    ja.push(`${leftOutWords(q, tr)}を保存できず`);
  }
  const detail = unreadLines(q, tr);
  return {
    text: tr(`质检完成：${zh.join('，')}，请复核`, `Quality check: ${en.join(', ')}; please review`, `品質チェック完了：${ja.join('、')}。確認してください`),
    review: true,
    ...(detail.length > 0 ? { detail } : {}),
  };
}

/** The tone of the end banner: a batch with any failure never reads as a success, nor one with pages to review. */
export function outcomeTone(outcome: BatchOutcome | null): 'ok' | 'warn' | 'error' | 'neutral' {
  if (!outcome) return 'ok';
  if (outcome.kind === 'failed') return 'error';
  if (outcome.kind === 'partial' || outcome.kind === 'attention') return 'warn';
  if (outcome.kind === 'ok' && (outcome.review ?? 0) > 0) return 'warn';
  if (outcome.kind === 'cancelled') return outcome.failed > 0 ? 'warn' : 'neutral';
  return 'ok';
}

/** The page tiling setting as a reader writes it: "2x3" → "2×3"; the default when unset. */
export function gridWords(grid: string | null | undefined): string {
  const text = (grid ?? '').trim() || '2x3';
  return text.replace(/\s*[xX*×]\s*/u, '×');
}
