// The words of the failures of the core's shared layers, by kind, in each language (the table
// sharedKindText in coreError.ts reads).

import { DETAILS } from './detailLine';
import type { Lang } from './lang';
import type { ErrorFields, KindWords } from './kindWords';
import { MAKER_KINDS } from './makerKinds';
import { WORK_KINDS } from './workKinds';
import { planName } from './planNames';
import { levelDetailLine, securityLevelLabel } from './vocab';

// Failures of the core's shared layers that any view may meet, worded by their kind: a busy
// database, where an export may write, a NUL in what was sent, a group that is not there, a region
// that is no part of the page. In Chinese the core's own text already reads so (its words, then the
// engine's text on a detail line). A text is fixed, or made from the failure's fields.

const path = (f: ErrorFields) => f.path ?? '';

// What stands where a file was asked for.
const TARGETS: Record<string, [string, string]> = {
  directory: ['a folder', 'フォルダー'],
  device: ['a device', 'デバイス'],
  fifo: ['a pipe (FIFO)', 'パイプ（FIFO）'],
  socket: ['a socket', 'ソケット'],
  broken_link: ['a link to nothing', 'リンク切れのリンク'],
  file: ['a file', 'ファイル'],
  other: ['a special file', '特殊ファイル'],
};
const target = (f: ErrorFields, i: 0 | 1) => (TARGETS[f.target ?? ''] ?? TARGETS.other)[i];

// Why a file there is not replaced.
const PROTECTED: Record<string, [string, string]> = {
  system_folder: ['it is a system file', 'システムのファイルです'],
  other_owner: ['it belongs to another user', '別のユーザーのファイルです'],
  read_only: ['it is read-only', '読み取り専用です'],
};
const reason = (f: ErrorFields, i: 0 | 1) => (PROTECTED[f.reason ?? ''] ?? PROTECTED.system_folder)[i];

// The fields of a compute plan, as a refusal names them.
const PLAN_FIELDS: Record<string, [string, string]> = {
  id: ['The profile id', 'プロファイル ID'],
  name: ['The profile name', 'プロファイル名'],
  mode: ['The profile mode', 'プロファイルのモード'],
  provider: ['The provider', 'サービス提供元'],
  base_url: ['The Base URL', 'Base URL'],
  api_key: ['The API key', 'API キー'],
  vlm_model: ['The vision model (VLM) name', '画像解析モデル（VLM）名'],
  llm_model: ['The text model name', 'テキストモデル名'],
};
const lvl = (f: ErrorFields, lang: Lang) => securityLevelLabel(f.level ?? '', lang).short;
// The services the core names by its own Chinese words where no plan is meant.
const SERVICES: Record<string, Record<Lang, string>> = {
  向量接口: { zh: '向量接口', en: 'the embedding service', ja: '埋め込み（ベクトル）サービス' },
  语音转写服务: { zh: '语音转写服务', en: 'the speech-to-text service', ja: '音声文字起こしサービス' },
};
// A compute plan a refusal names: a built-in plan's name (or a service's) in the user's language.
const plan = (f: ErrorFields, lang: Lang) => SERVICES[f.name ?? '']?.[lang] ?? planName({ name: f.name ?? '' }, lang);
const planField = (f: ErrorFields, i: 0 | 1) => (PLAN_FIELDS[f.field ?? ''] ?? [f.field ?? '', f.field ?? ''])[i];

// The detail line of a kind worded in Chinese too: there the core's own text, elsewhere the
// failure's field `key` (the system's or a library's words, an id).
const coreTextOr = (key: string) => (f: ErrorFields, lang: Lang, text: string) =>
  lang === 'zh' ? (text ? `${DETAILS.zh}${text}` : '') : f[key] ? `${DETAILS[lang]}${f[key]}` : '';

/** A text file no decoder reads (the viewer's `native_doc.undecodable`, and the import's). */
export const UNDECODABLE_WORDS_EN =
  'The text encoding of this file is not recognised (it is not UTF-8, UTF-16, UTF-32, GB18030, Big5, Shift_JIS, EUC-JP, EUC-KR, Windows-1252, Windows-1251 or KOI8-R text, or it holds binary data); it was refused so that no garbled text is stored. Save the file as UTF-8 and try again.';
export const UNDECODABLE_WORDS_JA =
  'このテキストファイルの文字コードを判別できません（UTF-8、UTF-16、UTF-32、GB18030、Big5、Shift_JIS、EUC-JP、EUC-KR、Windows-1252、Windows-1251、KOI8-R のいずれでもないか、バイナリを含みます）。文字化けを保存しないよう読み込みを拒否しました。UTF-8 で保存し直してから再試行してください。';

// A word this version does not know (what it is: `en`, `ja`), the words it accepts by their codes
// on the detail line.
const unknownWord = (en: string, ja: string) => ({
  en: (f: ErrorFields) => `"${f.value ?? ''}" is not ${en} this version knows`,
  ja: (f: ErrorFields) => `「${f.value ?? ''}」はこのバージョンが知らない${ja}です`,
  detail: (f: ErrorFields, lang: Lang) => (f.choices ? `${DETAILS[lang]}${f.choices}` : ''),
});

// A rename of a group the database refused at any of its steps: nothing was changed.
const GROUP_NOT_RENAMED = {
  en: 'The group could not be renamed; nothing was changed',
  ja: 'グループ名を変更できませんでした（何も変更されていません）',
};

// The level a refusal names, kept by its code on the detail line.
const levelLine = (f: ErrorFields, lang: Lang) => levelDetailLine(f.level ?? '', lang);

// The settings a refusal of the settings update names, by the update's keys.
const SETTINGS_FIELDS: Record<string, [string, string]> = {
  db_path: ['The local database path', 'ローカルデータベースのパス'],
  provider: ['The provider', 'サービス提供元'],
  model: ['The vision model (VLM) name', '画像解析モデル（VLM）名'],
  llm_model: ['The text model name', 'テキストモデル名'],
  base_url: ['The Base URL', 'Base URL'],
  api_key: ['The API key', 'API キー'],
  tile_grid: ['The page tiling', 'ページ分割'],
  thinking: ['The thinking mode', '思考モード'],
  asr_provider: ['The speech recognition provider', '音声認識サービス'],
  asr_base_url: ['The speech recognition Base URL', '音声認識の Base URL'],
  asr_model: ['The speech recognition model name', '音声認識モデル名'],
  asr_api_key: ['The speech recognition API key', '音声認識の API キー'],
  lawyer_profile: ['A business card field', '名刺の項目'],
};
const setting = (f: ErrorFields, i: 0 | 1) => (SETTINGS_FIELDS[f.field ?? ''] ?? [f.field ?? '', f.field ?? ''])[i];

// The steps whose answer from the analysis engine may be unreadable, by the core's words for them.
const ENGINE_STEPS: Record<string, [string, string]> = {
  // The one-shot calls, named by their failed exit.
  '脱敏导出失败': ['The redacted export', '匿名化エクスポート'],
  '备份对照表失败': ['Backing up the redaction map', '匿名化対照表のバックアップ'],
  '敏感词扫描失败': ['The scan for sensitive text', '機微な語のスキャン'],
  '文本还原失败': ['Restoring the text', 'テキストの復元'],
  '文件还原失败': ['Restoring the file', 'ファイルの復元'],
  '导出失败': ['The export', 'エクスポート'],
  '导出脱敏文件失败': ['The redacted export', '匿名化エクスポート'],
  '解析模型探测结果失败': ['Testing the model', 'モデルの接続テスト'],
  '解析本机 OCR 输出失败': ['Local OCR', 'ローカル OCR'],
  '解析语义索引结果失败': ['Building the semantic index', '意味検索の索引の構築'],
  '生成记忆闪卡失败': ['Making flashcards', 'フラッシュカードの作成'],
  '读取闪卡列表失败': ['Loading the flashcards', 'フラッシュカードの読み込み'],
  '自动提取考点与公式闪卡失败': ['Extracting key points as flashcards', '要点のフラッシュカード抽出'],
  '导出闪卡包失败': ['Exporting the flashcards', 'フラッシュカードのエクスポート'],
  '生成费曼第一性原理讲义失败': ['Writing the first-principles handout', '第一原理の解説資料の作成'],
  '执行费曼自述批改失败': ['Reviewing your explanation', '説明の添削'],
  '生成跨文献观点交锋矩阵与先修图谱失败': ['Comparing the sources', '文献間の比較'],
  '生成学术交付物初稿失败': ['Drafting the deliverable', '成果物の下書き作成'],
  '导出学术交付物失败': ['Exporting the deliverable', '成果物のエクスポート'],
  '格式化规范引注失败': ['Formatting the citations', '引用の整形'],
  '追加精读笔记失败': ['Adding the reading note', '精読メモの追加'],
  '更新闪卡掌握度失败': ['Updating the flashcard', 'フラッシュカードの更新'],
  '删除闪卡失败': ['Deleting the flashcard', 'フラッシュカードの削除'],
  '读取课题综述矩阵与概念图谱失败': ['Loading the comparison of the sources', '文献間の比較の読み込み'],
  '提取课题文献书目与章节树失败': ['Reading the bibliography', '書誌情報の読み取り'],
  '生成文稿大纲失败': ['Drafting the outline', 'アウトラインの作成'],
  '生成研究文稿失败': ['Writing the draft', '原稿の作成'],
  '局部修订文稿失败': ['Revising the draft', '原稿の部分修正'],
  '格式规范体检失败': ['Checking the formatting', '書式の点検'],
  '导出课题 BibTeX 失败': ['Exporting the BibTeX file', 'BibTeX のエクスポート'],
  '执行引注防伪体检失败': ['Checking the citations', '引用の検証'],
  '解析文献书目 JSON 失败': ['Reading the bibliography', '書誌情報の読み取り'],
  '匹配课堂教材页码失败': ['Matching the lecture to the textbook', '講義と教材ページの照合'],
  '生成费曼30秒速解失败': ['The 30-second explanation', '30 秒解説'],
  '沉淀课堂伴学纪要与待办失败': ['Writing the lecture summary', '講義のまとめの作成'],
  '解析扫描结果失败': ['Scanning for sensitive text', '機密情報のスキャン'],
  '解析脱敏导出结果失败': ['Exporting the redacted copy', 'マスキング済みコピーのエクスポート'],
  '解析备份结果失败': ['Backing up the redaction map', 'マスキング対応表のバックアップ'],
  '解析还原结果失败': ['Restoring the text', 'テキストの復元'],
  '解析文件还原结果失败': ['Restoring the file', 'ファイルの復元'],
  '解析课题档案要素失败': ["Reading the project's profile", '課題プロフィールの読み取り'],
  '解析全局纠错结果失败': ['Correcting the whole project', '課題全体の校正'],
  '执行全局纠错失败': ['Correcting the whole project', '課題全体の校正'],
  '解析课题知识关系图失败': ['Building the knowledge graph', '知識グラフの作成'],
  '解析导出结果失败': ['Exporting the report', 'レポートのエクスポート'],
  '解析目录/题录检测结果失败': ['Finding tables of contents', '目次・書誌の検出'],
  '解析整理方案失败': ['Planning the organization', '整理案の作成'],
  '解析整理结果失败': ['Saving the organization', '整理結果の保存'],
  '解析文献归档预案 JSON 失败': ['Planning the filing', '文献ファイリング案の作成'],
  '解析实体文献目录导出结果失败': ['Exporting the source folders', '文献フォルダーのエクスポート'],
  '解析文献目录体检结果失败': ['Checking the source folders', '文献フォルダーの点検'],
  '解析增量扫描结果失败': ['Scanning for new files', '新しいファイルのスキャン'],
  '解析增量归位结果失败': ['Filing the new files', '新しいファイルの振り分け'],
  '解析语义整理方案失败': ['Planning the organization by content', '内容による整理案の作成'],
  '解析语义整理写库结果失败': ['Saving the organization by content', '内容による整理の保存'],
  '读取语义整理预案失败': ['Reading the saved organization by content', '保存済みの内容による整理案の読み込み'],
  '解析自定义语义目录导出结果失败': ['Exporting the custom folders', 'カスタムフォルダーのエクスポート'],
};
const engineStep = (f: ErrorFields): [string, string] | undefined => ENGINE_STEPS[f.step ?? ''];
// A time bound in words: whole minutes as minutes, else seconds.
const timeSpan = (f: ErrorFields, lang: 'en' | 'ja'): string => {
  const s = Number(f.seconds ?? '0');
  if (s > 0 && s % 60 === 0) return lang === 'en' ? `${s / 60} minutes` : `${s / 60} 分`;
  return lang === 'en' ? `${s} seconds` : `${s} 秒`;
};
// The detail line of an unreadable answer: the step's own words first where they have no others.
const engineDetail = (f: ErrorFields, lang: Lang) => {
  const cause = engineStep(f) ? (f.detail ?? '') : [f.step ?? '', f.detail ?? ''].filter(Boolean).join(': ');
  return cause ? `${DETAILS[lang]}${cause}` : '';
};


// A write the project library's rules refused, by the rule it broke.
// (A foreign key refused is a missing parent: db.missing_parent.)
const CONSTRAINT_WORDS: Record<string, Record<Lang, string>> = {
  unique: { zh: '同样的记录已经存在', en: 'The same record already exists', ja: '同じ記録がすでにあります' },
  not_null: { zh: '缺少必填的内容', en: 'Something that must be filled in is missing', ja: '必須の内容が入力されていません' },
  other: {
    zh: '要保存的内容不在允许的范围内',
    en: 'What was to be saved is outside what is allowed',
    ja: '保存しようとした内容が許可された範囲外です',
  },
};

export const SHARED_KINDS: Record<string, KindWords> = {
  // The search refusals, in the words of runtime/core/search_bounds.json (the tests compare).
  'search.query_nul': {
    zh: '检索词中含有空字符（NUL），请删除后重新检索。',
    en: 'The search text contains a NUL character; remove it and search again.',
    ja: '検索語に NUL 文字が含まれています。取り除いてから検索し直してください。',
    plain: true,
  },
  'search.query_too_long': {
    zh: (f) => `检索词过长：最多 ${f.limit ?? ''} 个字符，当前为 ${f.count ?? ''} 个。`,
    en: (f) => `The search text is too long: at most ${f.limit ?? ''} characters, this one has ${f.count ?? ''}.`,
    ja: (f) => `検索語が長すぎます：最大 ${f.limit ?? ''} 文字までです（現在 ${f.count ?? ''} 文字）。`,
    plain: true,
  },
  'search.query_too_many_terms': {
    zh: (f) => `检索词过多：最多 ${f.limit ?? ''} 个词，当前为 ${f.count ?? ''} 个。`,
    en: (f) => `Too many search words: at most ${f.limit ?? ''}, this query has ${f.count ?? ''}.`,
    ja: (f) => `検索語が多すぎます：最大 ${f.limit ?? ''} 語までです（現在 ${f.count ?? ''} 語）。`,
    plain: true,
  },
  'search.superseded': {
    zh: '本次检索已被更新的检索取代。',
    en: 'This search was replaced by a newer one.',
    ja: '新しい検索に置き換えられました。',
    plain: true,
  },
  'search.index_failed': {
    en: 'The semantic index could not be built',
    ja: '意味検索の索引を構築できませんでした',
  },
  'study.bibliography_failed': {
    en: "The project's bibliography could not be read from its sources",
    ja: '課題の文献から書誌情報を読み取れませんでした',
  },
  'db.no_rows': {
    zh: '要找的内容已不存在（可能已被删除或移走）',
    en: 'What was asked for no longer exists (it may have been deleted or moved)',
    ja: '対象が見つかりません（削除または移動された可能性があります）',
  },
  'db.constraint': {
    en: (f) => CONSTRAINT_WORDS[f.rule ?? '']?.en ?? CONSTRAINT_WORDS.other.en,
    ja: (f) => CONSTRAINT_WORDS[f.rule ?? '']?.ja ?? CONSTRAINT_WORDS.other.ja,
  },
  'db.missing_parent': {
    zh: '所属的课题或文献已不存在（可能已在另一个窗口中删除），未写入任何内容',
    en: 'What this belongs to no longer exists (its project or document may have been deleted in another window); nothing was written',
    ja: 'これが属する課題または文献はもうありません（別のウィンドウで削除された可能性があります）。何も書き込んでいません',
    detail: (f, lang) => (f.detail ? `${DETAILS[lang]}${f.detail}` : ''),
  },
  'db.busy': {
    en: 'The project library is busy (a background task or another window is writing to it); try again in a few seconds',
    ja: 'プロジェクトのデータベースが使用中です（バックグラウンド処理か別のウィンドウが書き込んでいます）。数秒後にもう一度お試しください',
  },
  'output.missing': { en: () => 'No place to save was chosen', ja: () => '保存先が指定されていません' },
  'output.nul': { en: () => 'The path contains a NUL character', ja: () => 'パスに NUL 文字が含まれています' },
  'output.too_long': { en: () => 'The path is too long', ja: () => 'パスが長すぎます' },
  'output.not_utf8': { en: () => 'The path is not valid UTF-8 text', ja: () => 'パスが有効な UTF-8 テキストではありません' },
  'output.relative': {
    en: (f) => `The path must be absolute (a blank at its start makes it relative): ${path(f)}`,
    ja: (f) => `パスは絶対パスで指定してください（先頭の空白があると相対パスになります）：${path(f)}`,
  },
  'output.parent_reference': {
    en: (f) => `The path must not contain "..": ${path(f)}`,
    ja: (f) => `パスに「..」を含めることはできません：${path(f)}`,
  },
  'output.no_folder': {
    en: (f) => `The folder to save in does not exist: ${f.folder ?? ''}`,
    ja: (f) => `保存先のフォルダーがありません：${f.folder ?? ''}`,
  },
  'output.not_a_file': {
    en: (f) => `Not saved: the chosen place is ${target(f, 0)}, not a regular file: ${path(f)}`,
    ja: (f) => `保存しませんでした：指定先は${target(f, 1)}で、通常のファイルではありません：${path(f)}`,
  },
  'output.protected_file': {
    en: (f) => `Not replaced: ${reason(f, 0)}: ${path(f)}`,
    ja: (f) => `置き換えませんでした：${reason(f, 1)}：${path(f)}`,
  },
  'output.system_folder': {
    en: (f) => `Nothing is saved into a system folder: ${path(f)}`,
    ja: (f) => `システムフォルダーには保存できません：${path(f)}`,
  },
  'output.folder_exists': {
    en: (f) => `The output folder already exists; choose a new folder name: ${path(f)}`,
    ja: (f) => `出力フォルダーは既に存在します。新しいフォルダー名を指定してください：${path(f)}`,
  },
  'output.not_a_folder': {
    en: (f) => `The chosen place is ${target(f, 0)}, not a folder: ${path(f)}`,
    ja: (f) => `指定先は${target(f, 1)}で、フォルダーではありません：${path(f)}`,
  },
  'output.no_such_folder': {
    en: (f) => `Not an existing folder: ${path(f)}`,
    ja: (f) => `既存のフォルダーではありません：${path(f)}`,
  },
  'app.nul_in_argument': {
    en: () => 'A text you entered contains a NUL character (\\0); remove it and try again',
    ja: () => '入力したテキストに NUL 文字（\\0）が含まれています。取り除いてから再試行してください',
  },
  // What only a caller other than the interface's own client meets (a script on the bridge); the
  // core's text, which such a caller reads, is the detail line.
  'app.invalid_args': {
    zh: (f) => (f.arg ? `命令「${f.command ?? ''}」的参数「${f.arg}」无效` : `命令「${f.command ?? ''}」的参数无效`),
    en: (f) =>
      f.arg
        ? `The call of "${f.command ?? ''}" was refused: its argument "${f.arg}" is not valid`
        : `The call of "${f.command ?? ''}" was refused: its arguments are not valid`,
    ja: (f) =>
      f.arg
        ? `「${f.command ?? ''}」の呼び出しを拒否しました：引数「${f.arg}」が正しくありません`
        : `「${f.command ?? ''}」の呼び出しを拒否しました：引数が正しくありません`,
  },
  'app.not_allowed': {
    zh: (f) => `不允许从这里调用命令「${f.command ?? ''}」`,
    en: (f) => `The command "${f.command ?? ''}" may not be called from here`,
    ja: (f) => `コマンド「${f.command ?? ''}」はここから呼び出せません`,
  },
  'app.unexpected_failure': {
    zh: (f) => (f.command ? `命令「${f.command}」意外失败，请重试` : '后台任务意外失败，请重试'),
    en: (f) => (f.command ? `"${f.command}" failed unexpectedly; try again` : 'A background task failed unexpectedly; try again'),
    ja: (f) =>
      f.command
        ? `「${f.command}」が予期せず失敗しました。もう一度お試しください`
        : 'バックグラウンド処理が予期せず失敗しました。もう一度お試しください',
  },
  'documents.title_empty': {
    en: () => 'The document title cannot be empty',
    ja: () => '文献名を空にすることはできません',
  },
  'documents.not_found': {
    zh: () => '这份文献已不存在（可能已被删除）',
    en: () => 'This document no longer exists (it may have been deleted)',
    ja: () => 'この文献はもうありません（削除された可能性があります）',
    // In Chinese the core's own text below the words; elsewhere the document's id alone.
    detail: (f, lang, text) => (lang === 'zh' ? (text ? `${DETAILS.zh}${text}` : '') : f.doc_id ? `${DETAILS[lang]}${f.doc_id}` : ''),
  },
  'documents.delete_failed': {
    en: 'The document could not be deleted; nothing of it was removed',
    ja: '文献を削除できませんでした（何も削除されていません）',
  },
  'documents.original_missing': {
    en: (f) => `The original file of this document was not found: ${f.name ?? ''}`,
    ja: (f) => `この文献の原本ファイルが見つかりません：${f.name ?? ''}`,
  },
  'documents.no_original_path': {
    en: 'No original file is recorded for this document',
    ja: 'この文献には原本ファイルの場所が記録されていません',
  },
  'documents.original_absolute': {
    en: 'The recorded place of the original is not inside the library, so it was not opened',
    ja: '原本の記録場所がライブラリ内ではないため、開きませんでした',
  },
  'documents.original_outside': {
    en: 'The original lies outside the library folder, so it was not opened',
    ja: '原本がライブラリのフォルダー外にあるため、開きませんでした',
  },
  'documents.original_gone': {
    en: (f) => `The original file is no longer there (it may have been moved): ${path(f)}`,
    ja: (f) => `原本ファイルがありません（移動された可能性があります）：${path(f)}`,
  },
  'documents.path_missing': {
    en: (f) => `The file is not there: ${path(f)}`,
    ja: (f) => `ファイルがありません：${path(f)}`,
  },
  'documents.reveal_failed': {
    en: (f) => `The file manager could not be opened on the file ${path(f)}`,
    ja: (f) => `ファイルマネージャーでファイル ${path(f)} を表示できませんでした`,
  },
  'pages.no_pages': {
    zh: '这份文献还没有页面',
    en: 'This document has no pages yet',
    ja: 'この文献にはまだページがありません',
    detail: coreTextOr('doc_id'),
  },
  'pages.empty_text': {
    en: 'The recognised text is empty, so nothing was written',
    ja: '認識したテキストが空のため、書き込みませんでした',
  },
  'native_doc.too_large': {
    en: (f) => `The file holds more than can be read (at most ${f.cells ?? ''} cells and ${f.mib ?? ''} MiB of text), so it was not read`,
    ja: (f) => `読み取れる上限（最大 ${f.cells ?? ''} セル・${f.mib ?? ''} MiB の文字）を超えているため、読み込みませんでした`,
  },
  'native_doc.table_unreadable': { en: 'The table file could not be read', ja: '表のファイルを読み込めませんでした' },
  'native_doc.workbook_unreadable': { en: 'The spreadsheet could not be opened', ja: 'スプレッドシートを開けませんでした' },
  'native_doc.word_too_large': {
    en: (f) => `The Word file is too large to show here (${f.size_mb ?? ''} MB)`,
    ja: (f) => `Word ファイルが大きすぎるため表示できません（${f.size_mb ?? ''} MB）`,
  },
  'native_doc.media_too_large': {
    en: (f) => `The recording is too large to play here (${f.size_mb ?? ''} MB; up to ${f.limit_mb ?? ''} MB play in the page); open it in the system's player`,
    ja: (f) => `録音が大きすぎるためここでは再生できません（${f.size_mb ?? ''} MB、ページ内で再生できるのは ${f.limit_mb ?? ''} MB まで）。システムのプレーヤーで開いてください`,
  },
  'native_doc.undecodable': { en: UNDECODABLE_WORDS_EN, ja: UNDECODABLE_WORDS_JA },
  'native_doc.original_unreadable': {
    zh: '无法读取这份文献的原件文件',
    en: 'The original file of this document could not be read',
    ja: 'この文献の原本ファイルを読み込めませんでした',
    detail: coreTextOr('detail'),
  },
  'native_doc.not_native': {
    en: (f) => `This viewer does not show .${f.ext ?? ''} files itself`,
    ja: (f) => `.${f.ext ?? ''} 形式のファイルはこのビューアーでは直接表示できません`,
  },
  'cases.unknown_level': {
    en: (f) => `"${f.level ?? ''}" is not a security level this version knows`,
    ja: (f) => `「${f.level ?? ''}」はこのバージョンが知らない機密レベルです`,
  },
  'cases.blank_name': { en: () => 'The project name cannot be empty', ja: () => '課題名を空にすることはできません' },
  'cases.name_too_long': {
    en: (f) => `The project name is too long (at most ${f.limit ?? ''} characters)`,
    ja: (f) => `課題名が長すぎます（最大 ${f.limit ?? ''} 文字）`,
  },
  'cases.name_control': {
    en: () => 'The project name cannot contain control or text-direction characters',
    ja: () => '課題名に制御文字や文字方向の制御文字は使えません',
  },
  'cases.not_found': {
    zh: () => '这个课题已不存在（可能已在另一个窗口中删除）',
    en: () => 'This project no longer exists (it may have been deleted in another window)',
    ja: () => 'この課題はもうありません（別のウィンドウで削除された可能性があります）',
    // In Chinese the core's own text below the words; elsewhere the project's id alone.
    detail: coreTextOr('id'),
  },
  'case_vocab.unknown_discipline': unknownWord('a discipline lens', '学科レンズ'),
  'case_vocab.unknown_practice_area': unknownWord('a project category', '課題分類'),
  'case_vocab.unknown_trial_stage': unknownWord('a research stage', '研究段階'),
  'case_vocab.unknown_client_side': unknownWord('a research stance', '研究の立場'),
  'case_vocab.unknown_citation_style': unknownWord('a citation style', '引用規範'),
  'case_groups.not_found': {
    en: (f) => `There is no group named "${f.name ?? ''}"`,
    ja: (f) => `「${f.name ?? ''}」というグループはありません`,
  },
  'case_groups.blank_name': { en: () => 'The group name cannot be empty', ja: () => 'グループ名を空にすることはできません' },
  'case_groups.name_too_long': {
    en: (f) => `Keep the group name to at most ${f.limit ?? ''} characters`,
    ja: (f) => `グループ名は ${f.limit ?? ''} 文字以内にしてください`,
  },
  'case_groups.name_control': {
    en: () => 'The group name cannot contain control or text-direction characters',
    ja: () => 'グループ名に制御文字や文字方向の制御文字は使えません',
  },
  'case_groups.rename_failed': GROUP_NOT_RENAMED,
  'case_groups.cleanup_failed': GROUP_NOT_RENAMED,
  'case_groups.regroup_failed': GROUP_NOT_RENAMED,
  'edits.changed_elsewhere': {
    en: 'Changed elsewhere — reload to see the current version, then make your change again',
    ja: '別の場所で変更されました — 再読み込みして最新の内容を確認してから、もう一度変更してください',
  },
  'case_folders.too_broad': {
    en: (f) =>
      `Do not choose a whole desktop, downloads or system folder as the source folder; choose or create a folder of this project's own: ${path(f)}`,
    ja: (f) =>
      `デスクトップ・ダウンロード・システムの共有フォルダー全体は資料フォルダーにできません。この課題専用のフォルダーを選ぶか作成してください：${path(f)}`,
  },
  'case_folders.offline': {
    en: (f) =>
      `The drive of the project folder is not connected, so the folder was not created: ${path(f)}. Connect the drive, then save again`,
    ja: (f) =>
      `課題フォルダーのあるドライブが接続されていないため、フォルダーは作成しませんでした：${path(f)}。ドライブを接続してから保存し直してください`,
  },
  'case_folders.create_failed': {
    en: (f) => `The project's source folder could not be created: ${path(f)}`,
    ja: (f) => `課題の資料フォルダーを作成できませんでした：${path(f)}`,
  },
  'case_folders.not_a_folder': {
    en: (f) => `The chosen path is not a valid folder: ${path(f)}`,
    ja: (f) => `選択したパスは有効なフォルダーではありません：${path(f)}`,
  },
  'mirror.unsynced': {
    en: (f) =>
      `${f.count ?? ''} file(s) added or changed in the local offline mirror have not been synced back to the project folder (NAS) yet. Connect the project folder and click "Sync Back to Primary" first, so that no new material is lost`,
    ja: (f) =>
      `ローカルのオフラインミラーに、元の課題フォルダー（NAS）へまだ同期していない追加・更新ファイルが ${f.count ?? ''} 件あります。新しい資料を失わないよう、先に元フォルダーに接続して「元フォルダへ増分同期」を押してください`,
  },
  'mirror.external_drive': {
    en: (f) => `The offline mirror must be on this computer's built-in disk, not on an external drive or a network share: ${path(f)}`,
    ja: (f) => `オフラインミラーはこの端末の内蔵ディスクに置いてください（外付けドライブやネットワーク共有は使えません）：${path(f)}`,
  },
  'mirror.too_broad': {
    en: (f) => `Do not use a whole desktop, downloads or system folder as the offline mirror; choose a folder of its own: ${path(f)}`,
    ja: (f) => `デスクトップ・ダウンロード・システムのフォルダー全体はオフラインミラーにできません。専用のフォルダーを選んでください：${path(f)}`,
  },
  'mirror.nested': {
    en: (f) => `The offline mirror cannot be the project folder itself, nor lie inside it or contain it: ${path(f)}`,
    ja: (f) => `オフラインミラーは元の課題フォルダーと同じ場所や、その中・その外側には置けません：${path(f)}`,
  },
  'mirror.no_source': {
    en: 'This project has no project folder (NAS) bound yet',
    ja: 'この課題にはまだ元の課題フォルダー（NAS）が設定されていません',
  },
  'mirror.no_mirror': {
    en: 'This project has no local offline mirror yet',
    ja: 'この課題にはまだローカルのオフラインミラーがありません',
  },
  'mirror.relocate_too_broad': {
    en: (f) => `Do not choose a whole desktop, downloads or system folder as the project folder; choose or create a folder of this project's own: ${path(f)}`,
    ja: (f) => `デスクトップ・ダウンロード・システムの共有フォルダー全体は課題フォルダーにできません。この課題専用のフォルダーを選ぶか作成してください：${path(f)}`,
  },
  'mirror.create_no_source': {
    en: 'This project has no project folder bound yet; choose the project folder first, then make the local offline mirror',
    ja: 'この課題にはまだ課題フォルダーが設定されていません。先に課題フォルダーを選んでから、ローカルのオフラインミラーを作成してください',
  },
  'mirror.source_unreachable': {
    en: (f) => `The project folder cannot be reached now (the lab NAS or the external drive may not be mounted): ${path(f)}`,
    ja: (f) => `元の課題フォルダーに現在アクセスできません（研究室の NAS または外付けドライブがマウントされていない可能性があります）：${path(f)}`,
  },
  'mirror.source_unmounted': {
    en: (f) =>
      `The disk of the project folder seems not to be mounted: ${path(f)} is not the disk or network drive of the last sync (or no longer holds the files synced then) and may be an empty mount point. To protect the material in the local offline mirror, nothing was changed. Mount the NAS or external drive, then try again`,
    ja: (f) =>
      `元の課題フォルダーのディスクがマウントされていないようです：${path(f)} は前回同期したディスクやネットワークドライブではありません（または前回同期したファイルがありません）。空のマウントポイントだけが残っている可能性があります。ローカルのオフラインミラーの資料を守るため、何も変更していません。NAS または外付けドライブをマウントしてから再試行してください`,
  },
  'mirror.create_failed': {
    en: (f) => `The local offline mirror folder could not be created: ${path(f)}`,
    ja: (f) => `ローカルのオフラインミラーのフォルダーを作成できませんでした：${path(f)}`,
  },
  'mirror.source_offline': {
    en: (f) => `The project folder is still offline (connect to the lab network or mount the NAS or external drive first): ${path(f)}`,
    ja: (f) => `元の課題フォルダーはまだオフラインです（先に研究室のネットワークに接続するか、NAS または外付けディスクをマウントしてください）：${path(f)}`,
  },
  'mirror.mirror_missing': {
    en: (f) => `The local offline mirror folder does not exist: ${path(f)}`,
    ja: (f) => `ローカルのオフラインミラーのフォルダーがありません：${path(f)}`,
  },
  'mirror.unsynced_unmounted': {
    en: (f) =>
      `${f.count ?? ''} file(s) added or changed in the local offline mirror have not been synced back to the project folder, and the disk of the project folder seems not to be mounted (${path(f)}). Mount the NAS or external drive and click "Sync Back to Primary" first; only then can the local mirror be released, so that no new material is lost`,
    ja: (f) =>
      `ローカルのオフラインミラーに、元の課題フォルダーへまだ同期していない追加・更新ファイルが ${f.count ?? ''} 件ありますが、元の課題フォルダーのディスクがマウントされていないようです（${path(f)}）。新しい資料を失わないよう、先に NAS または外付けドライブをマウントして「元フォルダへ増分同期」を押してください。その後でローカルミラーを解放できます`,
  },
  'mirror.unreadable': {
    en: (f) =>
      `${f.count ?? ''} file(s) or folder(s) in the local offline mirror cannot be read (for example ${path(f)}). They may hold material not yet synced, so the mirror was not released. Restore read access to them, then try again`,
    ja: (f) =>
      `ローカルのオフラインミラーに読み取れないファイルまたはフォルダーが ${f.count ?? ''} 件あります（例：${path(f)}）。まだ同期していない資料が含まれている可能性があるため、ミラーは解放していません。読み取り権限を戻してから再試行してください`,
  },
  'mirror.relocate_no_target': {
    en: 'Choose the new project folder',
    ja: '移動先の新しい課題フォルダーを選んでください',
  },
  'mirror.relocate_not_a_folder': {
    en: (f) => `The chosen target is not a valid folder: ${path(f)}`,
    ja: (f) => `移動先のパスは有効なフォルダーではありません：${path(f)}`,
  },
  'mirror.relocate_create_failed': {
    en: (f) => `The new project folder could not be created: ${path(f)}`,
    ja: (f) => `移動先の課題フォルダーを作成できませんでした：${path(f)}`,
  },
  'mirror.relocate_same_folder': {
    en: 'The chosen folder is the current project folder; there is nothing to move',
    ja: '選択したフォルダーは現在の課題フォルダーと同じため、移動は不要です',
  },
  'mirror.relocate_nested': {
    en: 'The new project folder cannot lie inside the old one, nor contain it; choose a folder beside it or elsewhere',
    ja: '新しい課題フォルダーは元のフォルダーの中に置くことも、元のフォルダーを含むこともできません。並列または独立したフォルダーを選んでください',
  },
  'mirror.copy_failed': {
    en: (f) => `A file could not be copied: ${f.source ?? ''} → ${f.destination ?? ''}`,
    ja: (f) => `ファイルをコピーできませんでした：${f.source ?? ''} → ${f.destination ?? ''}`,
  },
  // Starting an import, and putting dropped files into the project folder.
  'batch.queue_empty': {
    en: 'The import queue is empty; choose PDFs or scanned images first',
    ja: '取り込みキューが空です。先に PDF またはスキャン画像を選んでください',
  },
  'batch.runner_missing': {
    en: 'The import engine was not found; the installation may be incomplete',
    ja: '取り込みエンジンが見つかりません。インストールが不完全な可能性があります',
    detail: (f, lang) => `${DETAILS[lang]}${f.path ?? ''}`,
  },
  'batch.unsafe_case_id': {
    zh: '未导入：这个课题的编号不能用作导入文件夹的名称',
    en: "Nothing was imported: this project's id cannot be used to name its import folders",
    ja: '取り込みませんでした：この課題の ID は取り込み用フォルダーの名前に使えません',
    detail: coreTextOr('case_id'),
  },
  'batch.file_missing': {
    en: (f) => `A chosen file is not there: ${path(f)}`,
    ja: (f) => `選択したファイルがありません：${path(f)}`,
  },
  'staging.external_unreachable': {
    en: (f) =>
      `The project folder on the external drive or NAS cannot be reached now, and no local offline mirror is set up: ${path(f)}. Mount the drive, or set up the offline mirror while it is connected`,
    ja: (f) =>
      `外付けドライブまたは NAS 上の課題フォルダーに現在アクセスできず、ローカルのオフラインミラーもまだありません：${path(f)}。ドライブをマウントするか、接続中にオフラインミラーを作成してください`,
  },
  'staging.source_unreachable': {
    en: (f) => `The project folder cannot be used: ${path(f)}`,
    ja: (f) => `課題フォルダーを使用できません：${path(f)}`,
  },
  'staging.mirror_unreachable': {
    en: (f) => `The local offline mirror folder cannot be used: ${path(f)}`,
    ja: (f) => `ローカルのオフラインミラーのフォルダーを使用できません：${path(f)}`,
  },
  'staging.nas_offline_no_mirror': {
    en: (f) => `The NAS folder is offline and its local offline mirror cannot be used either: ${path(f)}`,
    ja: (f) => `NAS のフォルダーがオフラインで、ローカルのオフラインミラーも使用できません：${path(f)}`,
  },
  'staging.target_dir_failed': {
    en: (f) => `The folder to copy into could not be created: ${path(f)}`,
    ja: (f) => `コピー先のフォルダーを作成できませんでした：${path(f)}`,
  },
  'staging.copy_failed': {
    en: (f) => `A file could not be copied into the project folder: ${f.name ?? ''}`,
    ja: (f) => `ファイルを課題フォルダーへコピーできませんでした：${f.name ?? ''}`,
  },
  'staging.too_many_same_names': {
    en: (f) => `The project folder holds too many files of the same name to save another: ${f.name ?? ''}`,
    ja: (f) => `課題フォルダーに同じ名前のファイルが多すぎるため、保存できません：${f.name ?? ''}`,
  },
  'staging.subdir_failed': {
    en: (f) => `A subfolder could not be created: ${path(f)}`,
    ja: (f) => `サブフォルダーを作成できませんでした：${path(f)}`,
  },
  'staging.read_dropped_dir_failed': {
    en: (f) => `The dropped folder could not be read: ${path(f)}`,
    ja: (f) => `ドロップしたフォルダーを読み取れませんでした：${path(f)}`,
  },
  'staging.folder_contains_project': {
    en: (f) =>
      `The dropped folder ${path(f)} holds this project's folder ${f.folder ?? ''}, so it cannot be copied into itself. Drop the files or subfolders inside it instead`,
    ja: (f) =>
      `ドロップしたフォルダー ${path(f)} にはこの課題のフォルダー ${f.folder ?? ''} が含まれているため、それ自身の中へはコピーできません。中のファイルまたはサブフォルダーをドロップしてください`,
  },
  // The organizing calls; the cause is on the detail line.
  'organize.catalogs_failed': { en: 'Detecting the catalogs and bibliographies failed', ja: '目録・書誌の検出に失敗しました' },
  'organize.plan_failed': { en: 'Proposing an organization of the documents failed', ja: '文献整理案の作成に失敗しました' },
  'organize.apply_failed': { en: 'Applying the organization of the documents failed', ja: '文献整理の実行に失敗しました' },
  'organize.filing_failed': { en: 'Proposing the filing of the documents failed', ja: '文献のファイリング案の作成に失敗しました' },
  'organize.export_failed': { en: 'Exporting the filing folders failed', ja: '文献フォルダーの書き出しに失敗しました' },
  'organize.audit_failed': { en: 'Checking the folder failed', ja: 'フォルダーの点検に失敗しました' },
  'organize.scan_failed': { en: 'Scanning the project folder for new files failed', ja: '課題フォルダーの新しいファイルの走査に失敗しました' },
  'organize.finalize_failed': { en: 'Putting the new files in their places failed', ja: '新しいファイルの振り分けに失敗しました' },
  'organize.semantic_plan_failed': { en: 'Proposing an organization by meaning failed', ja: '意味に基づく整理案の作成に失敗しました' },
  'organize.semantic_apply_failed': { en: 'Applying the organization by meaning failed', ja: '意味に基づく整理の適用に失敗しました' },
  'organize.semantic_export_failed': { en: 'Exporting the folders of the organization by meaning failed', ja: '意味に基づくフォルダーの書き出しに失敗しました' },
  'plans.empty_name': { en: 'The profile name cannot be empty', ja: 'プロファイル名を空にすることはできません' },
  'plans.bad_base_url': {
    en: 'Enter a valid Base URL (for example https://api.deepseek.com or http://127.0.0.1:11434/v1)',
    ja: '有効な Base URL を入力してください（例：https://api.deepseek.com または http://127.0.0.1:11434/v1）',
  },
  'plans.empty_vision_model': { en: 'Enter the name of the vision model (VLM)', ja: '画像解析モデル（VLM）の名前を入力してください' },
  'plans.not_found': {
    en: 'This compute profile no longer exists (it may have been deleted in another window)',
    ja: 'このプロファイルはもうありません（別のウィンドウで削除された可能性があります）',
  },
  'plans.keep_one': { en: 'At least one compute profile must be kept', ja: 'プロファイルを少なくとも 1 つ残す必要があります' },
  'plans.field_too_long': {
    en: (f) => `${planField(f, 0)} is too long (at most ${f.limit ?? ''} characters)`,
    ja: (f) => `${planField(f, 1)}が長すぎます（最大 ${f.limit ?? ''} 文字）`,
  },
  'plans.field_control': {
    en: (f) => `${planField(f, 0)} cannot contain control or text-direction characters`,
    ja: (f) => `${planField(f, 1)}に制御文字や文字方向の制御文字は使えません`,
  },
  // The refusals the compute readiness check foresees are said in the same words before a call as
  // after it (in Chinese, the core's own text).
  'endpoint.level_blocked': {
    zh: (f) =>
      `当前课题保密级别为「${lvl(f, 'zh')}」，禁止连接当前激活方案「${f.name ?? ''}」（${f.url ?? ''}）。请手动切换为本地/内网算力方案，或开启「按课题保密级别自动路由」。`,
    en: (f) =>
      `This project's level is "${lvl(f, 'en')}", so the active profile "${plan(f, 'en')}" (${f.url ?? ''}) may not be used. Switch to a local or LAN profile, or turn on "Auto-route local compute by project security level" in Settings`,
    ja: (f) =>
      `この課題の機密レベルは「${lvl(f, 'ja')}」のため、有効なプロファイル「${plan(f, 'ja')}」（${f.url ?? ''}）は使えません。ローカル／LAN のプロファイルに切り替えるか、設定で「課題の機密レベルに応じローカルAIへ自動ルーティング」をオンにしてください`,
    detail: levelLine,
  },
  'endpoint.endpoint_blocked': {
    en: (f) =>
      `This project's level is "${lvl(f, 'en')}", so "${plan(f, 'en')}" (${f.url ?? ''}) may not be reached; nothing of the project was sent. Use an endpoint on this computer or on the lab or campus network`,
    ja: (f) =>
      `この課題の機密レベルは「${lvl(f, 'ja')}」のため、「${plan(f, 'ja')}」（${f.url ?? ''}）には接続できません。課題の内容は何も送信していません。この端末または研究室・キャンパス内ネットワークのエンドポイントを使ってください`,
    detail: levelLine,
  },
  'endpoint.no_route': {
    zh: (f) =>
      `当前课题保密级别为「${lvl(f, 'zh')}」，禁止连接公网端点「${f.name ?? ''}」；且未找到可用的本地/内网算力方案。请在「设置 → 算力配置」添加本机 Ollama / LM Studio 或实验室/校园内网端点。`,
    en: (f) =>
      `This project's level is "${lvl(f, 'en')}", so the public endpoint "${plan(f, 'en')}" may not be used, and no local or LAN profile was found. Add a local Ollama / LM Studio server or a lab or campus endpoint in Settings → Compute & Local Library`,
    ja: (f) =>
      `この課題の機密レベルは「${lvl(f, 'ja')}」のため、公開エンドポイント「${plan(f, 'ja')}」は使えません。使えるローカル／LAN のプロファイルもありません。設定 → AIエンジン・ライブラリで、ローカルの Ollama / LM Studio または研究室・キャンパス内のエンドポイントを追加してください`,
    detail: levelLine,
  },
  'endpoint.missing_url': {
    en: (f) => `No address was entered for ${plan(f, 'en')}; nothing was contacted`,
    ja: (f) => `${plan(f, 'ja')}のアドレスが入力されていません。どこにも接続していません`,
  },
  'endpoint.no_model': {
    zh: (f) => `算力方案「${f.name ?? ''}」尚未填写模型名称。`,
    en: (f) => `The compute profile "${plan(f, 'en')}" has no model name yet`,
    ja: (f) => `プロファイル「${plan(f, 'ja')}」にはまだモデル名が入力されていません`,
    plain: true,
  },
  'endpoint.gateway_locked': {
    en: (f) =>
      `"Mainland China Endpoints Only" is on, so the built-in compute gateway abroad (${f.gateway ?? ''}) was blocked. Check in the account window's advanced gateway settings that a mainland node can be reached, or switch to a domestic provider with your own key (BYOK) or a local model`,
    ja: (f) =>
      `「中国本土ノード限定ロック」が有効なため、海外の内蔵計算ゲートウェイ（${f.gateway ?? ''}）を遮断しました。アカウント画面の詳細ゲートウェイ設定で国内ノードに接続できるか確認するか、国内事業者への直接接続（BYOK）またはローカルモデルに切り替えてください`,
  },
  'endpoint.gateway_level': {
    en: (f) => `This project's level is "${lvl(f, 'en')}", so the built-in compute gateway (${f.gateway ?? ''}) may not be used`,
    ja: (f) => `この課題の機密レベルは「${lvl(f, 'ja')}」のため、内蔵計算ゲートウェイ（${f.gateway ?? ''}）は使えません`,
    detail: levelLine,
  },
  'endpoint.endpoint_locked': {
    en: (f) =>
      `"Mainland China Endpoints Only" is on, so the model endpoint "${plan(f, 'en')}" (${f.url ?? ''}), which may send data abroad, was blocked. Switch to a domestic provider, a mainland node, or a local or LAN model`,
    ja: (f) =>
      `「中国本土ノード限定ロック」が有効なため、国外に送信する可能性のあるモデルエンドポイント「${plan(f, 'ja')}」（${f.url ?? ''}）を遮断しました。国内事業者、国内ノード、またはローカル／LAN のモデルに切り替えてください`,
  },
  'endpoint.missing_key': {
    zh: (f) => `算力方案「${f.name ?? ''}」尚未填写 API Key，请先在「设置 → 算力配置」补充 Key 或切换为免 Key 本地模型。`,
    en: (f) =>
      `The compute profile "${plan(f, 'en')}" has no API key yet. Add the key in Settings → Compute & Local Library, or switch to a local model that needs none`,
    ja: (f) =>
      `プロファイル「${plan(f, 'ja')}」には API キーがまだありません。設定 → AIエンジン・ライブラリでキーを追加するか、キー不要のローカルモデルに切り替えてください`,
    plain: true,
  },
  'endpoint.no_plans': {
    en: 'No compute profile is configured yet; add one in Settings → Compute & Local Library',
    ja: 'プロファイルがまだ設定されていません。設定 → AIエンジン・ライブラリで追加してください',
    plain: true,
  },
  'auth.not_signed_in': {
    en: 'You are not signed in. Click the account icon at the bottom left and sign in to use the built-in compute',
    ja: 'サインインしていません。左下のアカウントアイコンをクリックしてサインインすると、内蔵の計算サービスを使えます',
    plain: true,
  },
  'auth.session_expired': {
    en: 'Your sign-in has expired. Click the account icon at the bottom left and sign in again',
    ja: 'サインインの有効期限が切れました。左下のアカウントアイコンをクリックして、もう一度サインインしてください',
    plain: true,
  },
  // The account, update and outside-AI screens' kinds.
  ...MAKER_KINDS,
  // The redaction, review and deliverable screens' kinds.
  ...WORK_KINDS,
  'live_audio.level_refused': {
    en: (f) =>
      f.level === 'local_only'
        ? `This project's level is "${lvl(f, 'en')}": the live companion may reach only a speech service on this computer (127.0.0.1 / localhost). The request to an outside address was blocked.`
        : `This project's level is "${lvl(f, 'en')}": the live companion may reach only a speech service on this computer or the local network.`,
    ja: (f) =>
      f.level === 'local_only'
        ? `この課題の機密レベルは「${lvl(f, 'ja')}」のため、ライブ伴走はこの端末の音声サービス（127.0.0.1 / localhost）にのみ接続できます。外部への送信は遮断しました。`
        : `この課題の機密レベルは「${lvl(f, 'ja')}」のため、ライブ伴走はこの端末または LAN 内の音声サービスにのみ接続できます。`,
    detail: levelLine,
  },
  'live_audio.not_http_address': {
    en: 'The speech recognition address must begin with http:// or https://',
    ja: '音声認識サービスのアドレスは http:// または https:// で始めてください',
    detail: (f, lang) => (f.url ? `${DETAILS[lang]}${f.url}` : ''),
  },
  'live_audio.plain_http_key': {
    en: 'The speech recognition address is a plain http:// address on the public network, so the API key was not sent. Use https:// instead',
    ja: '音声認識サービスのアドレスが公開ネットワーク上の暗号化されない http:// アドレスのため、API キーは送信しませんでした。https:// を使ってください',
    detail: (f, lang) => (f.url ? `${DETAILS[lang]}${f.url}` : ''),
  },
  'live_audio.empty_frame': {
    en: 'An empty audio frame was not sent for transcription',
    ja: '空の音声フレームは文字起こしに送信しませんでした',
    plain: true,
  },
  'live_audio.asr_unreachable': {
    en: (f) => `The speech recognition service could not be reached (${f.url ?? ''}); check that it is running and that the address is right`,
    ja: (f) => `音声認識サービス（${f.url ?? ''}）に接続できませんでした。サービスが起動しているか、アドレスが正しいか確認してください`,
  },
  'live_audio.asr_http_status': {
    en: (f) => `The speech recognition service answered with an error (HTTP ${f.status ?? ''}); check its settings or try again later`,
    ja: (f) => `音声認識サービスがエラーを返しました（HTTP ${f.status ?? ''}）。設定を確認するか、しばらくしてから再試行してください`,
  },
  'live_audio.match_failed': {
    en: 'What was said could not be matched to pages of the course material',
    ja: '発言内容を教材のページに照合できませんでした',
  },
  'settings.field_too_long': {
    en: (f) => `${setting(f, 0)} is too long (at most ${f.limit ?? ''} characters)`,
    ja: (f) => `${setting(f, 1)}が長すぎます（最大 ${f.limit ?? ''} 文字）`,
  },
  'settings.field_control': {
    en: (f) => `${setting(f, 0)} cannot contain control or text-direction characters`,
    ja: (f) => `${setting(f, 1)}に制御文字や文字方向の制御文字は使えません`,
  },
  'settings.not_http_address': {
    en: (f) => `${setting(f, 0)} is not valid: only http:// or https:// addresses are accepted`,
    ja: (f) => `${setting(f, 1)}が無効です：http:// または https:// のアドレスのみ使えます`,
    detail: (f, lang) => `${DETAILS[lang]}${f.url ?? ''}`,
  },
  'settings.relative_db_path': {
    en: 'The database path must be absolute (starting with /)',
    ja: 'データベースのパスは絶対パス（/ で始まる）で指定してください',
    detail: (f, lang) => `${DETAILS[lang]}${f.path ?? ''}`,
  },
  'settings.save_failed': {
    zh: '设置未能保存到设置文件',
    en: 'The settings could not be saved to the settings file',
    ja: '設定ファイルに設定を保存できませんでした',
    detail: coreTextOr('detail'),
  },
  'settings.unreadable_kept': {
    en: 'The settings were not saved: the existing settings file cannot be read and could not be moved aside, so it was left untouched',
    ja: '設定を保存しませんでした：既存の設定ファイルが読み取れず、別の場所へ退避することもできなかったため、そのまま残しています',
    plain: true,
  },
  'translate.http_status': {
    en: (f) => `The translation service answered with an error (HTTP ${f.status ?? ''}); check the model settings or try again later`,
    ja: (f) => `翻訳サービスがエラーを返しました（HTTP ${f.status ?? ''}）。モデルの設定を確認するか、しばらくしてから再試行してください`,
  },
  'translate.request_failed': {
    en: (f) => `Translating with the model "${f.model ?? ''}" failed: ${f.reason ?? ''}`,
    ja: (f) => `モデル「${f.model ?? ''}」での翻訳に失敗しました：${f.reason ?? ''}`,
    plain: true,
  },
  'translate.unsupported_language': {
    en: (f) => `Pages cannot be translated into "${f.lang ?? ''}"; only Chinese, Japanese and English are offered`,
    ja: (f) => `「${f.lang ?? ''}」にはページを翻訳できません。翻訳先は中国語・日本語・英語のみです`,
  },
  'translate.save_failed': {
    en: 'The translation could not be saved with the page; try again',
    ja: '翻訳をページに保存できませんでした。もう一度お試しください',
  },
  'translate.unreadable_reply': {
    zh: '无法读取翻译服务的应答，请重试或检查模型配置',
    en: "The translation service's answer could not be read; try again or check the model settings",
    ja: '翻訳サービスの応答を読み取れませんでした。もう一度お試しいただくか、モデルの設定を確認してください',
    detail: coreTextOr('detail'),
  },
  'translate.empty_reply': {
    en: 'The translation model answered with no text; try again or check the model settings',
    ja: '翻訳モデルの応答が空でした。もう一度お試しいただくか、モデルの設定を確認してください',
    plain: true,
  },
  'translate.client_failed': {
    zh: '翻译请求未能发出：本程序的网络组件无法启动。请检查证书设置或重新安装本程序后重试',
    en: "The translation request was not sent: the app's network component could not start. Check the certificate settings or reinstall the app, then try again",
    ja: '翻訳リクエストを送信できませんでした：アプリのネットワーク機能を開始できません。証明書の設定を確認するか、アプリを再インストールしてから再試行してください',
    detail: coreTextOr('detail'),
  },
  'translate.unstructured_reply': {
    en: "The translated blocks could not be found in the model's answer; try again",
    ja: 'モデルの応答から各ブロックの訳文を読み取れませんでした。もう一度お試しください',
    plain: true,
  },
  'ai.ocr_script_missing': {
    en: (f) => `The local OCR script is missing, so the region cannot be recognised; reinstall the app: ${path(f)}`,
    ja: (f) => `ローカル OCR のスクリプトが見つからないため、選択範囲を認識できません。アプリを再インストールしてください：${path(f)}`,
    plain: true,
  },
  'ai.ocr_not_installed': {
    en: 'No offline OCR (tesseract) is installed on this computer, so the region cannot be recognised',
    ja: 'このコンピューターにオフライン OCR（tesseract）がインストールされていないため、選択範囲を認識できません',
    plain: true,
  },
  'ai.ocr_no_crop_tool': {
    en: 'ImageMagick is not installed on this computer, so the region cannot be cut out of the page',
    ja: 'このコンピューターに ImageMagick がインストールされていないため、ページから選択範囲を切り出せません',
    plain: true,
  },
  'ai.ocr_failed': {
    en: 'The offline OCR could not read the region; draw the box again',
    ja: 'オフライン OCR で選択範囲を読み取れませんでした。もう一度囲んでください',
    detail: (f, lang) => (f.detail ? `${DETAILS[lang]}${f.detail}` : ''),
  },
  'ai.probe_script_missing': {
    en: (f) => `The model test script is missing, so the profile cannot be tested; reinstall the app: ${path(f)}`,
    ja: (f) => `モデル接続テストのスクリプトが見つからないため、プロファイルをテストできません。アプリを再インストールしてください：${path(f)}`,
    plain: true,
  },
  'pages.library_root_unreachable': {
    en: (f) => `The library folder cannot be found, so the page image cannot be shown (it may have been moved, or its drive is not connected): ${path(f)}`,
    ja: (f) => `ライブラリのフォルダーが見つからないため、ページ画像を表示できません（移動されたか、ドライブが接続されていない可能性があります）：${path(f)}`,
  },
  'pages.image_absolute_path': {
    en: (f) => `The page image is not shown: its stored path is not inside the library: ${path(f)}`,
    ja: (f) => `ページ画像を表示しません：保存されているパスがライブラリ内のものではありません：${path(f)}`,
    plain: true,
  },
  'pages.image_missing': {
    en: (f) => `The page's scan image is missing from the library (it may have been moved or deleted): ${path(f)}`,
    ja: (f) => `ページのスキャン画像がライブラリにありません（移動または削除された可能性があります）：${path(f)}`,
    plain: true,
  },
  'pages.image_outside_library': {
    en: (f) => `The page image is not shown: it lies outside the library folder: ${path(f)}`,
    ja: (f) => `ページ画像を表示しません：ライブラリのフォルダーの外にあります：${path(f)}`,
    plain: true,
  },
  'pages.no_image': {
    en: 'This page has no scan image (it is a page of a text or a recording), so there is nothing to box and recognise',
    ja: 'このページにはスキャン画像がありません（テキストまたは録音のページ）。囲んで認識する対象がありません',
    plain: true,
  },
  'pages.page_not_found': {
    en: 'This page no longer exists (it may have been deleted in another window)',
    ja: 'このページはもう存在しません（別のウィンドウで削除された可能性があります）',
    detail: (f, lang) => (f.page_id ? `${DETAILS[lang]}${f.page_id}` : ''),
  },
  'chat.empty_messages': { en: 'There is no question to send', ja: '送信する質問がありません', plain: true },
  'chat.start_failed': {
    en: 'The chat engine could not be started; check that the app is installed completely, then ask again',
    ja: 'チャットエンジンを起動できませんでした。アプリが正しくインストールされているか確認してから、もう一度質問してください',
  },
  'chat.ended_early': {
    en: 'The chat engine stopped before the answer was complete; ask again',
    ja: '回答が完了する前にチャットエンジンが終了しました。もう一度質問してください',
    plain: true,
  },
  'chat.engine_failed': {
    en: 'The chat engine failed while answering; ask again',
    ja: '回答中にチャットエンジンでエラーが発生しました。もう一度質問してください',
  },
  'analysis.unsupported_action': {
    en: (f) => `"${f.action ?? ''}" is not an analysis this version can run`,
    ja: (f) => `「${f.action ?? ''}」はこのバージョンで実行できる分析ではありません`,
    plain: true,
  },
  'analysis.failed': { en: 'The analysis failed', ja: '分析に失敗しました' },
  'analysis.cancelled': { en: 'The analysis was stopped', ja: '分析を中止しました', plain: true },
  'engine.unreadable_reply': {
    en: (f) => {
      const step = engineStep(f);
      return step ? `${step[0]}: the analysis engine's answer could not be read` : "The analysis engine's answer could not be read";
    },
    ja: (f) => {
      const step = engineStep(f);
      return step ? `${step[1]}：分析エンジンの応答を読み取れませんでした` : '分析エンジンの応答を読み取れませんでした';
    },
    detail: engineDetail,
  },
  'engine.start_failed': {
    en: (f) => {
      const step = engineStep(f);
      return step ? `${step[0]}: the analysis engine could not be started` : 'The analysis engine could not be started';
    },
    ja: (f) => {
      const step = engineStep(f);
      return step ? `${step[1]}：分析エンジンを起動できませんでした` : '分析エンジンを起動できませんでした';
    },
    detail: engineDetail,
  },
  'engine.failed': {
    en: (f) => {
      const step = engineStep(f);
      return step ? `${step[0]} failed` : 'The analysis engine failed';
    },
    ja: (f) => {
      const step = engineStep(f);
      return step ? `${step[1]}に失敗しました` : '分析エンジンでエラーが発生しました';
    },
    detail: engineDetail,
  },
  'engine.timed_out': {
    en: (f) => {
      const step = engineStep(f);
      const span = timeSpan(f, 'en');
      return step ? `${step[0]}: it did not finish within ${span} and was stopped` : `The analysis engine did not finish within ${span} and was stopped`;
    },
    ja: (f) => {
      const step = engineStep(f);
      const span = timeSpan(f, 'ja');
      return step ? `${step[1]}：${span}以内に終わらなかったため停止しました` : `分析エンジンが${span}以内に終わらなかったため停止しました`;
    },
    plain: true,
  },
  'ai.crop_invalid': {
    en: (f) =>
      f.reason === 'empty'
        ? 'The selected region is empty; draw a box over the text'
        : 'The selected region lies outside the page; draw a box inside the page',
    ja: (f) =>
      f.reason === 'empty'
        ? '選択範囲が空です。文字を囲むように選択してください'
        : '選択範囲がページの外にあります。ページ内で選択してください',
  },
};

/** The shared kinds worded here. */
export const SHARED_KIND_NAMES: readonly string[] = Object.keys(SHARED_KINDS);
